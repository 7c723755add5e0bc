// The floor of the end-to-end benchmark: a helper that does only the work no
// footer filter can avoid per message. It answers "INTF" and, for each
// "FILE" request, reads the queued file, writes it as a new file into
// "Submitted/", flushes it to disk, opens the directory, renames the file
// to ".sub" without replacing another, flushes the directory (so the rename
// is on disk before the queued copy may go) and answers " DISCARD". Run with the server's base directory as working
// directory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}


bool CopyToSubmitted(const std::string& path, unsigned number)
{
    const int in = open(path.c_str(), O_RDONLY);
    if (in < 0)
        return false;
    const std::string temporary = "Submitted/floor-" + std::to_string(getpid()) + "-" +
                                  std::to_string(number) + ".tmp";
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    ok = ok && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    // The directory is opened before the hand-over: one that cannot be
    // flushed must stop the commit while the file is still ours.
    const int directory = ok ? open("Submitted", O_RDONLY | O_DIRECTORY) : -1;
    ok = directory >= 0 &&
         renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, (temporary + ".sub").c_str(),
                   RENAME_NOREPLACE) == 0;
    if (!ok) {
        if (directory >= 0)
            close(directory);
        unlink(temporary.c_str());
        return false;
    }
    const bool synced = fsync(directory) == 0;
    return close(directory) == 0 && synced;
}

} // namespace

int main()
{
    char line[8192];
    unsigned counter = 0;
    while (std::fgets(line, sizeof line, stdin)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const size_t first = text.find(' ');
        const std::string sequence = text.substr(0, first);
        const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
        const std::string command =
            first == std::string::npos ? "" : text.substr(first + 1, second - first - 1);
        const std::string parameters = second == std::string::npos ? "" : text.substr(second + 1);
        if (command == "INTF")
            std::printf("%s INTF 3\n", sequence.c_str());
        else if (command == "FILE")
            std::printf("%s %s\n", sequence.c_str(),
                        CopyToSubmitted(parameters, ++counter) ? "DISCARD" : "OK");
        else
            std::printf("%s FAILURE\n", sequence.c_str());
        std::fflush(stdout);
    }
    return 0;
}
