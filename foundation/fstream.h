// File streams opened from a zan::string path. A file that cannot be opened
// sets failbit; the destructor closes the file.
#pragma once

#include <fstream>

#include "foundation/noncopyable.h"
#include "foundation/string.h"

namespace zan {

class ifstream : public std::ifstream {
public:
    // Opens path with mode plus input.
    explicit ifstream(const zan::string& path, std::ios_base::openmode mode = std::ios_base::in);
    // The same, reading through the caller's buffer of size bytes, which
    // must outlive the stream: a large buffer means fewer reads.
    ifstream(const zan::string& path, char* buffer, std::streamsize size,
             std::ios_base::openmode mode = std::ios_base::in);
    ~ifstream() override;
};

class ofstream : public std::ofstream, private noncopyable {
public:
    // Opens path with mode plus output; output alone creates or empties it.
    explicit ofstream(const zan::string& path, std::ios_base::openmode mode = std::ios_base::out);
    ~ofstream() override;
};

} // namespace zan
