#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cgp/data/dataset.h"
#include "cgp/wssp/wssp_page.h"

namespace {

using cgp::WSSPPage;

std::string Format(uint32_t time, const std::string& picture, bool local = false)
{
    return WSSPPage::FormatDate(time, picture, local, WSSPPage::MonthNames(),
                                WSSPPage::WeekdayNames(), WSSPPage::DayPeriodNames());
}

constexpr uint32_t kWednesday = 983970309;  // 2001-03-07 13:05:09 UTC
constexpr uint32_t kMidnight = 983923200;   // 2001-03-07 00:00:00 UTC
constexpr uint32_t kNoon = 983966400;       // 2001-03-07 12:00:00 UTC
constexpr uint32_t kNovember = 1793748600;  // 2026-11-03 23:30:00 UTC, a Tuesday

TEST(DatePicture, TokensInUtc)
{
    struct Case {
        uint32_t time;
        const char* picture;
        const char* expected;
    };
    const Case cases[] = {
        {0, "^Y/^N/^D", "70/01/01"},
        {0, "^y-^n-^d", "1970-1-1"},
        {0, "^h:^m:^s ^t ^W", "12:00:00 AM Thu"},
        {kWednesday, "^h:^m:^s ^W ^D-^M-^Y", "1:05:09 Wed 07-Mar-01"},
        {kWednesday, "^t ^H", "PM 13"},
        {kMidnight, "^h ^t ^H", "12 AM 00"},
        {kNoon, "^h ^t", "12 PM"},
        {kNovember, "^W ^d ^M ^y ^H:^m", "Tue 3 Nov 2026 23:30"},
        // Every occurrence is replaced; what is not a token stays.
        {kWednesday, "^D.^D", "07.07"},
        {kWednesday, "^x ^^D ^", "^x ^07 ^"},
        {kWednesday, "no tokens", "no tokens"},
        {kWednesday, "", ""},
        // A name put in is never read again as the start of a token.
        {kNovember, "^^M", "^Nov"},
        // The last second a 32-bit time can hold.
        {4294967295u, "^y-^N-^D ^H:^m:^s", "2106-02-07 06:28:15"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format(c.time, c.picture), c.expected) << c.picture << " at " << c.time;
}

TEST(DatePicture, LocalTimeUsesTheHostZone)
{
    // Two hours east of UTC, no daylight saving.
    ::setenv("TZ", "XST-2", 1);
    ::tzset();
    EXPECT_EQ(Format(kWednesday, "^H:^m ^D", true), "15:05 07");
    EXPECT_EQ(Format(kNovember, "^H:^m ^W ^D ^M", true), "01:30 Wed 04 Nov");
    EXPECT_EQ(Format(kNovember, "^H:^m ^W ^D ^M", false), "23:30 Tue 03 Nov");
}

TEST(DatePicture, NameTables)
{
    WSSPPage::InitDateNames();
    ASSERT_EQ(WSSPPage::MonthNames().size(), 12u);
    ASSERT_EQ(WSSPPage::WeekdayNames().size(), 7u);
    ASSERT_EQ(WSSPPage::DayPeriodNames().size(), 2u);
    EXPECT_EQ(WSSPPage::MonthNames()[11]->value, "Dec");
    EXPECT_EQ(WSSPPage::WeekdayNames()[0]->value, "Sun");
    EXPECT_EQ(WSSPPage::DayPeriodNames()[1]->value, "PM");

    // Tables of the caller's; a name missing from them is left empty.
    const std::vector<cgp::DataSet> months(12, cgp::DataSet("m"));
    EXPECT_EQ(WSSPPage::FormatDate(kWednesday, "^M ^W ^t", false, months, {}, {}), "m  ");
}

} // namespace
