#include "app/quillmate.h"

#include <new>
#include <sstream>
#include <string_view>
#include <unistd.h>

#include "app/settings.h"
#include "cgp/data/file_parser.h"
#include "cgp/data/server_info.h"
#include "foundation/exception.h"
#include "foundation/file.h"
#include "foundation/outline.h"

namespace {

void Say(const std::string& line)
{
    zan::WriteOutputLine(line);
}

// A log line stays one line: each line feed of a reason shows as "\e" (and
// the output shows every other control byte).
zan::string OneLine(const std::string& text)
{
    zan::string line = text;
    line.replace_all("\n", "\\e");
    return line;
}

// The length of the UTF-8 character that starts at text[i]; 0 when the
// byte there starts none (a stray continuation byte, an overlong form, a
// surrogate, past U+10FFFF, or cut short).
size_t CharacterLength(std::string_view text, size_t i)
{
    const auto byte = [&text](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80;  // the range of the byte after the lead
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

// The text with each control character (C0, DEL, C1, also in UTF-8) and
// each byte that is not part of valid UTF-8 as a blank: a terminal that
// shows the log must not take any of it as a command (0x9B starts one).
zan::string Printable(std::string_view text)
{
    zan::string printable;
    printable.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = CharacterLength(text, i);
        const auto lead = static_cast<unsigned char>(text[i]);
        const bool control = length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F))
                             || (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (control)
            printable += ' ';
        else
            printable.append(text.substr(i, length));
        i += length == 0 ? 1 : length;
    }
    return printable;
}

// What the filter's warning and set-up's error line both say of a failure
// of the CLI: its message, or, for a reply that could not be read, a word
// for that and the peer's text as far as it reads (no line end, no other
// control character; a long line is quoted only in part, with its length).
zan::string FailureReason(const zan::SocketException& failure)
{
    if (!cgp::IsUnreadableReply(failure))
        return failure.Message();
    const zan::string text = Printable(failure.Message());
    const size_t first = text.find_first_not_of(' ');
    if (first == zan::string::npos)
        return "Unreadable reply";
    return "Unreadable reply (" + text.substr(first, text.find_last_not_of(' ') - first + 1) + ")";
}

} // namespace

Quillmate::Quillmate() : cgp::ExtFilter(false) {}

// The CLI session is closed here too (it says "Quit"): a session left open
// would only be dropped by the process's end.
Quillmate::~Quillmate() = default;

int Quillmate::Run(int argc, char** argv)
{
    Say("* Zantrel's Quillmate filter 1.41...");
    m_directory = zan::file::DirectoryPart(argc > 0 && argv[0] ? argv[0] : "");
    zan::string submitted = "Submitted";
    if (!zan::file::IsDirectory(submitted))
        zan::file::MakeDirectory(submitted, false);

    std::vector<zan::string> domains;
    zan::string extension;
    bool setup = false;
    const std::string unparsed = ParseOptions(argc, argv, domains, extension, setup);
    if (setup)
        RunSetup(domains, extension, unparsed);

    LoadSettings(extension);
    if (m_metaTags)
        Say("* " + extension + " extension enabled.");
    MainLoop();
    return zan::OutputFailed() ? 1 : 0;
}

void Quillmate::RunSetup(const std::vector<zan::string>& domains, const zan::string& extension,
                         const std::string& unparsed)
{
    // Typed by hand: say what the parser could not take, rather than
    // dropping the command line and serving requests.
    if (!unparsed.empty()) {
        Say("* ERROR: Invalid set-up command line: " + OneLine(unparsed) + ".");
        Say("* Usage: quillmate --setup --extension NAME --username USER --password PASS"
            " [--ip 127.0.0.1] [--port 106] [--domain LOCAL.DOMAIN]...");
        ::_exit(1);
    }
    if (extension.empty() || m_user.empty() || m_password.empty()) {
        Say("Error, invalid command specified, please contact Zantrel if you need help with a specific command.");
        ::_exit(1);
    }
    if (cgp::ServerInfo::GetMainDomainName().empty()) {
        Say("* Error: CGPro main domain name can't be read, can't continue.");
        Say("* Be sure the current working directoy is CGPro base directory");
        ::_exit(1);
    }
    cgp::DataSet domainList(2);
    for (const zan::string& domain : domains)
        domainList->items.push_back(cgp::DataSet(domain));
    m_cipher = std::make_unique<zan::des_cipher>(SettingsKeyText());
    cgp::DataSet settings(3);
    settings->map["CLIPassword"] = cgp::DataSet(StorePassword(*m_cipher, m_password));
    settings->map["CLIUsername"] = cgp::DataSet(m_user);
    settings->map["CLIPort"] = cgp::DataSet(std::to_string(m_port));
    settings->map["CLIIp"] = cgp::DataSet(m_ip);
    settings->map["Extension"] = cgp::DataSet(extension);
    settings->map["Domains"] = domainList;
    try {
        m_cli = std::make_unique<cgp::CLI>(m_ip, m_port, m_user, m_password, 0, kCliTimeouts);
    } catch (const zan::SocketException& e) {
        Say("* ERROR: Unable to connect to CGP CLI: " + OneLine(FailureReason(e)));
        Say("* Please verify your parameters. Config file NOT modified.");
        ::_exit(1);
    }
    std::string error;
    if (!WriteSettingsFile(settings, m_directory + kSettingsFileName, error)) {
        Say("* ERROR: Unable to write config file " + m_directory + kSettingsFileName + ": " + error);
        ::_exit(1);
    }
    Say("* Parameters correctly saved in config file.");
    Say("* Please now run this filter without parameter.");
    ::_exit(0);
}

