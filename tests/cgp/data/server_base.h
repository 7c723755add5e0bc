// A copy of a server base directory from tests/data/server, made the
// working directory for one test, with fresh server-information and router
// state. The main domain name is read once per process: every base names
// "main.example".
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <string>

#include "cgp/data/router.h"
#include "cgp/data/server_info.h"
#include "tests/cgp/temp_dir.h"

namespace zan_test {

class ServerBase : public ::testing::Test {
protected:
    explicit ServerBase(const std::string& fixture = "base") : m_fixture(fixture) {}

    void SetUp() override
    {
        std::filesystem::copy(std::string(TEST_DATA_DIR) + "/server/" + m_fixture, scratch.path,
                              std::filesystem::copy_options::recursive);
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(scratch.path);
        ResetState();
        ASSERT_EQ(cgp::ServerInfo::GetMainDomainName(), "main.example");
    }

    void TearDown() override
    {
        ResetState();
        std::filesystem::current_path(m_previous);
    }

    // Gives a file a modification time of its own, so that a reader guarded
    // by times sees it as changed however fast the test runs.
    void Touch(const std::string& path, long seconds) const
    {
        const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimes((scratch.path / path).c_str(), times), 0) << path;
    }

    std::string Write(const std::string& path, const std::string& text, long seconds) const
    {
        std::filesystem::create_directories((scratch.path / path).parent_path());
        scratch.Write(path, text);
        Touch(path, seconds);
        return path;
    }

    TempDir scratch;

private:
    static void ResetState()
    {
        {
            zan::ScopedLock lock(cgp::ServerInfo::DomainsMutex());
            cgp::ServerInfo::Cache() = cgp::ServerInfo::Caches();
        }
        zan::ScopedLock lock(cgp::Router::RouterMutex());
        cgp::Router::ClearTables();
        cgp::Router::RouterDataTime = -1;
        cgp::Router::RouterDataSize = -1;
        cgp::Router::RouterSettingsTime = -1;
        cgp::Router::RouterSettingsSize = -1;
        cgp::Router::SetDefaultDomain("");
        cgp::ServerInfo::Verbose = false;
        cgp::Router::Verbose = false;
    }

    std::string m_fixture;
    std::filesystem::path m_previous;
};

} // namespace zan_test
