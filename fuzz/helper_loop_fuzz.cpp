// The helper loop over any request lines: every line read gets exactly one
// reply line, which starts with the line's first word ("(null)" for none;
// its control bytes shown as "?") or, for a request handed to the filter,
// the number read from it; no line carries a CR or NUL, whatever the filter
// answers. Requests run
// through the external filter's FILE handling; an existing message file
// lies at kMessagePath (the seeds name it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cgp/filter/ext_filter.h"
#include "foundation/exception.h"

namespace {

constexpr const char* kMessagePath = "/tmp/helper_loop_fuzz.msg";

// Answers every message with a verdict picked by the sequence number and
// answer lines cut from the fuzz input, so the reply text sees any bytes.
class AnsweringFilter : public cgp::ExtFilter {
public:
    explicit AnsweringFilter(const std::string& input) : ExtFilter(false), m_input(input) {}

    cgp::HelperAnswer ProcessMessage(uint32_t sequence, const zan::string&) override
    {
        const auto code = static_cast<cgp::Response::ENUM>(sequence % 5);
        const size_t half = m_input.size() / 2;
        return cgp::HelperAnswer(code, {zan::string(m_input.substr(0, half)),
                                        zan::string(m_input.substr(half))});
    }

private:
    const std::string& m_input;
};

// The request lines as the server means them: each ends at LF, CR, CR LF
// or LF CR; a last line without an end counts when it is not empty.
std::vector<std::string> RequestLines(const std::string& input)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c != '\n' && c != '\r') {
            line += c;
            continue;
        }
        if (i + 1 < input.size() && (input[i + 1] == '\n' || input[i + 1] == '\r') && input[i + 1] != c)
            ++i;
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string FirstWord(const std::string& line)
{
    const size_t start = line.find_first_not_of(" \r\n");
    if (start == std::string::npos)
        return "(null)";
    std::string word = line.substr(start, line.find_first_of(" \r\n", start) - start);
    for (char& c : word)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            c = '?';
    return word;
}

bool IsNumber(const std::string& word)
{
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// Replaces a stream's buffer for the scope of one run.
class BufferSwap {
public:
    BufferSwap(std::ios& stream, std::streambuf* buffer) : m_stream(stream), m_saved(stream.rdbuf(buffer)) {}
    ~BufferSwap() { m_stream.rdbuf(m_saved); }
    BufferSwap(const BufferSwap&) = delete;
    BufferSwap& operator=(const BufferSwap&) = delete;

private:
    std::ios& m_stream;
    std::streambuf* m_saved;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::ofstream(kMessagePath) << "P <sender@example.com>\nR <rcpt@example.org>\n\nSubject: x\n\nbody\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    // A request word "*" would make its reply look like a log line.
    for (char& c : input)
        if (c == '*')
            c = '#';

    std::stringbuf requests(input, std::ios::in);
    std::stringbuf replies(std::ios::out);
    bool crashed = false;
    {
        const BufferSwap in(std::cin, &requests);
        const BufferSwap out(std::cout, &replies);
        std::cin.clear();
        std::cout.clear();
        AnsweringFilter filter(input);
        try {
            filter.MainLoop();
        } catch (const zan::Exception&) {
            crashed = true; // the "crash" command: the loop ends there
        }
        std::cin.clear();
        std::cout.clear();
    }

    std::vector<std::string> answers;
    std::istringstream written(replies.str());
    std::string line;
    while (std::getline(written, line)) {
        if (line.find_first_of(std::string("\r\0", 2)) != std::string::npos)
            std::abort();
        if (line.rfind("* ", 0) != 0)
            answers.push_back(line);
    }
    const std::vector<std::string> lines = RequestLines(input);
    if (crashed ? answers.size() >= lines.size() : answers.size() != lines.size())
        std::abort();
    for (size_t i = 0; i < answers.size(); ++i) {
        const std::string replyWord = answers[i].substr(0, answers[i].find(' '));
        if (replyWord != FirstWord(lines[i]) && !IsNumber(replyWord))
            std::abort();
    }
    return 0;
}
