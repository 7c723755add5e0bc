/*
 * These tests exercise ChooseFooters, which picks a footer file from a directory for each part
 * type. The choice depends on the sender's address, the sender's domain and the part's media type.
 * It stores the chosen path in a map keyed by the part's offset. The fixture rebuilds a scratch
 * program directory, creates footer files by name and runs the choice for a single part. It
 * returns the chosen name relative to that directory, or "" when nothing was chosen. The cases
 * cover precedence, senders ending in -report, directories standing in for files, senders that try
 * to leave the directory, and offsets that already hold a footer.
 */
#include "app/footer_choice.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/scratch.h"

namespace {

namespace fs = std::filesystem;

class ChooseFootersTest : public testing::Test {
protected:
    // m_dir ends in a slash, so file names can be appended to it directly.
    void SetUp() override { fs::create_directory(m_dir); }

    void Create(const std::vector<std::string>& names)
    {
        // Each file gets one line of content. Only which names exist as regular files decides the
        // choice in these tests.
        for (const std::string& name : names)
            std::ofstream(m_dir + name) << "footer\n";
    }

    // The chosen file name (without the directory) for one part of type.
    std::string Choose(const std::string& type, const std::string& sender)
    {
        // 42 is an arbitrary offset; it is the key under which the chosen footer is looked up in
        // byOffset.
        PartsByType byType;
        byType[type].offset = 42;
        PartsByOffset byOffset;
        ChooseFooters(byType, m_dir, sender, byOffset);
        // An empty map means no footer fitted the type and sender.
        if (byOffset.empty())
            return "";
        const std::string path = byOffset.at(42).footer;
        // The chosen path must start with m_dir. That keeps it inside the directory and makes
        // stripping the prefix below valid.
        EXPECT_EQ(path.rfind(m_dir, 0), 0u) << path;
        return path.substr(m_dir.size());
    }

    // Declaration order matters here: m_root and m_dir are built from m_scratch's path, so
    // m_scratch must be initialised first.
    zan_test::TempDir m_scratch;
    const std::string m_root = m_scratch.path.string();
    const std::string m_dir = m_root + "/program/";
};

TEST_F(ChooseFootersTest, PrefersAddressThenReportAddressThenDomainThenType)
{
    const struct {
        std::vector<std::string> files;
        std::string type;
        std::string sender;
        std::string chosen;
    } cases[] = {
        {{"text-plain.bob@a.com.footer", "text-plain.a.com.footer", "text-plain.footer"},
         "text/plain", "bob@a.com", "text-plain.bob@a.com.footer"},
        {{"text-plain.a.com.footer", "text-plain.footer"}, "text/plain", "bob@a.com", "text-plain.a.com.footer"},
        {{"text-plain.footer"}, "text/plain", "bob@a.com", "text-plain.footer"},
        {{"text-plain.x@a.com.footer", "text-plain.a.com.footer"},
         "text/plain", "x-report@a.com", "text-plain.x@a.com.footer"},
        {{"text-plain.x-report@a.com.footer", "text-plain.x@a.com.footer"},
         "text/plain", "x-report@a.com", "text-plain.x-report@a.com.footer"},
        {{"text-plain.a@b@c.footer"}, "text/plain", "a-report@b-report@c", "text-plain.a@b@c.footer"},
        {{"text-plain.footer"}, "plain/text", "bob@a.com", "text-plain.footer"},
        {{"text-html.footer"}, "text/html", "bob@a.com", "text-html.footer"},
        {{"text-plain.footer"}, "text/html", "bob@a.com", ""},
        {{}, "text/plain", "bob@a.com", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender + " " + c.type + " -> " + c.chosen);
        // The directory is rebuilt for each case so that files from earlier cases can't be chosen.
        fs::remove_all(m_dir);
        fs::create_directory(m_dir);
        Create(c.files);
        EXPECT_EQ(Choose(c.type, c.sender), c.chosen);
    }
}

TEST_F(ChooseFootersTest, ADirectoryIsNoFooterFile)
{
    // A directory carrying the highest-precedence name is skipped, and the type-only file wins.
    fs::create_directory(m_dir + "text-plain.bob@a.com.footer");
    Create({"text-plain.footer"});
    EXPECT_EQ(Choose("text/plain", "bob@a.com"), "text-plain.footer");
}

TEST_F(ChooseFootersTest, SenderCannotNameFilesOutsideTheDirectory)
{
    // Footer files that a hostile sender address or domain would reach.
    fs::create_directories(m_root + "/program/text-plain.x@..");
    // outside.footer sits one level above the program directory. text-plain...footer and the
    // text-plain.x@.. directory are names that a sender made of dots would otherwise select. Every
    // hostile sender, including one holding an embedded NUL (kept by the length-5 constructor),
    // must fall back to text-plain.footer.
    std::ofstream(m_root + "/outside.footer") << "outside\n";
    Create({"text-plain.footer", "text-plain...footer"});
    const std::string senders[] = {
        "x@../../outside", "../../outside", "x@..", "x@.", "a/b@c", std::string("x@a\0b", 5),
    };
    for (const std::string& sender : senders) {
        SCOPED_TRACE(sender);
        EXPECT_EQ(Choose("text/plain", sender), "text-plain.footer");
    }
}

// Two types share offset 7, which already holds "already", and text/enriched at 9 has no footer
// file. So the map keeps its single entry unchanged: an existing footer is never replaced, and no
// entry is added without a file.
TEST_F(ChooseFootersTest, TheFirstPartAtAnOffsetKeepsIt)
{
    Create({"text-plain.footer", "text-html.footer"});
    PartsByType byType;
    byType["text/plain"].offset = 7;
    byType["text/html"].offset = 7;
    byType["text/enriched"].offset = 9;
    PartsByOffset byOffset;
    byOffset[7].footer = "already";
    ChooseFooters(byType, m_dir, "bob@a.com", byOffset);
    EXPECT_EQ(byOffset.size(), 1u);
    EXPECT_EQ(byOffset.at(7).footer, "already");
}

} // namespace
