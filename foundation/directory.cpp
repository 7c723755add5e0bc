/*
 * Lists one directory. The constructor opens the stream, and the destructor closes it if it
 * opened. Next reads entries in turn, skips names beginning with '.' and those that fail
 * file::WildcardMatch, and copies the accepted name into the shared Record for Name.
 */
#include "foundation/directory.h"

#include <dirent.h>

#include "foundation/file.h"

namespace zan {

struct directory::Record {
    DIR* stream = nullptr;
    std::string current; // copied: readdir's entry is only good until the next call
    std::string pattern;
};

directory::directory(const zan::string& path)
    : record_(std::make_unique<Record>())
{
    // If the directory cannot be opened the stream stays null, and Next then returns false.
    record_->stream = opendir(path.c_str());
}

directory::directory(const zan::string& path, const zan::string& pattern)
    : directory(path)
{
    // An empty pattern makes Next skip the wildcard check.
    if (pattern != "*" && pattern != "*.*")
        record_->pattern = pattern;
}

directory::~directory()
{
    if (record_->stream != nullptr)
        closedir(record_->stream);
}

bool directory::Next()
{
    if (record_->stream == nullptr)
        return false;
    while (const dirent* entry = readdir(record_->stream)) {
        // This also skips "." and "..".
        if (entry->d_name[0] == '.')
            continue;
        if (!record_->pattern.empty() && !file::WildcardMatch(record_->pattern.c_str(), entry->d_name))
            continue;
        record_->current = entry->d_name;
        return true;
    }
    // Clearing the name makes Name return empty once the listing is finished.
    record_->current.clear();
    return false;
}

zan::string directory::Name() const
{
    return record_->current;
}

void directory::Rewind()
{
    record_->current.clear();
    if (record_->stream != nullptr)
        rewinddir(record_->stream);
}

} // namespace zan
