/*
 * Drives a helper program through HelperProcess the way the mail server would. Request numbers
 * each command, sends it, and reads lines until it finds the one that starts with that number.
 * Along the way it files "* " lines into both the request's log and the driver's log, and any
 * other line into other. After each reply, TakeSubmitted reads and then deletes the helper's new
 * ".sub" files. Enqueue writes queue files that File can point the helper at. Finish, which the
 * destructor also runs, closes the helper's input, drains the rest of its output and collects its
 * exit status once.
 */
#include "sim/helper_driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/exception.h"

namespace sim {

namespace {

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Copies only the fields HelperProcess takes; timeout_ms and echo stay with the driver.
HelperProcess::Options ProcessOptions(const HelperDriver::Options& options)
{
    HelperProcess::Options process;
    process.working_directory = options.working_directory;
    process.stderr_path = options.stderr_path;
    process.environment = options.environment;
    return process;
}

} // namespace

HelperDriver::HelperDriver(const std::string& program, const std::vector<std::string>& arguments,
                           const Options& options)
    : m_options(options), m_process(program, arguments, ProcessOptions(options))
{
}

// Finish may throw, and a destructor must not, so its exceptions are dropped here; if Finish was
// already called, it returns at once.
HelperDriver::~HelperDriver()
{
    try {
        Finish();
    } catch (...) {
        // The process is still reaped by ~HelperProcess.
    }
}

std::string HelperDriver::BasePath(const std::string& relative) const
{
    // With an empty base directory, "Submitted" stays relative to the current directory; with
    // "/srv/base" it becomes "/srv/base/Submitted".
    if (m_options.working_directory.empty())
        return relative;
    return m_options.working_directory + "/" + relative;
}

RequestResult HelperDriver::Intf(int version)
{
    return Request("INTF " + std::to_string(version));
}

RequestResult HelperDriver::File(const std::string& path)
{
    return Request("FILE " + path);
}

RequestResult HelperDriver::Request(const std::string& command_and_parameters)
{
    RequestResult result;
    // The first request gets sequence 1, and every later request gets the next number up.
    result.sequence = m_next_sequence++;
    const std::string prefix = std::to_string(result.sequence);
    m_process.SendLine(prefix + " " + command_and_parameters);
    std::string line;
    for (;;) {
        // False means the output ended with nothing buffered, so the helper is gone; a timeout
        // instead throws ProtocolException from ReadLine.
        if (!m_process.ReadLine(line, m_options.timeout_ms))
            throw zan::ConnectionResetException();
        if (m_options.echo != nullptr)
            *m_options.echo << line << '\n' << std::flush;
        if (line.compare(0, 2, "* ") == 0) {
            result.log.push_back(line);
            m_log.push_back(line);
            continue;
        }
        // The prefix has to be followed by a space or the end of the line, so prefix "1" does not
        // take the reply "12 OK" as its own.
        if (line.compare(0, prefix.size(), prefix) == 0 &&
            (line.size() == prefix.size() || line[prefix.size()] == ' '))
            break;
        result.other.push_back(line);
    }
    result.reply = line;
    // For example, "2 DISCARD \"x\"" gives rest "DISCARD \"x\"", word "DISCARD" and text "\"x\"";
    // a bare "2" gives an empty word and text, because of the min.
    const std::string rest = line.substr(std::min(line.size(), prefix.size() + 1));
    const size_t blank = rest.find(' ');
    result.word = rest.substr(0, blank);
    result.text = blank == std::string::npos ? "" : rest.substr(blank + 1);
    // Files are collected after the reply has been read, so anything the helper submitted while
    // handling this request belongs to this result.
    result.submitted = TakeSubmitted();
    return result;
}

std::vector<Submission> HelperDriver::TakeSubmitted()
{
    std::vector<Submission> taken;
    DIR* directory = opendir(BasePath("Submitted").c_str());
    if (directory == nullptr)
        return taken;
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (EndsWith(name, ".sub"))
            names.push_back(name);
    }
    closedir(directory);
    // readdir returns names in no fixed order; sorting makes submitted come out in name order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Submission submission;
        submission.name = "Submitted/" + name;
        std::ifstream in(BasePath(submission.name), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        submission.content = content.str();
        in.close();
        // The file is deleted once it has been read, just as the server takes it over, so the next
        // request sees only newer files.
        unlink(BasePath(submission.name).c_str());
        taken.push_back(std::move(submission));
    }
    return taken;
}

std::string HelperDriver::Enqueue(const std::string& return_path, const std::vector<std::string>& recipients,
                                  const std::string& message)
{
    // EEXIST is allowed, so every call after the first reuses the directory.
    if (mkdir(BasePath("Queue").c_str(), 0755) != 0 && errno != EEXIST)
        throw zan::Exception("cannot make the queue directory: " + std::string(std::strerror(errno)));
    // Envelope lines carry a flag word and a queue time before the address,
    // as the server writes them; readers look for the address from the
    // fifth character on.
    std::string envelope = "P I 000000 <" + return_path + ">\n";
    for (const std::string& recipient : recipients)
        envelope += "R W 000000 <" + recipient + ">\n";
    envelope += "\n";
    for (;;) {
        const std::string name = "Queue/" + std::to_string(m_next_queue_number++) + ".msg";
        // O_EXCL claims a name atomically. On EEXIST the counter moves on and the next number is
        // tried: with 1.msg and 2.msg already there, the first call returns Queue/3.msg.
        const int fd = open(BasePath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            throw zan::Exception("cannot write " + name + ": " + std::strerror(errno));
        const std::string bytes = envelope + message;
        size_t written = 0;
        // write may accept only part of the bytes, so it is repeated until all are written; EINTR
        // retries the call.
        while (written < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fd);
                throw zan::Exception("cannot write " + name);
            }
            written += size_t(n);
        }
        close(fd);
        return name;
    }
}

int HelperDriver::Finish()
{
    if (m_finished)
        return m_status;
    // The flag is set before reading, so a second call returns m_status even if this one threw
    // after this point.
    m_finished = true;
    // Closing the pipe gives the helper end-of-input; the lines it writes after that are collected
    // until its output ends.
    m_process.CloseInput();
    std::string line;
    try {
        while (m_process.ReadLine(line, m_options.timeout_ms)) {
            if (m_options.echo != nullptr)
                *m_options.echo << line << '\n' << std::flush;
            if (line.compare(0, 2, "* ") == 0)
                m_log.push_back(line);
            // "* " lines go into both Log and TrailingLines.
            m_trailing.push_back(line);
        }
    } catch (const zan::ProtocolException&) {
        // A helper that neither writes nor ends is killed by Wait.
    }
    m_status = m_process.Wait(m_options.timeout_ms);
    return m_status;
}

} // namespace sim
