// A small external filter for the loop tests, run as a child process:
//   helper_loop_tool [threaded]
// Its verdict on a message file comes from the file's first line:
//   "answer <code>" then the answer's text lines, one per line;
//   "hold"   waits until "quit" arrives, then accepts (threaded tests);
//   "throw"  throws zan::Exception "thrown by the message".
// Any other file is accepted. Intf calls are logged as "* Intf(<version>)".
// An exception that leaves the loop ends the process with status 2 and its
// message on standard error; a failed standard output ends it with status 1.
#include <pthread.h>

#include <fstream>
#include <iostream>

#include "cgp/filter/ext_filter.h"
#include "foundation/exception.h"
#include "foundation/logline.h"
#include "foundation/outline.h"
#include "foundation/string.h"

namespace {

class LoopToolFilter : public cgp::ExtFilter {
public:
    using cgp::ExtFilter::ExtFilter;

    int Intf(int version) override
    {
        zan::logline() << "Intf(" << version << ")";
        return cgp::ExtFilter::Intf(version);
    }

    void OnQuit() override
    {
        pthread_mutex_lock(&m_mutex);
        m_released = true;
        pthread_cond_broadcast(&m_released_changed);
        pthread_mutex_unlock(&m_mutex);
    }

    cgp::HelperAnswer ProcessMessage(uint32_t, const zan::string& path) override
    {
        std::ifstream in(path);
        std::string first;
        zan::getline(in, first);
        if (first == "hold") {
            pthread_mutex_lock(&m_mutex);
            while (!m_released)
                pthread_cond_wait(&m_released_changed, &m_mutex);
            pthread_mutex_unlock(&m_mutex);
            return cgp::AcceptAnswer;
        }
        if (first == "throw")
            throw zan::Exception("thrown by the message");
        if (first.rfind("answer ", 0) != 0)
            return cgp::AcceptAnswer;
        std::vector<zan::string> lines;
        std::string line;
        while (zan::getline(in, line))
            lines.push_back(line);
        return cgp::HelperAnswer(static_cast<cgp::Response::ENUM>(std::stoi(first.substr(7))), lines);
    }

private:
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_released_changed = PTHREAD_COND_INITIALIZER;
    bool m_released = false;
};

} // namespace

int main(int argc, char** argv)
{
    const bool threaded = argc > 1 && std::string(argv[1]) == "threaded";
    LoopToolFilter filter(threaded);
    try {
        filter.MainLoop();
    } catch (const zan::Exception& error) {
        std::cerr << "helper_loop_tool: zan::Exception: " << error.Message() << std::endl;
        return 2;
    }
    return zan::OutputFailed() ? 1 : 0;
}
