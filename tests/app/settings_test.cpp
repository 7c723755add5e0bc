/*
 * Tests the settings helpers in two groups. Passwords go through StorePassword and back through
 * ReadStoredPassword with one cipher built from SettingsKeyText, and the stored length must match
 * the table. Unreadable stored text must fail and leave the output untouched. WriteSettingsFile is
 * checked in a scratch directory for its exact pretty text, an owner-only mode, and no extra
 * entries after either success or failure.
 */
#include "app/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/app/scratch.h"

namespace {

namespace fs = std::filesystem;

TEST(SettingsPassword, RoundTripsAndHasTheStoredLength)
{
    const zan::des_cipher cipher(SettingsKeyText());
    // The key text's shape is pinned as well: its length is a multiple of three and above twenty.
    EXPECT_EQ(SettingsKeyText().size() % 3, 0u);
    EXPECT_GT(SettingsKeyText().size(), 20u);
    // Lengths step with the input: 1 to 4 bytes store as 12 characters, 5 to 12 bytes as 24, and
    // 13 bytes as 32. The last case holds a NUL and a 0xFF byte, which the three-argument string
    // constructor keeps.
    const struct {
        std::string password;
        size_t storedLength;
    } cases[] = {
        {"a", 12}, {"abcd", 12}, {"abcde", 24}, {"twelve chars", 24}, {"thirteen char", 32},
        {std::string("p\0\xFF", 3), 12},
    };
    for (const auto& c : cases) {
        const zan::string stored = StorePassword(cipher, c.password);
        EXPECT_EQ(stored.size(), c.storedLength) << c.password;
        zan::string password;
        ASSERT_TRUE(ReadStoredPassword(cipher, stored, password));
        EXPECT_EQ(password, c.password);
    }
}

TEST(SettingsPassword, TextWithoutBytesIsUnreadable)
{
    const zan::des_cipher cipher(SettingsKeyText());
    for (const std::string stored : {"", "!!!!", "*"}) {
        // Seeded so the next check can prove that a failed read leaves the output as it was.
        zan::string password = "kept";
        EXPECT_FALSE(ReadStoredPassword(cipher, stored, password)) << stored;
        EXPECT_EQ(password, "kept");
    }
}

class SettingsFileTest : public testing::Test {
protected:
    static cgp::DataSet Settings()
    {
        // Form 3 is filled through map and form 2 through items; the domain list repeats a name so
        // the written list must show both copies.
        cgp::DataSet settings(3);
        cgp::DataSet domains(2);
        domains->items.push_back(cgp::DataSet("example.com"));
        domains->items.push_back(cgp::DataSet("example.com"));
        settings->map["Extension"] = cgp::DataSet("Signatures");
        settings->map["CLIUsername"] = cgp::DataSet("postmaster");
        settings->map["CLIPassword"] = cgp::DataSet("ab+/cd==");
        settings->map["CLIPort"] = cgp::DataSet("106");
        settings->map["CLIIp"] = cgp::DataSet("127.0.0.1");
        settings->map["Domains"] = domains;
        return settings;
    }

    zan_test::TempDir m_scratch;
    // Declared after m_scratch, so the directory already exists when its path is read.
    const std::string m_dir = m_scratch.path.string();
};

TEST_F(SettingsFileTest, WritesThePrettyFormReadableByItsOwnerOnly)
{
    const std::string path = m_dir + "/quillmate.settings";
    // A stale file with other text and a wider mode must be wholly replaced.
    std::ofstream(path) << "earlier";
    ::chmod(path.c_str(), 0644);
    std::string error;
    ASSERT_TRUE(WriteSettingsFile(Settings(), path, error)) << error;
    // Keys come out sorted, not in insertion order. Only the password, with its + / = signs, is
    // quoted. The text starts with a newline and has none at the end.
    EXPECT_EQ(ReadFile(path),
              "\n{\n"
              "  CLIIp = 127.0.0.1;\n"
              "  CLIPassword = \"ab+/cd==\";\n"
              "  CLIPort = 106;\n"
              "  CLIUsername = postmaster;\n"
              "  Domains = \n"
              "  (\n"
              "    example.com,\n"
              "    example.com\n"
              "  );\n"
              "  Extension = Signatures;\n"
              "}");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // One entry means no side file was left next to the settings file.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(SettingsFileTest, AFailureLeavesNothingBehind)
{
    // The settings path is taken by a directory: the new file cannot replace it.
    const std::string path = m_dir + "/quillmate.settings";
    fs::create_directory(path);
    std::ofstream(path + "/inside") << "kept";
    std::string error;
    EXPECT_FALSE(WriteSettingsFile(Settings(), path, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFile(path + "/inside"), "kept");
    // The directory itself is the only entry, so nothing was created beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    // A missing parent directory also makes the write fail.
    EXPECT_FALSE(WriteSettingsFile(Settings(), m_dir + "/missing/quillmate.settings", error));
}

} // namespace
