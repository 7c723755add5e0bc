#include "cgp/filter/ext_filter.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cgp/data/dataset.h"
#include "foundation/datetime.h"
#include "foundation/file.h"
#include "foundation/fstream.h"
#include "foundation/logline.h"
#include "foundation/outline.h"

namespace cgp {

namespace {

// Letters of the server's single-byte character set: ASCII and the Latin-1
// and CP1252 letters.
bool IsEnvelopeLetter(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    switch (c) {
    case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
        return true;
    default:
        return c >= 0xC0 && c != 0xD7 && c != 0xF7;
    }
}

bool IsWhiteSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct AnswerWording {
    const char* log;
    const char* reply;
    bool quoted_text;
};

AnswerWording WordingOf(Response::ENUM code)
{
    switch (code) {
    case Response::Postpone:
        return {"Postponing message", " REJECTED ", true};
    case Response::Reject:
        return {"Rejecting message", " ERROR ", true};
    case Response::Discard:
        return {"Discarding message", " DISCARD", false};
    case Response::AddHeader:
        return {"Adding Header(s) to message", " ADDHEADER ", true};
    case Response::Accept:
        break;
    }
    return {"Accepting message", " OK", false};
}

// The finaliser of a 64-bit mixer: neighbouring inputs land far apart.
uint64_t Mix(uint64_t value)
{
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// Submission names come from rand(): a filter restarted within the same
// second, a second instance on the same "Submitted/", one in another pid
// namespace (pid 1 there as well) or on another host sharing the directory
// must draw other names. Mixes the start second and the process id with
// the clock's nanoseconds, the host name and, when the kernel has them,
// random bytes.
unsigned StartSeed()
{
    uint64_t seed = 0;
    const auto add = [&seed](uint64_t value) { seed = Mix(seed ^ value); };
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    add(static_cast<uint64_t>(now.tv_sec));
    add(static_cast<uint32_t>(getpid()));
    add(static_cast<uint64_t>(now.tv_nsec));
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    for (size_t i = 0; i < sizeof host && host[i] != '\0'; i += sizeof(uint64_t)) {
        uint64_t piece = 0;
        std::memcpy(&piece, host + i, std::min(sizeof piece, sizeof host - i));
        add(piece);
    }
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof random))
        add(random);
    return static_cast<unsigned>(seed ^ (seed >> 32));
}

} // namespace

ExtFilter::ExtFilter(bool threaded) : Helper(threaded, "REJECTED")
{
    // The date tables seed rand() with the time alone when first built:
    // build them now, so that this seed stays.
    zan::datetime::InitTables();
    std::srand(StartSeed());
}

ExtFilter::~ExtFilter() = default;

bool ExtFilter::IsCommandSupported(const std::string& command)
{
    return command == "file";
}

void ExtFilter::ProcessRequest(uint32_t sequence, const std::string&, const std::string& path)
{
    if (!zan::file::IsFile(path)) {
        zan::outline() << sequence << " OK \"Error: File Not Found " << EscapeString(path) << "\"";
        return;
    }
    // Only a test: the file is not held open while the message is read.
    // A FIFO or a device is no message: it would block or never end.
    const int probe = zan::file::OpenRegularFile(path);
    if (probe < 0) {
        zan::outline() << sequence << " OK \"Error: unable to open file " << EscapeString(path) << "\"";
        return;
    }
    zan::file::Close(probe);
    const HelperAnswer answer = ProcessMessage(sequence, zan::string(path));
    const std::string text = FormatAnswerText(answer.Lines());
    Response::ENUM code = answer.Code();
    if (code == Response::AddHeader && text.empty())
        code = Response::Accept;
    const AnswerWording wording = WordingOf(code);
    zan::logline(sequence) << wording.log;
    if (wording.quoted_text)
        zan::outline() << sequence << wording.reply << '"' << text << '"';
    else
        zan::outline() << sequence << wording.reply;
}

std::string ExtFilter::FormatAnswerText(const std::vector<zan::string>& lines)
{
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            joined += '\n';
        joined += lines[i];
    }
    return EscapeString(joined);
}

bool ExtFilter::HasEnvelope(std::ifstream& message)
{
    if (!message.is_open())
        return false;
    // Earlier reads may have left the stream at its end or failed.
    message.clear();
    message.seekg(0);
    // Its first three characters decide; the rest of the line is not read,
    // whatever its length.
    std::string first;
    std::streamoff taken = 0;
    zan::getline_piece(message, first, 3, false, taken);
    message.clear();
    // Back to the start: within the buffer where it still holds the line,
    // since a seek would make the next read fetch it all again.
    if (!zan::UngetBufferedInput(message, static_cast<size_t>(taken)))
        message.seekg(0);
    return first.size() > 2 && IsEnvelopeLetter(static_cast<unsigned char>(first[0])) &&
           IsWhiteSpace(static_cast<unsigned char>(first[1]));
}

bool ExtFilter::SkipEnvelope(std::ifstream& message)
{
    if (!HasEnvelope(message))
        return false;
    // Only a line's head is kept, so that a line of any length costs no
    // more memory than this.
    constexpr size_t kKept = 4096;
    std::string head;
    bool longer = false;
    while (zan::getline(message, head, kKept, longer) && !head.empty()) {
    }
    return true;
}

} // namespace cgp
