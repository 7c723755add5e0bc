// The footer filter: an external filter of the mail server that appends a
// footer to every text part of a queued message. Run() starts it in set-up
// mode (test the CLI and write the settings file) or in normal mode (read
// the settings, open the CLI session for the meta-tags, serve requests).
// One object per process, on main's stack; everything runs on the thread
// that reads standard input.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/cli_backoff.h"
#include "cgp/cli/cli.h"
#include "cgp/data/dataset.h"
#include "cgp/filter/ext_filter.h"
#include "foundation/des_cipher.h"
#include "foundation/string.h"

class Quillmate : public cgp::ExtFilter {
public:
    Quillmate();
    ~Quillmate() override;

    // Start-up and the request loop; returns 0 when standard input ends.
    // Set-up mode and start-up errors end the process inside (status 0 or 1).
    int Run(int argc, char** argv);

    // Reads the command line into the CLI fields, domains, extension and
    // setup; returns "" or, when it does not parse, the parser's reason
    // (naming the option or value). A command line that does not parse
    // changes nothing but setup, set when an argument asks for set-up.
    std::string ParseOptions(int argc, char** argv, std::vector<zan::string>& domains,
                             zan::string& extension, bool& setup);

    // The verdict on one queued message: Discard once its replacement(s)
    // are committed to "Submitted/", Accept when it gets no footer or a
    // replacement could not be written.
    cgp::HelperAnswer ProcessMessage(uint32_t sequence, const zan::string& path) override;

    // The bounds of the filter's own CLI session: a CLI that does not
    // answer, or answers too slowly, must not hold the queue. Passing one is
    // a broken connection.
    static constexpr cgp::CLITimeouts kCliTimeouts = {.connectMs = 10000, .replyMs = 60000};
    // The longest one message (or start-up) waits on the CLI in all,
    // re-login included.
    static constexpr std::chrono::seconds kCliBudget{15};

private:
    struct Groups {
        std::set<zan::string> domains;  // routed into the "Domains" list
        std::set<zan::string> others;
    };

    // Set-up mode; refuses with unparsed, the parser's reason, when not "".
    [[noreturn]] void RunSetup(const std::vector<zan::string>& domains, const zan::string& extension,
                               const std::string& unparsed);
    // Reads the settings file (when there is one) over the option values;
    // one that cannot be read, parsed or held in memory changes nothing
    // (running out of memory at any step is logged, naming the file, as a
    // parse that runs out is). When it names an extension the meta-tags are
    // on, and the CLI session is opened when the CLI can be reached (else
    // each message tries, once the wait-out of a failure that cost time is
    // over).
    void LoadSettings(zan::string& extension);
    // Opens the CLI session within the deadline; false (with the failure
    // noted) when it fails.
    bool OpenSession(CLIBackoff::Clock::time_point deadline);
    // Begins an attempt on the CLI (start-up's or a message's): its cost
    // counts from now. Returns its deadline, kCliBudget away.
    CLIBackoff::Clock::time_point BeginCliAttempt();
    // Keeps the reason for the warning lines, and whether the attempt now
    // running is to start a wait-out whatever it costs.
    void NoteCliFailure(const zan::SocketException& failure);
    // Ends an attempt on the CLI: a session that works loses the attempt's
    // deadline and clears the back-off; without one, the warning and the
    // consequence are logged and an attempt that cost time, or whose login
    // was refused, starts a wait-out.
    void EndCliAttempt(const char* consequence);
    // Fills the meta-tag values from the sender's account and sorts the
    // recipients into the two groups; the sender may become its routed form.
    // Waits on the CLI at most kCliBudget, and not at all during a
    // wait-out; tags left blank by the CLI are logged, and then each
    // recipient not yet grouped goes by its own domain.
    void GatherMetaTags(zan::string& sender, const std::set<zan::string>& recipients,
                        cgp::DataSet& values, Groups& groups);
    void GroupByOwnDomain(const zan::string& recipient, Groups& groups) const;

    zan::string m_directory;       // of the program file, ending in "/"
    bool m_metaTags = false;
    zan::string m_user;
    zan::string m_password;        // plain text
    zan::string m_ip;
    std::set<zan::string> m_domains;
    uint16_t m_port = 0;
    std::unique_ptr<zan::des_cipher> m_cipher;
    std::unique_ptr<cgp::CLI> m_cli;
    CLIBackoff m_cliBackoff;
    zan::string m_cliFailure;       // why the last attempt on the CLI failed
    bool m_cliLoginRefused = false;  // in the running attempt
};
