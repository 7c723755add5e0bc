// Tables of CLI command calls run against the simulated server. Each row is
// one call on a fresh session, the exact line it must send (or none, when an
// argument check must refuse it), the reply the server gives and what the
// call must return or throw.
#pragma once

#include "cgp/cli/cli.h"
#include "sim/cli_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace cli_test {

// The usual success replies and what each result kind makes of them.
constexpr const char* kCheckReply = "200 OK\r\n";
constexpr const char* kDataReply = "201 {k = \"v w\";}\r\n";
constexpr const char* kData = "{k = \"v w\";}";
constexpr const char* kTextReply = "201 \"t x\"\r\n";
constexpr const char* kText = "t x";

// A call of one command, its result printed: "" for a command without
// result, compact data-set text for data ("(null)" for a null value), the
// text itself, "true"/"false".
struct Call {
    template <class F>
    Call(F f)  // NOLINT: rows list bare lambdas
    {
        using R = std::invoke_result_t<F, cgp::CLI&>;
        if constexpr (std::is_void_v<R>) {
            run = [f](cgp::CLI& c) { f(c); return std::string(); };
            reply = kCheckReply;
            result = "";
        } else if constexpr (std::is_same_v<R, bool>) {
            run = [f](cgp::CLI& c) { return std::string(f(c) ? "true" : "false"); };
            reply = kCheckReply;
            result = "true";
        } else if constexpr (std::is_same_v<R, cgp::DataSet>) {
            run = [f](cgp::CLI& c) {
                cgp::DataSet value = f(c);
                return value.null() || value->type == 0 ? std::string("(null)") : cgp::CLI::PrintDataSet(value);
            };
            reply = kDataReply;
            result = kData;
        } else {
            run = [f](cgp::CLI& c) { return std::string(f(c)); };
            reply = kTextReply;
            result = kText;
        }
    }

    std::function<std::string(cgp::CLI&)> run;
    const char* reply;
    const char* result;
};

struct Row {
    Call call;
    const char* line;               // nullptr: refused by an argument check
    const char* reply = nullptr;    // nullptr: the usual success reply
    const char* result = nullptr;   // nullptr: the usual result of that reply
    int error = 0;                  // the cgp::CLIException code expected
};

// What one call did on its session.
struct Outcome {
    std::string sent;      // the lines between the login and the closing "Quit"
    std::string result;
    int code = 0;          // of a cgp::CLIException
    bool refused = false;  // "invalid or missing argument", code 0
    std::string other;     // any other exception's message
};

inline const std::string kLogin = "user postmaster\r\npass secret\r\ninline\r\n";

// Runs the call on a new logged-in session to a server built from config.
inline Outcome Exchange(sim::CLIServerConfig config, const std::function<std::string(cgp::CLI&)>& call)
{
    config.accounts["postmaster"] = {"secret", "{}"};
    sim::CLIServer server(config);
    Outcome outcome;
    {
        // A call that waits for data the server never sends fails instead
        // of hanging the test.
        cgp::CLI cli("127.0.0.1", server.Port(), "postmaster", "secret", 0, {.replyMs = 10000});
        try {
            outcome.result = call(cli);
        } catch (const cgp::CLIException& e) {
            outcome.code = e.Code();
        } catch (const zan::Exception& e) {
            if (e.Message() == cgp::CLI::InvalidArgument && e.Code() == 0)
                outcome.refused = true;
            else
                outcome.other = e.Message();
        }
    }
    std::string received = server.Received().at(0);
    const std::string quit = "Quit\r\n";
    if (received.starts_with(kLogin) && received.ends_with(quit))
        outcome.sent = received.substr(kLogin.size(), received.size() - kLogin.size() - quit.size());
    else
        outcome.sent = "(session broken) " + received;
    return outcome;
}

inline void RunTable(const std::vector<Row>& rows)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + (row.line ? row.line : "(refused)"));
        sim::CLIServerConfig config;
        config.default_reply = row.reply ? row.reply : row.call.reply;
        Outcome outcome = Exchange(config, row.call.run);

        EXPECT_EQ(outcome.other, "");
        if (!row.line) {
            EXPECT_TRUE(outcome.refused);
            EXPECT_EQ(outcome.sent, "");
            continue;
        }
        EXPECT_FALSE(outcome.refused);
        EXPECT_EQ(outcome.sent, std::string(row.line) + "\r\n");
        EXPECT_EQ(outcome.code, row.error);
        if (!row.error) {
            EXPECT_EQ(outcome.result, row.result ? row.result : row.call.result);
        }
    }
}

// Small argument values: a one-entry dictionary and a two-item array.
inline cgp::DataSet Dict()
{
    cgp::DataSet value(3);
    value->map["k"] = cgp::DataSet("v w");
    return value;
}

inline cgp::DataSet Arr()
{
    cgp::DataSet value(2);
    value->items.push_back(cgp::DataSet("a"));
    value->items.push_back(cgp::DataSet("b c"));
    return value;
}

} // namespace cli_test