void Quillmate::LoadSettings(zan::string& extension)
{
    const std::string path = m_directory + kSettingsFileName;
    bool passwordReadable = true;
    try {
        cgp::DataSet settings = cgp::DataSet::LoadFromFile(path);
        if (settings.null() || settings->IsNull())
            return;
        // Everything is read into copies first and taken over only once
        // all of it is read: a load that runs out of memory part-way
        // leaves the filter as it is without a settings file.
        auto cipher = std::make_unique<zan::des_cipher>(SettingsKeyText());
        zan::string loadedExtension = extension;
        zan::string user = m_user;
        zan::string password = m_password;
        zan::string ip = m_ip;
        uint16_t port = m_port;
        std::set<zan::string> domains;
        const auto& map = settings->map;
        const auto text = [&map](const char* key, zan::string& into) {
            const auto it = map.find(zan::string(key));
            if (it == map.end() || it->second.null())
                return false;
            into = it->second->value;
            return true;
        };
        text("Extension", loadedExtension);
        text("CLIUsername", user);
        zan::string stored;
        if (text("CLIPassword", stored))
            passwordReadable = ReadStoredPassword(*cipher, stored, password);
        zan::string portText;
        if (text("CLIPort", portText)) {
            std::istringstream in(portText);
            uint32_t number = 0;
            in >> number;
            port = static_cast<uint16_t>(number);
        }
        text("CLIIp", ip);
        const auto listed = map.find(zan::string("Domains"));
        if (listed != map.end() && !listed->second.null() && listed->second->type == 2) {
            for (const cgp::DataSet& item : listed->second->items)
                if (!item.null())  // domain names carry no case; routed ones are lowered
                    domains.insert(zan::string(item->value).lowerize());
        }
        // Taking over allocates nothing.
        m_cipher = std::move(cipher);
        extension.swap(loadedExtension);
        m_user.swap(user);
        m_password.swap(password);
        m_ip.swap(ip);
        m_port = port;
        m_domains.swap(domains);
    } catch (const std::bad_alloc&) {
        // What the load built is freed by now. A settings file too large for
        // the filter's memory is named as when its parse runs out of memory,
        // and the filter goes on without it.
        cgp::FileParser::LogOutOfMemory(path);
        return;
    }
    if (!passwordReadable)
        Say("* Warning: Unable to read CLI password from config file.");
    if (extension.empty())
        return;
    if (!passwordReadable) {
        Say("* Meta-tags extension will not be enabled.");
        return;
    }
    // The server may start its helpers before its CLI listens: the meta-tags
    // stay on, and each message tries to open the session until one opens
    // (after a failure that cost time, once its wait-out is over).
    OpenSession(BeginCliAttempt());
    EndCliAttempt("* Meta-tags will be blank until the CLI can be reached.");
    m_metaTags = true;
}

bool Quillmate::OpenSession(CLIBackoff::Clock::time_point deadline)
{
    try {
        m_cli = std::make_unique<cgp::CLI>(m_ip, m_port, m_user, m_password, 0, kCliTimeouts, deadline);
        return true;
    } catch (const zan::SocketException& e) {
        m_cli.reset();
        NoteCliFailure(e);
        return false;
    }
}

CLIBackoff::Clock::time_point Quillmate::BeginCliAttempt()
{
    m_cliLoginRefused = false;
    m_cliBackoff.StartAttempt();
    return CLIBackoff::Clock::now() + kCliBudget;
}

void Quillmate::NoteCliFailure(const zan::SocketException& failure)
{
    m_cliFailure = FailureReason(failure);
    m_cliLoginRefused = m_cliLoginRefused || CLIBackoff::StartsWaitOut(failure);
}

void Quillmate::EndCliAttempt(const char* consequence)
{
    if (m_cli) {
        m_cli->SetDeadline(std::nullopt);
        m_cliBackoff.Succeeded();
        return;
    }
    m_cliBackoff.AttemptFailed(m_cliLoginRefused);
    Say("* Warning: Unable to connect to CGP CLI: " + OneLine(m_cliFailure));
    Say(consequence);
}
