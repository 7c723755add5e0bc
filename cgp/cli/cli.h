// cgp::CLI: one logged-in TCP session with the mail server's command-line
// interface, and one member per CLI command. Constructing it connects, reads
// the greeting, logs in and switches to inline mode; each command is then one
// line out and one reply in; destroying it sends "Quit".
//
// Replies are a numeric code of three digits, then a blank and a text: 200
// and 201 are success (201 with the reply data on the same line), 300 asks
// for the password, anything else is an error reply.
//
// Failures are the zan::SocketException family: connection failures as the
// socket throws them, malformed replies as cgp::UnreadableReplyException or
// zan::InvalidServerResponseException (both zan::ProtocolException), error
// replies as cgp::CLIException. A malformed reply closes the session: a
// line without a code, a greeting other than 200, an answer of the wrong
// shape for the filter's commands, or bytes that came before a line was
// sent. So no command takes another's reply.
// A session has no lock: one thread at a time.
#pragma once

#include "cgp/cli/cli_exception.h"
#include "cgp/cli/command_line.h"
#include "cgp/data/dataset.h"
#include "foundation/sock.h"
#include "foundation/string.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace cgp {

// How long a CLI session waits for a peer that may stall; 0 blocks for ever.
// Passing either bound is a connection failure, thrown as a time-out
// (zan::ConnectTimedOutException, zan::TransferTimedOutException).
struct CLITimeouts {
    unsigned connectMs = 0;  // for the TCP connection to be made
    // For the whole of one reply: the greeting after connecting, and from
    // each line sent until its reply and reply data have arrived, however
    // slowly the bytes trickle in.
    unsigned replyMs = 0;
};

class CLI : public zan::sock {
public:
    // What the default constructor and TestLogin use. Assign before a second
    // thread starts; never changed by the class.
    struct DefaultSettings {
        zan::string host = "127.0.0.1";  // dotted-quad text
        uint16_t port = 106;
        zan::string user;
        zan::string password;
        int method = 1;
    };
    static DefaultSettings& Defaults();

