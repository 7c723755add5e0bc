/*
 * Checks zan::Exception and its derived classes: the default, code-only and message-with-code
 * constructors store a message (empty by default) and a code (0 by default), what() returns the
 * same text as Message(), and copies keep both. A table throws each class through nested handlers
 * to show whether ProtocolException or only SocketException catches it, and that a default-built
 * instance carries its class name as message.
 */
#include "foundation/exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(Exception, Constructors)
{
    const zan::Exception empty;
    EXPECT_EQ(empty.Message(), "");
    EXPECT_STREQ(empty.what(), "");
    EXPECT_EQ(empty.Code(), 0);

    const zan::Exception coded(42);
    EXPECT_EQ(coded.Message(), "");
    EXPECT_EQ(coded.Code(), 42);

    const zan::Exception full("Invalid Dataset Type", 7);
    EXPECT_EQ(full.Message(), "Invalid Dataset Type");
    EXPECT_STREQ(full.what(), "Invalid Dataset Type");
    EXPECT_EQ(full.Code(), 7);
}

TEST(Exception, CopyKeepsMessageAndCode)
{
    // The copy must carry message and code, not just the type.
    const zan::SocketException original("Invalid IP Address", 3);
    const zan::SocketException copy = original;
    EXPECT_EQ(copy.Message(), "Invalid IP Address");
    EXPECT_EQ(copy.Code(), 3);
}

// Which of the three handlers catches each class, and the default message.
TEST(Exception, CaughtThroughEachBase)
{
    // is_protocol names the handler that must catch first; message is the expected default or
    // given text.
    struct Case {
        std::function<void()> thrower;
        const char* message;
        bool is_protocol;
    } cases[] = {
        {[] { throw zan::SocketException(); }, "SocketException", false},
        {[] { throw zan::ProtocolException(); }, "ProtocolException", true},
        {[] { throw zan::InvalidLoginException(); }, "InvalidLoginException", true},
        {[] { throw zan::InvalidServerResponseException(); }, "InvalidServerResponseException", true},
        {[] { throw zan::InvalidServerPromptException(); }, "InvalidServerPromptException", true},
        {[] { throw zan::UnableToConnectException(); }, "UnableToConnectException", false},
        {[] { throw zan::ConnectionResetException(); }, "ConnectionResetException", false},
        {[] { throw zan::UnableToResolveAddressException(); }, "UnableToResolveAddressException", false},
        {[] { throw zan::InvalidSSLCertificateOrKeyException(); }, "InvalidSSLCertificateOrKeyException", false},
        {[] { throw zan::PortAlreadyUsedException(); }, "PortAlreadyUsedException", false},
        {[] { throw zan::ProtocolException("invalid or missing argument", 0); }, "invalid or missing argument", true},
    };
    for (const auto& c : cases) {
        std::string caught_by;
        // The inner handler takes ProtocolException and rethrows, so the outer SocketException
        // handler must see every case; caught_by keeps "protocol" when the inner one ran, which
        // requires ProtocolException classes to also be SocketExceptions.
        try {
            try {
                c.thrower();
            } catch (const zan::ProtocolException& e) {
                caught_by = "protocol";
                EXPECT_EQ(e.Message(), c.message);
                throw;
            }
        } catch (const zan::SocketException& e) {
            if (caught_by.empty())
                caught_by = "socket";
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_STREQ(e.what(), c.message);
            // Every case is built without a code or with 0, so the code must read 0.
            EXPECT_EQ(e.Code(), 0);
        }
        EXPECT_EQ(caught_by, c.is_protocol ? "protocol" : "socket") << c.message;
    }

    // ConnectionResetException must be catchable as std::exception, and the base Exception as
    // itself.
    EXPECT_THROW(throw zan::ConnectionResetException(), std::exception);
    EXPECT_THROW(throw zan::Exception("unhandled exception request", 0), zan::Exception);
}

} // namespace
