/*
 * Checks how Router::SplitAddress splits an address into lower-cased user and domain: at the first
 * "@", else at "%", with the default domain filling in a missing one. It also checks that
 * cgp::EMail prints such a pair as user@domain. The default domain is process-wide state, so the
 * fixture resets it after each test.
 */
#include "cgp/data/router.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cgp/data/email.h"

namespace {

using cgp::Router;

// Restores the empty default domain that the process starts with.
class SplitAddress : public ::testing::Test {
protected:
    // Without this, a later test would see "joe" gain the domain a test set.
    void TearDown() override { Router::SetDefaultDomain(""); }
};

TEST_F(SplitAddress, Table)
{
    const struct {
        const char* address;
        const char* user;
        const char* domain;
    } cases[] = {
        {"Joe%Dom", "joe", "dom"},
        {"a@b@c", "a", "b@c"},
        {"", "", ""},
        {"joe", "joe", ""},        // no router table loaded: no default domain
        {"a%b@C", "a%b", "c"},     // "@" wins over an earlier "%"
        {"joe@", "joe", ""},
        {"@dom", "", "dom"},
        {"J\xD7" "E@X", "j\xD0" "e", "x"},  // the system's lower-case table
    };
    // In "a%b@C" the "%" stays in the user and the domain is lowered to "c".
    for (const auto& c : cases) {
        const Router::Address pair = Router::SplitAddress(c.address);
        EXPECT_EQ(pair.first, c.user) << c.address;
        EXPECT_EQ(pair.second, c.domain) << c.address;
    }
}

TEST_F(SplitAddress, DefaultDomainIsLowerCased)
{
    Router::SetDefaultDomain("Main.Example");
    EXPECT_EQ(Router::SplitAddress("Joe"), Router::Address("joe", "main.example"));
    // An empty address gets no default domain, even when one is set.
    EXPECT_EQ(Router::SplitAddress(""), Router::Address("", ""));
    EXPECT_EQ(Router::SplitAddress("joe@x"), Router::Address("joe", "x"));
    // The default domain is kept as given; only split results are lowered.
    EXPECT_EQ(Router::DefaultDomain(), "Main.Example");
}

TEST(EMail, PrintsUserAtDomain)
{
    const Router::Address pair = Router::SplitAddress("Joe@Dom");
    // The pair is already lower-cased, so the printed form is "joe@dom", not "Joe@Dom".
    const cgp::EMail email(pair.first, pair.second);
    EXPECT_EQ(email.ToString(), "joe@dom");
    std::ostringstream out;
    out << "<" << email << ">";
    EXPECT_EQ(out.str(), "<joe@dom>");
}

} // namespace
