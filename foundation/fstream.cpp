#include "foundation/fstream.h"

namespace zan {

ifstream::ifstream(const zan::string& path, std::ios_base::openmode mode)
    : std::ifstream(path, mode | std::ios_base::in)
{
}

ifstream::ifstream(const zan::string& path, char* buffer, std::streamsize size, std::ios_base::openmode mode)
{
    // A file buffer takes a buffer only before it opens.
    rdbuf()->pubsetbuf(buffer, size);
    open(path, mode | std::ios_base::in);
}

ifstream::~ifstream() = default;

ofstream::ofstream(const zan::string& path, std::ios_base::openmode mode)
    : std::ofstream(path, mode | std::ios_base::out)
{
}

ofstream::~ofstream() = default;

} // namespace zan