    // Login methods: 0 "user"/"pass" in two steps, 1 APOP from the greeting's
    // stamp, 2 "AUTH WEBUSER"; any other sends no login line.
    //
    // Connects to host:port (dotted quad, no name lookup), logs in and turns
    // inline mode on. Throws what Connect and Login throw; a failed
    // construction leaves no descriptor open. A deadline bounds the whole
    // construction and stays set (see SetDeadline).
    CLI(const zan::string& host, uint16_t port, const zan::string& user, const zan::string& password,
        int method, CLITimeouts timeouts = {},
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // The same with Defaults().
    CLI();
    // Quit; never throws.
    ~CLI();
    CLI(const CLI&) = delete;
    CLI& operator=(const CLI&) = delete;

    // An absolute bound over every wait of the session from now on: the
    // connect, each send and each reply wait get the smaller of their own
    // bound and the time left, so a caller can bound a series of commands
    // (re-login included) as a whole. Once passed, nothing more is sent or
    // awaited: each operation throws its time-out. nullopt removes it.
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { m_deadline = deadline; }

    // Opens the TCP connection. Throws zan::SocketException "Invalid IP
    // Address" for bad host text, zan::UnableToConnectException otherwise
    // (a connection not made within the connect bound or the deadline: its
    // zan::ConnectTimedOutException).
    void Connect(const zan::string& host, uint16_t port);
    // Greeting, login and inline mode. A refusal closes the connection and
    // throws zan::InvalidLoginException "Invalid username or password" (with
    // " (server text)" after the password step); method 1 with a greeting
    // without stamp throws zan::InvalidServerPromptException. A greeting
    // that is no 200 reply, and a success or unasked bytes where a refusal
    // would be, throw cgp::UnreadableReplyException.
    void Login(const zan::string& user, const zan::string& password, int method);

    // Sends the line and CR LF. A CR, LF or NUL in it would start another
    // command: throws zan::ProtocolException "invalid or missing argument"
    // and sends nothing. A closed session throws
    // zan::ConnectionResetException. Bytes received and not yet read (the
    // session's own or waiting on the socket) throw
    // cgp::UnreadableReplyException and close the session; its message
    // quotes the first line of them, read on to its end for its length
    // while the rest keeps coming (see kUnaskedLinePauseMs).
    void SendLine(const zan::string& line);
    // The next line received, line end included; the rest of the chunk waits
    // for the next call. Throws zan::ConnectionResetException when the peer
    // closes or when a line outgrows kMaxReplyLine, its
    // zan::TransferTimedOutException when the reply bound or the deadline
    // passes (the session is closed).
    zan::string ReadLine();
    // Reads one reply into ReplyCode/ReplyText (and the inline data after 200
    // or 201). Error replies throw cgp::CLIException when throwOnError and
    // leave the session usable; malformed replies always throw (see the
    // header comment) and close the session, so that no later command takes
    // the unread reply for its own. Their message quotes at most
    // kQuotedReplyBytes of the line, and only that much of it is kept.
    void ReadResponse(bool throwOnError);
    // SendLine, then ReadResponse(true).
    void Execute(const zan::string& line);
    // The data of the last reply: the inline data after 201, else the next
    // line received.
    zan::string ReadData();
    // A caller-built command line, checked like SendLine; ReadResponse(true).
    void SendCommand(const zan::string& line);
    // Sends "Quit" when connected, reads the reply and closes; never throws.
    void Quit();

    // Tries a session with the default host and port; true when it logs in.
    // On a zan::Exception: false, connected false, error = its message.
    static bool TestLogin(const zan::string& user, const zan::string& password, int method,
                          zan::string& error, bool& connected);
    static bool TestLogin(const zan::string& user, const zan::string& password, int method,
                          zan::string& error);
    // Inside a catch block: a text for the exception being handled.
    // Exceptions outside the zan::SocketException family are rethrown.
    // Outside one: "No error".
    static zan::string ErrorMessage();

    // The last reply: its code (0 after a protocol error), "OK" or the
    // server's explanation, and the data that followed a 200 or 201 code.
    uint16_t ReplyCode() const { return m_code; }
    const zan::string& ReplyText() const { return m_text; }
    const zan::string& InlineData() const { return m_inline; }

    // The message of every refused argument (code 0).
    static constexpr const char* InvalidArgument = "invalid or missing argument";

    // Argument operations shared by the command builders.
    // Throw zan::ProtocolException "invalid or missing argument" (code 0)
    // when the text is empty / the value is not a non-empty value of type
    // (1 string, 2 array, 3 dictionary; any other type always throws).
    static void CheckArgument(const zan::string& text);
    static void CheckDataSet(const DataSet& value, int type);
    // Compact data-set text of a string / of a value.
    static zan::string PrintString(const zan::string& text);
    static zan::string PrintDataSet(const DataSet& value);
    // The data-set value of the text; empty or unparsable text gives a null value.
    static DataSet ParseDataSet(const zan::string& text);
    // True when the text is empty or holds a character outside letters,
    // digits and "_@.-".
    static bool NeedsQuoting(const zan::string& text);

    // A reply line longer than this fails the session: a reply may carry a
    // large data set, but a server that never ends its line must not take
    // all memory.
    static constexpr size_t kMaxReplyLine = size_t(64) << 20;
    // A line that came unasked is read on to its end only for its length: a
    // line sent at once follows within milliseconds, and one that is only
    // quoted is worth no long wait. Its rest is awaited while no pause
    // between its bytes is longer than kUnaskedLinePauseMs, for at most
    // kUnaskedLineWaitMs in all, however fast it comes (and within the
    // reply bound, the deadline and kMaxReplyLine); then it is quoted as far
    // as it came.
    static constexpr unsigned kUnaskedLinePauseMs = 250;
    static constexpr unsigned kUnaskedLineWaitMs = 500;

    // Commands. Each sends one line and reads its reply; an empty required
    // argument throws before anything is sent; an error reply throws
    // cgp::CLIException and leaves the session usable.

    // The filter's three commands check the shape of their answer: another
    // shape is the answer of another command (or none), thrown as
    // cgp::UnreadableReplyException with the session closed.
    // "MainDomainName": the main domain name, a string.
    zan::string MainDomainName();
    // "Route ADDRESS [mail]": the routing, an array of at least two strings
    // whose second is the routed address.
    DataSet Route(const zan::string& address, bool mail);
    // "getAccountEffectiveSettings ACCOUNT": the account's settings dictionary.
    DataSet getAccountEffectiveSettings(const zan::string& account);
    // "GetClusterDomainDefaults" as a probe: true for 200/201, false for an
    // error reply (the server is not in a cluster).
    bool ProbeClusterDomainDefaults();
    // "GetCurrentController": the cluster controller's address text.
    zan::string GetCurrentController();

    // --- Administration, settings, skins, lists and web files ---
    // Each sends its command word and arguments and checks the reply; a
    // required data argument must be a non-empty dictionary (settings,
    // intercept, protection, banned) or array (rules).

    // "RemoveAccountSubset ACCOUNT SUBSET subset".
    void RemoveAccountSubset(const zan::string& account, const zan::string& subset);
    // "RejectQueueMessage ID [report]".
    void RejectQueueMessage(const zan::string& messageId, const zan::string& report);
    void ReleaseSMTPQueue(const zan::string& queue);
    void ResetDomainStat(const zan::string& domain);
    void ResetAccountStat(const zan::string& account);
    void Shutdown();
    void RefreshOSData();

    void SetClusterIntercept(const DataSet& settings);
    void SetServerIntercept(const DataSet& settings);
    // The router table is one text, sent as a data-set string.
    void SetClusterRouterTable(const zan::string& table);
    void SetRouterSettings(const DataSet& settings);
    void SetRouterTable(const zan::string& table);
    void SetClusterRules(const DataSet& rules);
    void SetServerRules(const DataSet& rules);
    void SetClusterProtection(const DataSet& settings);
    void SetBanned(const DataSet& settings);
    void SetProtection(const DataSet& settings);
    // Each address list is one text, sent between double quotes unescaped.
    void SetClusterWhiteHoleIPs(const zan::string& addresses);
    void SetClusterLANIPs(const zan::string& addresses);
    void SetClusterClientIPs(const zan::string& addresses);
    void SetClusterBlacklistedIPs(const zan::string& addresses);
    void SetWhiteHoleIPs(const zan::string& addresses);
    void SetClientIPs(const zan::string& addresses);
    void SetLANIPs(const zan::string& addresses);
    void SetBlacklistedIPs(const zan::string& addresses);
    void SetModule(const zan::string& module, const DataSet& settings);
    void UpdateModule(const zan::string& module, const DataSet& settings);

    void KillWebUserSession(const zan::string& sessionId);
    void ClearWebUserCache(const zan::string& domain);
    void DeleteWebUserInterface(const zan::string& domain, const zan::string& file);
    // fileData goes onto the line as given, in the form the server expects.
    void PutWebUserInterface(const zan::string& domain, const zan::string& file, const zan::string& fileData);
    // Skins: the two-argument StoreXSkinFile deletes the file, the
    // three-argument one stores fileData (between double quotes). An empty
    // domain of the domain forms names the default domain: "DOMAIN SKIN"
    // is left out.
    void StoreClusterSkinFile(const zan::string& skin, const zan::string& file);
    void StoreClusterSkinFile(const zan::string& skin, const zan::string& file, const zan::string& fileData);
    void DeleteClusterSkin(const zan::string& skin);
    void RenameClusterSkin(const zan::string& skin, const zan::string& newSkin);
    void CreateClusterSkin(const zan::string& skin);
    void StoreServerSkinFile(const zan::string& skin, const zan::string& file);
    void StoreServerSkinFile(const zan::string& skin, const zan::string& file, const zan::string& fileData);
    void DeleteServerSkin(const zan::string& skin);
    void RenameServerSkin(const zan::string& skin, const zan::string& newSkin);
    void CreateServerSkin(const zan::string& skin);
    void StoreDomainSkinFile(const zan::string& domain, const zan::string& skin, const zan::string& file);
    void StoreDomainSkinFile(const zan::string& domain, const zan::string& skin, const zan::string& file,
                             const zan::string& fileData);
    void DeleteDomainSkin(const zan::string& domain, const zan::string& skin);
    void RenameDomainSkin(const zan::string& domain, const zan::string& skin, const zan::string& newSkin);
    void CreateDomainSkin(const zan::string& domain, const zan::string& skin);

    // Mailing lists. "ProcessBounce LIST [FATAL] FOR SUBSCRIBER".
    void ProcessBounce(const zan::string& list, const zan::string& subscriber, bool fatal);
    void SetPostingMode(const zan::string& list, const zan::string& subscriber, const zan::string& mode);
    // "List LIST OPERATION [silently] [confirm] SUBSCRIBER".
    void List(const zan::string& list, const zan::string& operation, const zan::string& subscriber,
              bool silently, bool confirm);
    void UpdateList(const zan::string& list, const DataSet& settings);
    void deleteList(const zan::string& list);
    void RenameList(const zan::string& list, const zan::string& newName);
    void CreateList(const zan::string& list, const zan::string& account);

    // Web files of an account; fileData goes onto the line as given.
    void DeleteWebFile(const zan::string& account, const zan::string& file);
    void RenameWebFile(const zan::string& account, const zan::string& file, const zan::string& newFile);
    void PutWebFile(const zan::string& account, const zan::string& file, const zan::string& fileData);
    void PutWebFile(const zan::string& account, const zan::string& file, const zan::string& fileData,
                    uint32_t offset);

    // --- Alerts, mailboxes, templates and default settings ---
    // Each checks the reply and returns nothing. Alerts are sent bare by the
    // Remove operations and as data-set strings by the Post operations;
    // mailbox names go between double quotes unescaped; an empty authAccount
    // or optional domain leaves its piece out. Data arguments must be
    // non-empty dictionaries, the subscription a non-empty array.

    void RemoveClusterAlert(const zan::string& alert);
    void PostClusterAlert(const zan::string& alert);
    void SetClusterAlerts(const DataSet& alerts);
    void RemoveServerAlert(const zan::string& alert);
    void PostServerAlert(const zan::string& alert);
    void SetServerAlerts(const DataSet& alerts);
    void RemoveAccountAlert(const zan::string& account, const zan::string& alert);
    void PostAccountAlert(const zan::string& account, const zan::string& alert);
    void SetAccountAlerts(const zan::string& account, const DataSet& alerts);
    void RemoveDomainAlert(const zan::string& domain, const zan::string& alert);
    void PostDomainAlert(const zan::string& domain, const zan::string& alert);
    void SetDomainAlerts(const zan::string& domain, const DataSet& alerts);

    void setMailboxAliases(const zan::string& account, const DataSet& aliases);
    void SetAccountSubscription(const zan::string& account, const DataSet& subscription);
    // "SetMailboxClass ACCOUNT MAILBOX "mailbox" [AUTH auth] CLASS class".
    void SetMailboxClass(const zan::string& account, const zan::string& mailbox, const zan::string& mailboxClass,
                         const zan::string& authAccount);
    // "SetMailboxACL ACCOUNT MAILBOX "mailbox" [AUTH auth] acl".
    void SetMailboxACL(const zan::string& account, const zan::string& mailbox, const DataSet& acl,
                       const zan::string& authAccount);
    void UpdateMailboxInfo(const zan::string& account, const zan::string& mailbox, const DataSet& info);
    // "DeleteMailbox ACCOUNT MAILBOXES ...": the mailbox and its submailboxes.
    void DeleteMailboxes(const zan::string& account, const zan::string& mailbox, const zan::string& authAccount);
    void DeleteMailbox(const zan::string& account, const zan::string& mailbox, const zan::string& authAccount);
    // "RenameMailbox ACCOUNT MAILBOXES ...": the mailbox and its submailboxes.
    void RenameMailboxes(const zan::string& account, const zan::string& mailbox, const zan::string& newMailbox,
                         const zan::string& authAccount);
    void RenameMailbox(const zan::string& account, const zan::string& mailbox, const zan::string& newMailbox,
                       const zan::string& authAccount);
    void CreateMailbox(const zan::string& account, const zan::string& mailbox, const zan::string& authAccount);

    void SetAccountTemplate(const zan::string& domain, const DataSet& settings);
    void UpdateAccountTemplate(const zan::string& domain, const DataSet& settings);
    void SetWebUserDefaults(const zan::string& domain, const DataSet& settings);
    void SetAccountDefaults(const zan::string& domain, const DataSet& settings);
    void UpdateAccountDefaults(const zan::string& domain, const DataSet& settings);
    void SetClusterWebUserDefaults(const DataSet& settings);
    void SetServerWebUserDefaults(const DataSet& settings);
    void SetClusterAccountDefaults(const DataSet& settings);
    void UpdateClusterAccountDefaults(const DataSet& settings);
    void SetAllAccountsDefaults(const DataSet& settings);
    void UpdateAllAccountsDefaults(const DataSet& settings);
    void SetClusterDomainDefaults(const DataSet& settings);
    void UpdateClusterDomainDefaults(const DataSet& settings);
    void SetDomainDefaults(const DataSet& settings);
    void UpdateDomainDefaults(const DataSet& settings);
    void SetClusterDirectoryIntegration(const DataSet& settings);
    void SetDirectoryIntegration(const DataSet& settings);

    // --- Directory, domains, forwarders, groups and accounts ---
    // Each checks the reply and returns nothing, except VerifyAccountPassword.
    // An empty optional domain leaves its piece out; data arguments must be
    // non-empty dictionaries (settings) or arrays (aliases, rules, rights,
    // RPOP records). The settings of the create commands are optional: sent
    // only when they hold at least one dictionary entry, never type-tested.

    void deleteDirectoryRecords(const zan::string& domain);
    void insertDirectoryRecords(const zan::string& domain);
    void SetDomainAliases(const zan::string& domain, const DataSet& aliases);
    void SetDomainRules(const zan::string& domain, const DataSet& rules);
    // "DeleteDomain DOMAIN [force]".
    void DeleteDomain(const zan::string& domain, bool force);
    void RenameDomain(const zan::string& domain, const zan::string& newDomain);
    void ReloadDirectoryDomains();
    void CreateDirectoryDomain(const zan::string& domain, const DataSet& settings);
    void CreateSharedDomain(const zan::string& domain, const DataSet& settings);
    void CreateDomain(const zan::string& domain, const DataSet& settings);
    void SetDomainSettings(const zan::string& domain, const DataSet& settings);
    void UpdateDomainSettings(const zan::string& domain, const DataSet& settings);

    void DeleteForwarder(const zan::string& forwarder);
    // "CreateForwarder FORWARDER to ADDRESS".
    void CreateForwarder(const zan::string& forwarder, const zan::string& address);
    void SetGroup(const zan::string& group, const DataSet& settings);
    void DeleteGroup(const zan::string& group);
    void RenameGroup(const zan::string& group, const zan::string& newGroup);
    void CreateGroup(const zan::string& group, const DataSet& settings);

    void SetWebUser(const zan::string& account, const DataSet& settings);
    void SetAccountRights(const zan::string& account, const DataSet& rights);
    void SetAccountRPOP(const zan::string& account, const DataSet& records);
    // The rules must be an array, but an empty one is sent (it clears them).
    void SetAccountRules(const zan::string& account, const DataSet& rules);
    void SetAccountAliases(const zan::string& account, const DataSet& aliases);
    // True when the server accepts the password, false when it answers 513
    // or 515; any other error reply or failure throws.
    bool VerifyAccountPassword(const zan::string& account, const zan::string& password);
    void SetAccountPassword(const zan::string& account, const zan::string& password);
    void SetAccountSettings(const zan::string& account, const DataSet& settings);
    void UpdateAccountSettings(const zan::string& account, const DataSet& settings);
    void DeleteAccount(const zan::string& account);
    void RenameAccount(const zan::string& account, const zan::string& newAccount);
    // "CreateAccount ACCOUNT [type] [external] [settings]": the pieces in
    // that order, unlike the arguments.
    void CreateAccount(const zan::string& account, const DataSet& settings, const zan::string& accountType,
                       bool external);

    // --- Server, skin, list and web-file queries ---
    // Each returns the reply's data parsed (a null value when it does not
    // parse), or, for the text queries, the parsed value's text ("" for a
    // container; a data block's decoded bytes). An empty optional argument
    // leaves its piece out.

    DataSet GetDomainStat(const zan::string& domain);
    DataSet GetAccountStat(const zan::string& account);
    zan::string GetSNMPElement(const zan::string& element);
    DataSet GetClusterIntercept();
    DataSet GetServerIntercept();
    zan::string GetClusterRouterTable();
    DataSet GetRouterSettings();
    zan::string GetRouterTable();
    DataSet GetClusterRules();
    DataSet GetServerRules();
    DataSet GetClusterBanned();
    DataSet GetClusterProtection();
    zan::string GetClusterWhiteHoleIPs();
    zan::string GetClusterClientIPs();
    zan::string GetClusterLANIPs();
    zan::string GetClusterBlacklistedIPs();
    DataSet GetBanned();
    DataSet GetProtection();
    zan::string GetWhiteHoleIPs();
    zan::string GetClientIPs();
    zan::string GetBlacklistedIPs();
    zan::string GetLANIPs();
    DataSet GetModule(const zan::string& module);

    DataSet GetWebUserSession(const zan::string& session);
    // "CreateWebUserSession ACCOUNT ADDRESS address [SKIN "skin"]": the
    // new session's id.
    zan::string CreateWebUserSession(const zan::string& account, const zan::string& address,
                                     const zan::string& skin);
    zan::string GetWebUserInterface(const zan::string& account, const zan::string& file);
    DataSet ListWebUserInterface(const zan::string& account, const zan::string& file);
    DataSet ReadClusterSkinFile(const zan::string& skin, const zan::string& file);
    DataSet ListClusterSkinFiles(const zan::string& skin);
    DataSet ListClusterSkins();
    DataSet ReadServerSkinFile(const zan::string& skin, const zan::string& file);
    DataSet ListServerSkinFiles(const zan::string& skin);
    DataSet ListServerSkins();
    // An empty domain of the domain forms names the default domain.
    DataSet ReadDomainSkinFile(const zan::string& domain, const zan::string& skin, const zan::string& file);
    DataSet ListDomainSkinFiles(const zan::string& domain, const zan::string& skin);
    DataSet ListDomainSkins(const zan::string& domain);

    DataSet GetSubscriberInfo(const zan::string& list, const zan::string& address);
    // "ListSubscribers LIST [FILTER "filter" [limit]]": a limit above 0
    // brings the filter piece even when the filter is empty.
    DataSet ListSubscribers(const zan::string& list, const zan::string& filter, int32_t limit);
    DataSet GetList(const zan::string& list);
    DataSet GetAccountLists(const zan::string& account);
    DataSet GetDomainLists(const zan::string& domain);
    DataSet ListLists(const zan::string& domain);

    DataSet GetWebFilesInfo(const zan::string& account);
    DataSet ListWebFiles(const zan::string& account, const zan::string& path);
    // The whole file, or size bytes from offset (both always sent).
    DataSet GetWebFile(const zan::string& account, const zan::string& file);
    DataSet GetWebFile(const zan::string& account, const zan::string& file, uint32_t offset, uint32_t size);

    // --- Alert, mailbox, default-settings, domain and account queries ---
    // As the server queries above: the reply's data parsed, or the parsed
    // value's text for GetMailboxRights, GetAccountLocation,
    // GetDomainLocation, GetForwarder and GetTempClientIPs. An empty optional
    // domain, auth or filter leaves its piece out.

    DataSet GetClusterAlerts();
    DataSet GetServerAlerts();
    DataSet GetAccountAlerts(const zan::string& account);
    DataSet GetDomainAlerts(const zan::string& domain);
    DataSet GetMailboxAliases(const zan::string& account);
    DataSet GetAccountSubscription(const zan::string& account);
    // Reads the subscription and writes it back with the additions: a
    // string is appended unless already there (nothing is written then); an
    // array's names are merged in, the whole sorted without repeats. Throws
    // what the two commands throw; the write is sent only after a good read.
    void AddToAccountSubscription(const zan::string& account, const DataSet& additions);
    // "GetMailboxRights ACCOUNT MAILBOX "mailbox" AUTH auth": the rights text.
    zan::string GetMailboxRights(const zan::string& account, const zan::string& mailbox, const zan::string& auth);
    DataSet GetMailboxACL(const zan::string& account, const zan::string& mailbox, const zan::string& auth);
    // Reads the access-control list, empties the rights of every identifier
    // in it, sets those of the changes dictionary and writes it back. Changes
    // that are not a dictionary (an empty one is allowed) throw
    // zan::ProtocolException "invalid or missing argument" before anything is sent.
    void EditMailboxACL(const zan::string& account, const zan::string& mailbox, const DataSet& changes,
                        const zan::string& auth);
    DataSet GetMailboxInfo(const zan::string& account, const zan::string& mailbox, const zan::string& auth);
    DataSet ListMailboxes(const zan::string& account, const zan::string& filter, const zan::string& auth);

    DataSet GetAccountTemplate(const zan::string& domain);
    DataSet GetWebUserDefaults(const zan::string& domain);
    DataSet GetAccountDefaults(const zan::string& domain);
    zan::string GetAccountLocation(const zan::string& account);
    zan::string GetDomainLocation(const zan::string& domain);
    DataSet GetClusterWebUserDefaults();
    DataSet GetServerWebUserDefaults();
    DataSet GetClusterAccountDefaults();
    DataSet GetAllAccountsDefaults();
    DataSet GetClusterDomainDefaults();
    DataSet GetDomainDefaults();
    DataSet GetClusterDirectoryIntegration();
    DataSet GetDirectoryIntegration();

    DataSet ListAdminDomains(const zan::string& domain);
    DataSet GetDomainAliases(const zan::string& domain);
    DataSet GetDomainRules(const zan::string& domain);
    DataSet getDomainEffectiveSettings(const zan::string& domain);
    DataSet getDomainSettings(const zan::string& domain);
    DataSet ListDomains();
    zan::string GetForwarder(const zan::string& forwarder);
    DataSet ListForwarders(const zan::string& domain);
    DataSet GetGroup(const zan::string& group);
    DataSet ListGroups(const zan::string& domain);

    DataSet GetEffectiveWebUser(const zan::string& account);
    DataSet GetWebUser(const zan::string& account);
    // "GetAccountInfo ACCOUNT Key key".
    DataSet GetAccountInfo(const zan::string& account, const zan::string& key);
    DataSet GetAccountRights(const zan::string& account);
    DataSet GetAccountRPOP(const zan::string& account);
    DataSet GetAccountRules(const zan::string& account);
    DataSet GetAccountAliases(const zan::string& account);
    DataSet GetAccountSettings(const zan::string& account);
    DataSet ListAccounts(const zan::string& domain);
    zan::string GetTempClientIPs();

    // Sends nothing: the data of the last reply (the inline data after a
    // 201, else the next line received), parsed.
    DataSet ReadDataSet();
    // "WriteLog LEVEL text": puts a line into the server's log. The text is
    // escaped (so a line end cannot break the command), then sent as a
    // data-set string; an empty text throws before sending.
    void WriteLog(int32_t level, const zan::string& text);

protected:
    // The reply kinds of the builders: check (nothing returned), data (the
    // parsed reply data), text (its string value), probe (true for 200/201,
    // an error reply throws nothing).
    void RunCheck(const CommandLine& line);
    DataSet RunData(const CommandLine& line);
    zan::string RunText(const CommandLine& line);
    bool RunProbe(const CommandLine& line);
    // RunData whose answer must satisfy fits (see the filter's commands).
    DataSet RunShaped(const CommandLine& line, bool (*fits)(const DataSet&));

private:
    void Open(const zan::string& host, uint16_t port, const zan::string& user,
              const zan::string& password, int method);
    // Quit, keeping the refused reply's code and text, then throw.
    [[noreturn]] void RefuseLogin(const zan::string& message);

    // Closes the socket and drops what was received but not read.
    void CloseSession();
    // Throws cgp::UnreadableReplyException, closing the session, when bytes
    // were received and not read.
    void CheckInStep();
    // One receive within the reply bound; lineSoFar past kMaxReplyLine fails.
    zan::string ReceiveChunk(size_t lineSoFar);
    // The next line and its length without line end. For a reply, a line
    // whose start shows it is none is kept only as far as it is quoted.
    zan::string ReceiveLine(bool reply, size_t& length);
    // Counts the rest of a line that is only quoted; returns its start.
    zan::string SkipToLineEnd(size_t& length);
    // The unasked line that the session's bytes begin, read on to its end
    // within kUnaskedLinePauseMs, kUnaskedLineWaitMs and the session's
    // bounds: its start, and its length so far. Never throws for the socket.
    zan::string ReadUnaskedLine(size_t& length);
    // Starts the reply bound, when there is one.
    void StartReplyClock();
    // Milliseconds left until the earlier of the reply bound and the
    // deadline (nullopt: no bound); at most 0 once passed.
    std::optional<long long> ReplyTimeLeft() const;

    CLITimeouts m_timeouts;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::chrono::steady_clock::time_point m_replyDeadline;
    uint16_t m_code = 0;
    zan::string m_text;
    zan::string m_inline;
    zan::string m_received;  // bytes received after the last line returned
    size_t m_scanned = 0;    // bytes of m_received known to hold no LF
};

} // namespace cgp
