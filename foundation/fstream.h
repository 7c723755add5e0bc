// File streams opened from a zan::string path. A file that cannot be opened
// sets failbit; the destructor closes the file.
#pragma once

#include <cstdio>
#include <fstream>

#include "foundation/noncopyable.h"
#include "foundation/string.h"

namespace zan {

class ifstream : public std::ifstream {
public:
    // Selects the constructor that opens regular files only.
    struct RegularFileOnly {};

    // Opens path with mode plus input.
    explicit ifstream(const zan::string& path, std::ios_base::openmode mode = std::ios_base::in);
    // The same, reading through the caller's buffer of size bytes, which
    // must outlive the stream: a large buffer means fewer reads.
    ifstream(const zan::string& path, char* buffer, std::streamsize size,
             std::ios_base::openmode mode = std::ios_base::in);
    // Opens path for reading only when it is a regular file (links
    // followed), reading through a buffer of size bytes: opening never
    // waits (on a FIFO, say), and anything else sets failbit.
    ifstream(RegularFileOnly, const zan::string& path, std::streamsize size = BUFSIZ);
    ~ifstream() override;
};

class ofstream : public std::ofstream, private noncopyable {
public:
    // Opens path with mode plus output; output alone creates or empties it.
    explicit ofstream(const zan::string& path, std::ios_base::openmode mode = std::ios_base::out);
    ~ofstream() override;
};

} // namespace zan
