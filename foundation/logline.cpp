/*
 * Writes the lines built by zan::logline and holds back repeats per name. The destructor compares
 * a named line's text with the last text stored under that name: a match is only counted, and a
 * different text first writes the count. The history and its mutex are heap statics that are never
 * freed.
 */
#include "foundation/logline.h"

#include <utility>

namespace zan {

namespace {

// Last text and repeat count per name. Built on first use, never destroyed,
// never shrinks: names are a small fixed set chosen by the code.
string_map<std::pair<zan::string, uint32_t>>& LogHistory()
{
    static auto* l_History = new string_map<std::pair<zan::string, uint32_t>>(100);
    return *l_History;
}

} // namespace

MutexInterface& LogMutex()
{
    static MutexInterface* l_Mutex = new MutexInterface;
    return *l_Mutex;
}

// For example, number 7, name "pop" and text "a\nb\n" give "* [7] pop: a\n* [7] pop: b". Trailing
// LFs are removed first, so no empty prefixed line is left at the end.
std::string FormatLogLine(uint32_t number, const std::string& name, std::string text)
{
    std::string prefix = "* ";
    if (number != 0) {
        prefix += '[';
        prefix += std::to_string(number);
        prefix += "] ";
    }
    if (!name.empty()) {
        prefix += name;
        prefix += ": ";
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();

    std::string line = prefix;
    line.reserve(prefix.size() + text.size());
    for (const char c : text) {
        if (c == '\n') {
            line += '\n';
            line += prefix;
        } else {
            line += c;
        }
    }
    return line;
}

logline::~logline()
{
    try {
        std::string text = Text();
        if (!m_name.empty()) {
            ScopedLock lock(LogMutex());
            auto& history = LogHistory();
            auto it = history.end();
            if (has_key(history, m_name, it)) {
                if (it->second.first == text) {
                    ++it->second.second;
                    return;
                }
                // A count of 1 means the stored text was written once and never repeated, so no
                // note is written. For example, three equal lines and then a new one give the
                // first line, then "(Last message repeated 3 times)", then the new line.
                if (it->second.second > 1) {
                    WriteOutputLine("* " + m_name + ": (Last message repeated " +
                                    std::to_string(it->second.second) + " times)");
                }
                it->second.first = text;
                it->second.second = 1;
            } else {
                history.emplace(m_name, std::make_pair(zan::string(text), 1u));
            }
        }
        WriteOutputLine(FormatLogLine(m_number, m_name, std::move(text)));
    } catch (...) {
        // A destructor reports nothing.
    }
}

} // namespace zan
