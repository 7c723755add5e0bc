// Every expectation here is zone-independent: CTest runs this suite both in
// UTC and in a zone two hours east with daylight saving all year.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "foundation/datetime.h"

namespace {

// Takes the calendar year and a month counted from 1, and turns them into std::tm's years since
// 1900 and month from 0. Every other field, the daylight-saving flag included, is zero.
std::tm Fields(int year, int month, int day, int hour, int minute, int second)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return fields;
}

// Weekday, date and time in one picture, so a single comparison checks every field of a result.
const char* const Stamp = "w YYYY-MM-DD hh:mm:ss";

// Zone-specific checks run only when TZ names that zone; under any other zone they are skipped
// rather than failing.
bool RunningInZone(const char* prefix)
{
    const char* zone = std::getenv("TZ");
    return zone != nullptr && std::string(zone).starts_with(prefix);
}

// Wednesday 2007-12-05 09:03:07 UTC.
const zan::datetime Wednesday(Fields(2007, 12, 5, 9, 3, 7), 0);

TEST(DateTimeFormat, Pictures)
{
    const struct {
        const char* picture;
        const char* expected;
    } cases[] = {
        {"YYYY-MM-DD hh:mm:ss", "2007-12-05 09:03:07"},
        {"D.M.YY h:m:s", "5.12.07 9:3:7"},
        {"w, DD MMM YYYY hh:mm:ss", "Wed, 05 Dec 2007 09:03:07"},
        {"ww, MMMM", "Wednesday, December"},
        {"hhmm", "0903"},
        {".YYYYMMDD-hhmmss", ".20071205-090307"},
        {"YYY", "07\x01"},
        // Field letters are fields even inside words.
        {"Date: D", "5ate: 5"},
        {"sunny", "7unny"},
        {"no fields here!", "no field7 9ere!"},
        {"abc, 123 -+:", "abc, 123 -+:"},
        {"", ""},
    };
    // Letters are read as fields even inside ordinary words: in "sunny" the s is the second, 7,
    // and in "no fields here!" s gives 7 and h gives 9.
    for (const auto& c : cases)
        EXPECT_EQ(Wednesday.Format(c.picture), c.expected) << c.picture;

    std::ostringstream out;
    // FormatTo returns the stream it wrote to, so more output can follow in the same expression.
    Wednesday.FormatTo("DD/MM", out) << "|";
    EXPECT_EQ(out.str(), "05/12|");
}

