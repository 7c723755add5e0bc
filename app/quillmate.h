// The footer filter: an external filter of the mail server that appends a
// footer to every text part of a queued message. Run() starts it in set-up
// mode (test the CLI and write the settings file) or in normal mode (read
// the settings, open the CLI session for the meta-tags, serve requests).
// One object per process, on main's stack; everything runs on the thread
// that reads standard input.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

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

private:
    struct Groups {
        std::set<zan::string> domains;  // routed into the "Domains" list
        std::set<zan::string> others;
    };

    // Set-up mode; refuses with unparsed, the parser's reason, when not "".
    [[noreturn]] void RunSetup(const std::vector<zan::string>& domains, const zan::string& extension,
                               const std::string& unparsed);
    // Reads the settings file (when there is one) over the option values.
    // When it names an extension the meta-tags are on, and the CLI session
    // is opened when the CLI can be reached (else each message tries).
    void LoadSettings(zan::string& extension);
    // Opens the CLI session; false (with the warning logged) when it fails.
    bool OpenSession(const char* consequence);
    // Fills the meta-tag values from the sender's account and sorts the
    // recipients into the two groups; the sender may become its routed form.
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
};
