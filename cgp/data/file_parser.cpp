#include "cgp/data/file_parser.h"

#include <cstdio>
#include <memory>

#include "cgp/data/parser_scanner.h"
#include "cgp/data/server_info.h"
#include "cgp/wssp/wssp_page.h"
#include "foundation/file.h"
#include "foundation/logline.h"

namespace cgp {

namespace {

// Set while a parse runs. Only the thread holding ParserMutex() can see it
// set, so it catches a parse started from inside a parse action, which the
// recursive mutex would let in to wreck the running one.
bool g_parsing = false;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// One parse: the begin, the run and the clean-up on every way out. A page
// parse that nobody collects frees its nodes at the end.
class ParseRun {
public:
    explicit ParseRun(int mode)
    {
        if (mode == FileParser::WebSkinPage)
            m_pages = std::make_unique<WSSPPage::BuildScope>();
        g_parsing = true;
        switch (mode) {
        case FileParser::WebSkinPage:
            cgparser_begin_wssp();
            break;
        case FileParser::RouterTable:
            cgparser_begin_router();
            break;
        case FileParser::DataSetText:
            cgparser_begin_dataset();
            break;
        }
    }
    ~ParseRun()
    {
        cgparser_finish();
        g_parsing = false;
    }
    ParseRun(const ParseRun&) = delete;
    ParseRun& operator=(const ParseRun&) = delete;

private:
    std::unique_ptr<WSSPPage::BuildScope> m_pages;
};

bool Refused(const std::string& source)
{
    if (!g_parsing)
        return false;
    zan::logline() << "parse of \"" << (source.size() > 200 ? source.substr(0, 200) : source)
                   << "\" refused: another parse is running on this thread";
    return true;
}

// A router line without a value routes to the main domain name, whose first
// read is itself a parse. Read before the lock, it never has to start inside
// the router parse, nor wait for another thread's first read that waits for
// this parse.
void ReadMainDomainNameBefore(int mode)
{
    if (mode == FileParser::RouterTable)
        ServerInfo::GetMainDomainName();
}

} // namespace

zan::MutexInterface& FileParser::ParserMutex()
{
    static zan::MutexInterface* l_Mutex = new zan::MutexInterface;
    return *l_Mutex;
}

bool FileParser::ParseFile(const std::string& path, int mode)
{
    ReadMainDomainNameBefore(mode);
    zan::ScopedLock lock(ParserMutex());
    if (Refused(path))
        return false;
    if (mode < WebSkinPage || mode > DataSetText)
        return false;
    // Open first: without a file the scanner must not run at all. Only a
    // regular file: a FIFO would block the open, a device never end.
    const int fd = zan::file::OpenRegularFile(path);
    if (fd < 0)
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "r"));
    if (!file) {
        zan::file::Close(fd);
        return false;
    }
    ParseRun run(mode);
    cgparser_attach_file(file.get(), path.c_str());
    int result = cgparser_parse();
    return result == 0 && !cgparser_read_failed();
}

bool FileParser::ParseString(const std::string& text, int mode)
{
    ReadMainDomainNameBefore(mode);
    zan::ScopedLock lock(ParserMutex());
    if (Refused("string"))
        return false;
    if (mode < WebSkinPage || mode > DataSetText)
        return false;
    ParseRun run(mode);
    cgparser_attach_string(text.data(), text.size());
    return cgparser_parse() == 0;
}

} // namespace cgp
