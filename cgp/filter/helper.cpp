#include "cgp/filter/helper.h"

#include <cstring>
#include <iostream>
#include <sstream>

#include "foundation/exception.h"
#include "foundation/logline.h"
#include "foundation/outline.h"
#include "foundation/standard_input.h"
#include "foundation/string.h"
#include "foundation/thread.h"

namespace cgp {

namespace {

// TAB is deliberately not a separator: the server never sends one between
// tokens, and a path may hold one.
bool IsSeparator(char c)
{
    return c == ' ' || c == '\r' || c == '\n';
}

struct Tokens {
    std::string sequence_text;
    std::string command;
    std::string parameters;
};

// Sequence text, command and the rest of the line (inner and trailing
// separators kept).
Tokens SplitRequestLine(const std::string& line)
{
    Tokens tokens;
    size_t pos = 0;
    const size_t size = line.size();
    auto skip_separators = [&] {
        while (pos < size && IsSeparator(line[pos]))
            ++pos;
    };
    auto take_word = [&] {
        const size_t start = pos;
        while (pos < size && !IsSeparator(line[pos]))
            ++pos;
        return line.substr(start, pos - start);
    };
    skip_separators();
    tokens.sequence_text = take_word();
    skip_separators();
    tokens.command = zan::string(take_word()).ToLower();
    skip_separators();
    tokens.parameters = line.substr(pos);
    return tokens;
}

// Standard unsigned extraction: leading white space skipped, stops at the
// first non-digit, 0 when no digit could be read.
uint32_t ReadNumber(const std::string& text)
{
    uint32_t number = 0;
    std::istringstream in(text);
    in >> number;
    return number;
}

} // namespace

Helper::Helper(bool threaded, const std::string& busy_word)
    : m_threaded(threaded), m_busy_prefix(" " + busy_word + " ")
{
    pthread_cond_init(&m_active_done, nullptr);
}

Helper::~Helper()
{
    pthread_cond_destroy(&m_active_done);
}

int Helper::Intf(int)
{
    return 3;
}

void Helper::OnQuit()
{
}

void Helper::MainLoop()
{
    const zan::StandardInput input;
    zan::logline() << "Ready to receive INTF command.";
    bool quit = false;
    std::string line;
    // Once standard output has failed no reply can reach the server: a
    // request taken now would be done (a message replaced) and never
    // reported, and the server would send it again.
    for (;;) {
        if (!std::cin.good() || zan::OutputFailed())
            break;
        bool over_long = false;
        zan::getline(std::cin, line, MaxRequestLine, over_long);
        if ((line.empty() && !std::cin.good()) || zan::OutputFailed())
            break;

        const Tokens tokens = SplitRequestLine(line);
        const std::string& sequence_text = tokens.sequence_text;
        // A sequence text cut off by the limit is no sequence text.
        if (sequence_text.empty() || (over_long && tokens.command.empty() && tokens.parameters.empty())) {
            zan::outline() << "(null) FAILURE";
            continue;
        }
        if (over_long) {
            zan::outline() << sequence_text << " FAILURE";
            continue;
        }
        const uint32_t sequence = ReadNumber(sequence_text);
        if (quit) {
            zan::outline() << sequence_text << m_busy_prefix
                           << "\"QUIT command received, filter is shut down. Please restart the filter.\"";
            continue;
        }
        const std::string& command = tokens.command;
        if (command.empty()) {
            zan::outline() << sequence_text << " FAILURE";
        } else if (command == "intf") {
            m_intf_done = true;
            const int asked = tokens.parameters.empty() ? 1 : static_cast<int>(ReadNumber(tokens.parameters));
            zan::outline() << sequence_text << " INTF " << static_cast<unsigned>(Intf(asked));
        } else if (command == "key") {
            zan::outline() << sequence_text << " OK";
        } else if (command == "quit") {
            zan::logline(zan::string(sequence_text)) << "Filter is shutting down...";
            OnQuit();
            zan::outline() << sequence_text
                           << " OK \"Filter is shut down and waiting for standard output to be closed\"";
            quit = true;
        } else if (command == "crash") {
            throw zan::Exception("unhandled exception request", 0);
        } else {
            HandleSubclassCommand(sequence_text, sequence, command, tokens.parameters);
        }
    }
    WaitForActiveRequests();
    if (zan::OutputFailed())
        std::cerr << "* Error: Standard output failed (" << std::strerror(zan::OutputError())
                  << "), no further request taken" << std::endl;
}

void Helper::HandleSubclassCommand(const std::string& sequence_text, uint32_t sequence,
                                   const std::string& command, const std::string& parameters)
{
    if (sequence == 0 && sequence_text != "0") {
        zan::outline() << sequence_text << m_busy_prefix << "\"Error: seqID should be a number\"";
        return;
    }
    if (parameters.empty()) {
        zan::outline() << sequence_text << " FAILURE \"Missing parameter(s)\"";
        return;
    }
    if (!IsCommandSupported(command)) {
        zan::outline() << sequence_text << " FAILURE";
        return;
    }
    if (!m_intf_done) {
        Intf(3);
        m_intf_done = true;
    }
    if (!m_threaded) {
        Request request{sequence, this, command, parameters};
        RunRequest(&request);
        return;
    }
    StartThreadedRequest(sequence, command, parameters);
}

void Helper::StartThreadedRequest(uint32_t sequence, const std::string& command,
                                  const std::string& parameters)
{
    zan::ScopedLock lock(m_active_lock);
    const size_t active = m_active.size();
    const bool in_use = zan::has_key(m_active, sequence);
    lock.Unlock();
    // Refusals are written with the lock released: it never nests with the
    // output locks.
    if (active >= MaxActiveRequests) {
        zan::outline() << sequence << m_busy_prefix << "\"Too many requests in queue (" << active
                       << "), try again in a few seconds.\"";
        return;
    }
    if (in_use) {
        zan::outline() << sequence << m_busy_prefix << "\"This request ID is already in use ("
                       << sequence << "), try again in a few seconds.\"";
        return;
    }
    lock.Lock();
    m_active.insert(sequence);
    lock.Unlock();
    zan::logline(sequence) << "Thread processing started";
    auto* request = new Request{sequence, this, command, parameters};
    const zan::Thread thread(RunRequest, request, true);
    // No thread to be had: answer on this one rather than never.
    if (!thread.Started())
        RunRequest(request);
}

unsigned Helper::RunRequest(Request* request)
{
    Helper* helper = request->helper;
    helper->ProcessRequest(request->sequence, request->command, request->parameters);
    if (!helper->m_threaded)
        return 0;
    const uint32_t sequence = request->sequence;
    delete request;
    helper->FinishThreadedRequest(sequence);
    return 0;
}

void Helper::FinishThreadedRequest(uint32_t sequence)
{
    {
        zan::ScopedLock lock(m_active_lock);
        m_active.erase(sequence);
        pthread_cond_broadcast(&m_active_done);
    }
    // Once the set is empty the loop may return and the object be destroyed:
    // nothing of it is touched from here on.
    zan::logline(sequence) << "Thread processing done";
}

// Worker threads call the subclass through this object: the loop must not
// return (and the caller destroy the object) while any of them still runs.
void Helper::WaitForActiveRequests()
{
    if (!m_threaded)
        return;
    zan::ScopedLock lock(m_active_lock);
    while (!m_active.empty())
        pthread_cond_wait(&m_active_done, m_active_lock.NativeHandle());
}

} // namespace cgp
