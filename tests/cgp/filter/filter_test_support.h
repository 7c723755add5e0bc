// Small fixtures shared by the filter framework's tests: a scratch directory
// that stands in for the server's base directory, and whole-file helpers.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cgp/filter/pipe.h"
#include "tests/cgp/temp_dir.h"

namespace filter_test {

// A fresh directory under the build tree, removed with its contents.
class TempDirectory {
public:
    TempDirectory()
    {
        std::string pattern = std::string(TEST_BINARY_DIR) + "/filter-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_path = pattern;
    }
    ~TempDirectory() { RemoveTree(m_path); }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    static void RemoveTree(const std::string& path)
    {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            return;
        if (S_ISDIR(info.st_mode)) {
            chmod(path.c_str(), 0700);
            if (DIR* dir = opendir(path.c_str())) {
                while (dirent* entry = readdir(dir)) {
                    const std::string name = entry->d_name;
                    if (name != "." && name != "..")
                        RemoveTree(path + "/" + name);
                }
                closedir(dir);
            }
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }

    std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

using zan_test::ReadFile;

// Names in a directory (without "." and ".."), sorted.
inline std::vector<std::string> ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// For its life the commits' calls on their directory fail at one step,
// with one errno: the open for the flush (a directory that may be written
// but not read) or the flush itself (EIO: a failing disk; EINVAL: a file
// system that cannot flush directories). The directory opened is kept.
class FailingDirectorySync {
public:
    enum class Step { Open, Sync };

    explicit FailingDirectorySync(Step step = Step::Sync, int error = EIO)
    {
        Plan() = {step, error};
        static const cgp::Pipe::DirectorySyncCalls calls = {&Open, &Sync};
        cgp::Pipe::SetDirectorySyncForTesting(&calls);
    }
    ~FailingDirectorySync() { cgp::Pipe::SetDirectorySyncForTesting(nullptr); }
    FailingDirectorySync(const FailingDirectorySync&) = delete;
    FailingDirectorySync& operator=(const FailingDirectorySync&) = delete;

    static std::string& Asked()
    {
        static std::string asked;
        return asked;
    }

private:
    struct Failure {
        Step step;
        int error;
    };
    static Failure& Plan()
    {
        static Failure plan{};
        return plan;
    }
    static int Fail()
    {
        errno = Plan().error;
        return -1;
    }
    static int Open(const char* directory)
    {
        Asked() = directory;
        return Plan().step == Step::Open ? Fail() : open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    static int Sync(int descriptor) { return Plan().step == Step::Sync ? Fail() : fsync(descriptor); }
};

} // namespace filter_test
