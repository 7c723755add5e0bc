#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cgp/data/dataset.h"
#include "cgp/wssp/wssp_page.h"
#include "tests/cgp/wssp/zone_scope.h"

namespace {

using cgp::WSSPPage;

std::string Format(uint64_t time, const std::string& picture, bool local = false)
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
        uint64_t time;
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
        // Times are 64-bit: the 32-bit limit is no limit, and a year past
        // what 16 bits hold is still written whole.
        {4294967295u, "^y-^N-^D ^H:^m:^s", "2106-02-07 06:28:15"},
        {4294967296u, "^y-^N-^D ^H:^m:^s", "2106-02-07 06:28:16"},
        {99999999999u, "^Y/^N/^D ^y", "38/11/16 5138"},
        {2199023255552u, "^y-^N-^D ^H:^m:^s ^W", "71654-04-10 01:12:32 Fri"},
        // A year the platform's fields cannot hold: no date.
        {100000000000000000u, "^y", ""},
        {UINT64_MAX, "^y", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format(c.time, c.picture), c.expected) << c.picture << " at " << c.time;
}

TEST(DatePicture, LocalTimeUsesTheHostZone)
{
    // Two hours east of UTC, no daylight saving.
    zan_test::ZoneScope zone("XST-2");
    EXPECT_EQ(Format(kWednesday, "^H:^m ^D", true), "15:05 07");
    EXPECT_EQ(Format(kNovember, "^H:^m ^W ^D ^M", true), "01:30 Wed 04 Nov");
    EXPECT_EQ(Format(kNovember, "^H:^m ^W ^D ^M", false), "23:30 Tue 03 Nov");
}

// Each time is printed at the offset in force on its own date, whatever the
// season of the day the test runs: one of each pair would be an hour off
// with a single offset.
TEST(DatePicture, LocalTimeTakesTheOffsetOfItsDate)
{
    struct Case {
        const char* zone;
        uint64_t time;
        const char* expected;
    };
    const Case cases[] = {
        {zan_test::kNorthZone, 1168900200, "2007-01-15 23:30:00"},  // winter, +1
        {zan_test::kNorthZone, 1183291200, "2007-07-01 14:00:00"},  // summer, +2
        {zan_test::kNorthZone, 1183328000, "2007-07-02 00:13:20"},  // summer, past midnight
        {zan_test::kNorthZone, 1174784399, "2007-03-25 01:59:59"},  // the last second of winter
        {zan_test::kNorthZone, 1174784400, "2007-03-25 03:00:00"},  // the first of summer
        {zan_test::kNorthZone, 1193533199, "2007-10-28 02:59:59"},
        {zan_test::kNorthZone, 1193533200, "2007-10-28 02:00:00"},
        {zan_test::kSouthZone, 1168867800, "2007-01-16 00:30:00"},  // summer, +11
        {zan_test::kSouthZone, 1184506200, "2007-07-15 23:30:00"},  // winter, +10
    };
    for (const Case& c : cases) {
        zan_test::ZoneScope zone(c.zone);
        EXPECT_EQ(Format(c.time, "^y-^N-^D ^H:^m:^s", true), c.expected) << c.zone << " at " << c.time;
    }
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
