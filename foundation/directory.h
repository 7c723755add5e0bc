// zan::directory: the visible names in one directory, optionally only those
// matching a "*" and "?" pattern. Made, read and destroyed by one thread.
#pragma once

#include <memory>

#include "foundation/noncopyable.h"
#include "foundation/string.h"

namespace zan {

class directory : private noncopyable {
public:
    // Opens the directory; one that cannot be opened yields no names.
    explicit directory(const zan::string& path);
    // As above, keeping only names that match pattern ("*" and "*.*" mean
    // every name).
    directory(const zan::string& path, const zan::string& pattern);
    ~directory();

    // Moves to the next name that does not begin with "." and matches the
    // pattern; false at the end, and from then on.
    bool Next();
    // The current name; empty before the first Next and after the end.
    zan::string Name() const;
    // Goes back to before the first name.
    void Rewind();

private:
    struct Record;
    std::unique_ptr<Record> record_;
};

} // namespace zan