TEST(DateTimeFormat, LongAndShortNames)
{
    const struct {
        std::tm fields;
        const char* picture;
        const char* expected;
    } cases[] = {
        {Fields(2007, 12, 9, 0, 0, 0), "ww w", "Sunday Sun"},
        {Fields(2007, 12, 10, 0, 0, 0), "ww w", "Monday Mon"},
        {Fields(2007, 12, 15, 0, 0, 0), "ww w", "Saturday Sat"},
        {Fields(2007, 5, 1, 0, 0, 0), "MMMM MMM", "May May"},
        {Fields(2007, 9, 1, 0, 0, 0), "MMMM MMM", "September Sep"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zan::datetime(c.fields, 0).Format(c.picture), c.expected) << c.expected;
}

TEST(DateTimeFormat, Rfc822IsAlwaysUtc)
{
    // Always written in GMT, with the day unpadded ("5 Dec") where the picture DD would give 05.
    EXPECT_EQ(Wednesday.FormatRFC822(), "Wed, 5 Dec 2007 09:03:07 GMT");
    // The same instant seen from an hour east.
    EXPECT_EQ(zan::datetime(Fields(2007, 12, 5, 10, 3, 7), 3600).FormatRFC822(), "Wed, 5 Dec 2007 09:03:07 GMT");
    // Local midnight of New Year's Day is still the old year in UTC.
    EXPECT_EQ(zan::datetime(Fields(2008, 1, 1, 0, 30, 0), 3600).FormatRFC822(), "Mon, 31 Dec 2007 23:30:00 GMT");
}

TEST(DateTimeFormat, FormatNumber)
{
    const struct {
        uint16_t value;
        unsigned width;
        const char* expected;
    } cases[] = {
        {5, 2, "05"}, {2007, 2, "2007"}, {0, 1, "0"}, {0, 0, "0"}, {7, 4, "0007"}, {65535, 3, "65535"},
    };
    // Width is a minimum filled with zeros: 7 at width 4 is "0007". 2007 at width 2 and 65535 at
    // width 3 keep all their digits, and 0 at width 0 still gives "0".
    for (const auto& c : cases)
        EXPECT_EQ(zan::datetime::FormatNumber(c.value, c.width), c.expected);
}

TEST(DateTimeNames, LookupsAndNames)
{
    // Indices 0 to 6 give short day names and 7 to 13 long ones, and months run 0 to 11 short and
    // 12 to 23 long. Any index past those gives an empty string.
    EXPECT_EQ(zan::datetime::WeekDayName(0), "Sun");
    EXPECT_EQ(zan::datetime::WeekDayName(7), "Sunday");
    EXPECT_EQ(zan::datetime::WeekDayName(13), "Saturday");
    EXPECT_EQ(zan::datetime::WeekDayName(14), "");
    EXPECT_EQ(zan::datetime::MonthName(0), "Jan");
    EXPECT_EQ(zan::datetime::MonthName(23), "December");
    EXPECT_EQ(zan::datetime::MonthName(24), "");
    EXPECT_EQ(zan::datetime::MonthName(255), "");

    const struct {
        const char* name;
        uint8_t weekday;
        uint8_t month;
    } cases[] = {
        {"FRIDAY", 5, 255}, {"fri", 5, 255}, {"Sunday", 0, 255}, {"sun", 0, 255},
        {"Sept", 255, 255}, {"may", 255, 4}, {"SEPTEMBER", 255, 8}, {"dec", 255, 11},
        {"", 255, 255}, {"Mondays", 255, 255},
    };
    for (const auto& c : cases) {
        // Lookups ignore case and take only a full or three-letter name, so "Sept" and "Mondays"
        // fail; 255 marks no match, and a day name never matches a month.
        EXPECT_EQ(zan::datetime::WeekDayIndex(c.name), c.weekday) << c.name;
        EXPECT_EQ(zan::datetime::MonthIndex(c.name), c.month) << c.name;
    }
}

TEST(DateTimeParse, Zones)
{
    const struct {
        const char* zone;
        int offset;
    } cases[] = {
        {"+0530", 5 * 3600 + 30 * 60}, {"-0800", -28800}, {"+0100", 3600}, {"-0030", -1800},
        {"+0000", 0}, {"pst", -28800}, {"PDT", -25200}, {"est", -18000}, {"EDT", -14400},
        {"GMT", 0}, {"UT", 0}, {"+", 0}, {"-", 0}, {"", 0}, {"+abc", 0}, {"XYZ", 0},
    };
    // A sign with four digits gives hours and minutes, so "-0030" is -1800 seconds. Known names
    // give their offsets, and anything else, a bare sign or empty text included, gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(zan::datetime::ParseZone(c.zone), c.offset) << c.zone;
}

TEST(DateTimeParse, MailDates)
{
    const struct {
        const char* text;
        const char* expected; // Stamp of the result in UTC; nullptr when invalid
    } cases[] = {
        {"Wed, 12 Dec 2007 10:00:00 +0100", "Wed 2007-12-12 09:00:00"},
        {"12 Dec 2007 10:00 EST", "Wed 2007-12-12 15:00:00"},
        {"Monday, 10 Dec 2007 10:00:00 +0000", "Mon 2007-12-10 10:00:00"},
        {"Sunday, 9 Dec 2007 10:00:00 +0000", "Sun 2007-12-09 10:00:00"},
        {"  Tue,1 Jan 2008 00:30:00 +0100", "Mon 2007-12-31 23:30:00"},
        {"Wed, 12 Dec 07 10:00:00 +0000", "Thu 1907-12-12 10:00:00"},
        {"Fri, 1 Jan 2100 00:00:00 GMT", "Fri 2100-01-01 00:00:00"},
        {"Wed, 12 Dec 2007", nullptr},
        {"Wed, 12 Foo 2007 10:00:00 +0000", nullptr},
        {"Wed, 12 Dec 2301 10:00:00 +0000", nullptr},
        {"Xyz, 12 Dec 2007 10:00:00 +0000", nullptr},
        {"Wed, 12 Dec 2007 10 +0000", nullptr},
        {"Wed 12 Dec 10:00 +0000", nullptr},
        {"", nullptr},
    };
    // Results come back in UTC (offset 0) whatever zone the text gives, so "10:00:00 +0100" reads
    // as 09:00:00. A two-digit year becomes 19xx, and the 1907 case shows that the weekday name is
    // not checked against the date.
    for (const auto& c : cases) {
        const zan::datetime value = zan::datetime::Parse(c.text);
        if (c.expected == nullptr) {
            EXPECT_FALSE(value.IsValid()) << c.text;
            continue;
        }
        ASSERT_TRUE(value.IsValid()) << c.text;
        EXPECT_EQ(value.Offset(), 0) << c.text;
        EXPECT_EQ(value.Format(Stamp), c.expected) << c.text;
    }
    // 1197450000 is the 10:00 UTC instant used below (1197453600) less the 3600 seconds that +0100
    // runs ahead.
    EXPECT_EQ(zan::datetime::Parse("Wed, 12 Dec 2007 10:00:00 +0100").ToTime(), 1197450000);
    EXPECT_EQ(zan::datetime::Parse("Fri, 1 Jan 2100 00:00:00 +0000").ToTime(), 4102444800);
}

TEST(DateTimeValue, DefaultIsInvalidAndZero)
{
    // A default value is invalid, with every field zero; the year reads 1900 because tm years
    // count from there.
    const zan::datetime value;
    EXPECT_FALSE(value.IsValid());
    EXPECT_EQ(value.Offset(), 0);
    EXPECT_EQ(value.Year(), 1900);
    EXPECT_EQ(value.Month(), 0);
    EXPECT_EQ(value.Day(), 0);
    EXPECT_EQ(value.Hour(), 0);
    EXPECT_EQ(value.Minute(), 0);
    EXPECT_EQ(value.Second(), 0);
}

TEST(DateTimeValue, FieldsAreNormalisedWithoutTheHostZone)
{
    // 32 December is New Year's Day, a Tuesday, day 0 of the year.
    const zan::datetime value(Fields(2007, 12, 32, 10, 0, 0), 0);
    // Day 32 of December rolls over to 2008-01-01, and YearDay counts from 0.
    ASSERT_TRUE(value.IsValid());
    EXPECT_EQ(value.Format(Stamp), "Tue 2008-01-01 10:00:00");
    EXPECT_EQ(value.YearDay(), 0);

    // Summer fields at +2 hours: no daylight-saving hour may creep in.
    const zan::datetime summer(Fields(2007, 7, 1, 12, 0, 0), 7200);
    // 12:00 at +7200 is 10:00 UTC, 1183284000, which is 7200 below the 12:00 UTC instant
    // 1183291200 used further down.
    EXPECT_EQ(summer.ToTime(), 1183284000);
    EXPECT_EQ(summer.Format("hh:mm"), "12:00");
    EXPECT_EQ(zan::datetime(Fields(2007, 12, 12, 10, 0, 0), 0).ToTime(), 1197453600);
    // At -18000, five hours west, 10:00 local is 15:00 UTC: 18000 seconds later than the same
    // fields at offset 0.
    EXPECT_EQ(zan::datetime(Fields(2007, 12, 12, 10, 0, 0), -18000).ToTime(), 1197453600 + 18000);
}

TEST(DateTimeValue, SetOffsetKeepsTheInstant)
{
    const time_t instants[] = {
        0, 1197453600, 1183284000, -86400,
        2147483647, 2147483648, 4102444800, // around and past the 32-bit end in 2038
    };
    const int offsets[] = {0, 3600, 7200, -28800, 19800, 14 * 3600, -12 * 3600};
    for (time_t instant : instants) {
        const zan::datetime utc(instant);
        ASSERT_TRUE(utc.IsValid());
        for (int offset : offsets) {
            zan::datetime moved = utc;
            moved.SetOffset(offset);
            EXPECT_EQ(moved.Offset(), offset);
            EXPECT_EQ(moved.ToTime(), instant) << instant << " at " << offset;
            // The fields are those of UTC shifted by the offset.
            EXPECT_EQ(moved.Format(Stamp), zan::datetime(instant + offset).Format(Stamp));
            moved.SetOffset(0);
            EXPECT_EQ(moved.Format(Stamp), utc.Format(Stamp));
        }
    }
    // One second past 2147483647, the largest 32-bit signed value, gives 2038-01-19 03:14:08.
    EXPECT_EQ(zan::datetime(time_t{2147483648}).Format(Stamp), "Tue 2038-01-19 03:14:08");
    EXPECT_EQ(zan::datetime(time_t{4102444800}).Format(Stamp), "Fri 2100-01-01 00:00:00");
}

TEST(DateTimeClock, LocalOffsetIncludesDaylightSaving)
{
    const time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    // timegm reads the local fields back as if they were UTC; subtracting now leaves the local
    // offset, daylight saving included. At two hours east the fields read 7200 seconds ahead.
    const int expected = static_cast<int>(timegm(&local) - now);
    EXPECT_EQ(zan::datetime::LocalOffset(), expected);
    // In this zone only New Year can bring the one-hour standard offset, so the exact 7200 check
    // skips 31 December and 1 January by UTC date.
    if (RunningInZone("XST")) {
        // Daylight saving all year but for the hour around New Year.
        EXPECT_TRUE(zan::datetime::LocalOffset() == 7200 || zan::datetime::LocalOffset() == 3600);
        const std::tm utc = zan::datetime(now).ToTm();
        if (!(utc.tm_mon == 11 && utc.tm_mday == 31) && !(utc.tm_mon == 0 && utc.tm_mday == 1)) {
            EXPECT_EQ(zan::datetime::LocalOffset(), 7200);
        }
    }
    if (RunningInZone("UTC")) {
        EXPECT_EQ(zan::datetime::LocalOffset(), 0);
    }
}

// The offset in force at a given instant, not at this moment: the one
// standard-time hour of the XST zone at New Year, summer time around it.
TEST(DateTimeClock, LocalOffsetAtAnInstant)
{
    // new_year is half an hour before 2008 in UTC; after_new_year, 1800 seconds later, is midnight
    // itself.
    const time_t summer = 1183291200;  // 2007-07-01 12:00:00 UTC
    const time_t new_year = 1199143800;  // 2007-12-31 23:30:00 UTC
    const time_t after_new_year = 1199145600;
    if (RunningInZone("XST")) {
        // At 23:30 UTC the zone is in its standard hour, and by 00:00 UTC summer time has
        // returned.
        EXPECT_EQ(zan::datetime::LocalOffset(summer), 7200);
        EXPECT_EQ(zan::datetime::LocalOffset(new_year), 3600);
        EXPECT_EQ(zan::datetime::LocalOffset(after_new_year), 7200);
    }
    if (RunningInZone("UTC")) {
        EXPECT_EQ(zan::datetime::LocalOffset(summer), 0);
        EXPECT_EQ(zan::datetime::LocalOffset(new_year), 0);
    }
}

TEST(DateTimeClock, NowInUtcAndLocally)
{
    const zan::datetime utc = zan::datetime::Now(false);
    const zan::datetime local = zan::datetime::Now(true);
    ASSERT_TRUE(utc.IsValid());
    ASSERT_TRUE(local.IsValid());
    EXPECT_EQ(utc.Offset(), 0);
    // Five seconds of leeway covers the time between the two Now calls and std::time.
    EXPECT_LE(std::llabs(static_cast<long long>(utc.ToTime() - std::time(nullptr))), 5);
    EXPECT_LE(std::llabs(static_cast<long long>(local.ToTime() - utc.ToTime())), 5);

    // The local fields are what the host shows for that instant.
    const time_t instant = local.ToTime();
    std::tm expected{};
    ASSERT_NE(localtime_r(&instant, &expected), nullptr);
    // tm_gmtoff is the host's offset for that very instant, so Now(true) has to carry the offset
    // in force then.
    EXPECT_EQ(local.Offset(), expected.tm_gmtoff);
    EXPECT_EQ(local.Hour(), expected.tm_hour);
    EXPECT_EQ(local.Day(), expected.tm_mday);
    EXPECT_EQ(local.Minute(), expected.tm_min);
}

TEST(DateTimeClock, DateHeaderOffset)
{
    // How the Date header writes a zone: sign, then the offset as hhmm.
    const struct {
        int offset;
        const char* expected;
    } cases[] = {{3600, "+0100"}, {7200, "+0200"}, {-18000, "-0500"}, {19800, "+0530"}, {0, "+0000"}};
    for (const auto& c : cases) {
        const std::string sign = c.offset < 0 ? "-" : "+";
        // A time_t of |offset| seconds, formatted in UTC, gives the offset as hours and minutes:
        // 19800 seconds is 05:30, written "+0530".
        EXPECT_EQ(sign + zan::datetime(time_t{std::abs(c.offset)}).Format("hhmm"), c.expected);
    }
}

} // namespace
