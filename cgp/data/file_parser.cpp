#include "cgp/data/file_parser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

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

bool KnownMode(int mode)
{
    return mode >= FileParser::WebSkinPage && mode <= FileParser::DataSetText;
}

// One parse: the clean-up on every way out, also when the scanner's state
// could not be had. A page parse that nobody collects frees its nodes at the
// end.
class ParseRun {
public:
    explicit ParseRun(int mode)
    {
        if (mode == FileParser::WebSkinPage)
            m_pages = std::make_unique<WSSPPage::BuildScope>();
        g_parsing = true;
    }
    ~ParseRun()
    {
        cgparser_finish();
        g_parsing = false;
    }
    ParseRun(const ParseRun&) = delete;
    ParseRun& operator=(const ParseRun&) = delete;

    // Begins the mode's start condition and attaches the text.
    void Begin(int mode, std::string& text, const std::string& source, bool stringInput)
    {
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
        cgparser_attach_text(text, source.c_str(), stringInput);
    }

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

// One parse of text held whole in memory, which the scanner reads in place.
// Memory that runs out anywhere in it fails the parse, and nothing of the
// parse stays.
FileParser::Outcome ParseInPlace(std::string& text, const std::string& source, bool stringInput,
                                 int mode)
{
    using Outcome = FileParser::Outcome;
    try {
        ReadMainDomainNameBefore(mode);
        zan::ScopedLock lock(FileParser::ParserMutex());
        if (Refused(source))
            return Outcome::Failed;
        if (!KnownMode(mode) || text.size() > FileParser::MaxTextLength)
            return Outcome::Failed;
        ParseRun run(mode);
        run.Begin(mode, text, source, stringInput);
        const bool parsed = cgparser_parse() == 0;
        if (cgparser_out_of_memory())
            return Outcome::OutOfMemory;
        return parsed ? Outcome::Parsed : Outcome::Failed;
    } catch (const std::bad_alloc&) {
        // The scanner's own few bytes before the parse (the parse itself
        // never throws), or the main domain name's first read.
        return Outcome::OutOfMemory;
    }
}

// The size the file shows now; 0 when it shows none (a file of the proc
// file system) or cannot tell. A guess only: the file may change while it
// is read.
size_t ShownSize(int descriptor)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || status.st_size <= 0)
        return 0;
    return static_cast<size_t>(status.st_size);
}

// The next size of a read buffer that is full after used bytes: all the file
// now shows and a byte more, at least doubled so that the copies stay linear
// in the file's length, and never more than the limit and the byte that
// tells a longer file.
size_t NextBufferSize(size_t used, size_t shown)
{
    const size_t cap = FileParser::MaxTextLength + 1;
    const size_t doubled = used > cap / 2 ? cap : std::max<size_t>(2 * used, 64 * 1024);
    return std::min(std::max(doubled, shown + 1), cap);
}

// Makes the buffer size bytes long, its first used bytes kept, with room for
// the scanner's two end marks. A new string gets exactly the room asked for,
// where growing the old one may double it past the limit.
void GrowBuffer(std::string& bytes, size_t used, size_t size)
{
    std::string larger;
    larger.reserve(size + 2);
    larger.append(bytes, 0, used);
    larger.resize(size);
    bytes.swap(larger);
}

enum class Reading { Read, Unreadable, OutOfMemory };

// ReadFile, telling a file that could not be held in memory from one that
// could not be read.
Reading ReadWhole(const std::string& path, std::string& text)
{
    try {
        // Only a regular file: a FIFO would block the open, a device never
        // end.
        const zan::file::Descriptor file(zan::file::OpenRegularFile(path));
        if (!file.valid())
            return Reading::Unreadable;
        // Refused from its size, before a byte of it is read or held.
        size_t shown = ShownSize(file.get());
        if (shown > FileParser::MaxTextLength)
            return Reading::Unreadable;
        // One byte more than shown sees the end without growing.
        std::string bytes;
        GrowBuffer(bytes, 0, shown + 1);
        size_t used = 0;
        for (;;) {
            if (used == bytes.size()) {
                // Longer than shown: the file grew while read, or shows no
                // size. One that now shows more than the limit is refused
                // before it is held.
                shown = ShownSize(file.get());
                if (used > FileParser::MaxTextLength || shown > FileParser::MaxTextLength)
                    return Reading::Unreadable;
                GrowBuffer(bytes, used, NextBufferSize(used, shown));
            }
            const ssize_t count = ::read(file.get(), bytes.data() + used, bytes.size() - used);
            if (count > 0)
                used += static_cast<size_t>(count);
            else if (count == 0)
                break;
            else if (errno != EINTR)
                return Reading::Unreadable;
        }
        bytes.resize(used);
        text = std::move(bytes);
        return Reading::Read;
    } catch (const std::bad_alloc&) {
        return Reading::OutOfMemory;
    }
}

} // namespace

zan::MutexInterface& FileParser::ParserMutex()
{
    static zan::MutexInterface* l_Mutex = new zan::MutexInterface;
    return *l_Mutex;
}

bool FileParser::ReadFile(const std::string& path, std::string& text)
{
    return ReadWhole(path, text) == Reading::Read;
}

bool FileParser::ParseFile(const std::string& path, int mode)
{
    if (!KnownMode(mode))
        return false;
    std::string text;
    const Reading reading = ReadWhole(path, text);
    // A file too large for this process's memory is told as a parse that
    // runs out of it is, whichever step ran out.
    if (reading == Reading::OutOfMemory)
        LogOutOfMemory(path);
    return reading == Reading::Read && ParseInPlace(text, path, false, mode) == Outcome::Parsed;
}

FileParser::Outcome FileParser::ParseFileText(const std::string& path, std::string text, int mode)
{
    return ParseInPlace(text, path, false, mode);
}

void FileParser::LogOutOfMemory(const std::string& path)
{
    cgparser_file_error(path, "memory exhausted");
}

bool FileParser::ParseString(const std::string& text, int mode)
{
    if (!KnownMode(mode))
        return false;
    // The scanner writes into the text it reads; two more bytes for its end
    // marks.
    std::string copy;
    try {
        copy.reserve(text.size() + 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    copy.append(text);
    return ParseInPlace(copy, "string", true, mode) == Outcome::Parsed;
}

} // namespace cgp
