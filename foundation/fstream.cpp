#include "foundation/fstream.h"

#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include "foundation/file.h"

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

ifstream::ifstream(RegularFileOnly, const zan::string& path, std::streamsize size)
{
    const int fd = file::OpenRegularFile(path);
    if (fd < 0) {
        setstate(std::ios_base::failbit);
        return;
    }
    // The stream reads the descriptor that was checked: opening the name
    // again could meet another file. The standard streams take no
    // descriptor; libstdc++'s file buffer over one is moved into ours.
    __gnu_cxx::stdio_filebuf<char> opened(fd, std::ios_base::in, static_cast<size_t>(size > 0 ? size : BUFSIZ));
    if (!opened.is_open()) {
        ::close(fd);
        setstate(std::ios_base::failbit);
        return;
    }
    *rdbuf() = std::move(opened);
}

ifstream::~ifstream() = default;

ofstream::ofstream(const zan::string& path, std::ios_base::openmode mode)
    : std::ofstream(path, mode | std::ios_base::out)
{
}

ofstream::~ofstream() = default;

} // namespace zan
