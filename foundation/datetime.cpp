/*
 * Converts between calendar fields, seconds since 1970 and mail-style date text. A datetime keeps
 * the wall-clock fields at its UTC offset together with that offset. Each conversion runs the
 * fields through timegm as if they were UTC, then subtracts or adds the offset, and marks the
 * value invalid when the result leaves time_t. Name lookups and the zone table come from tables
 * built on first use.
 */
#include "foundation/datetime.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace zan {

namespace {

// Full names follow the short ones, so index i and i+7 (or i+12) name the same day or month; the
// lookups map both spellings, lower-cased, to the short index.
struct NameTables {
    std::vector<string> weekdays;
    std::vector<string> months;
    string_map<uint8_t> weekdayLookup;
    string_map<uint8_t> monthLookup;
    std::vector<std::pair<string, int>> zones;

    NameTables()
    {
        // Other parts of the system draw on rand() and count on it being
        // seeded once the date tables exist.
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        weekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
                    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
        months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
                  "January", "February", "March", "April", "May", "June", "July", "August",
                  "September", "October", "November", "December"};
        zones = {{"PST", -8 * 3600}, {"PDT", -7 * 3600}, {"MST", -7 * 3600}, {"MDT", -6 * 3600},
                 {"CST", -6 * 3600}, {"CDT", -5 * 3600}, {"EST", -5 * 3600}, {"EDT", -4 * 3600}};
        for (size_t i = 0; i < weekdays.size(); ++i)
            weekdayLookup.emplace(weekdays[i].ToLower(), static_cast<uint8_t>(i % 7));
        for (size_t i = 0; i < months.size(); ++i)
            monthLookup.emplace(months[i].ToLower(), static_cast<uint8_t>(i % 12));
    }
};

// Built on first use and never destroyed: other statics may format dates
// while the process exits.
const NameTables& Tables()
{
    // A function-local static is initialised once, even when several threads reach it together.
    static const NameTables* tables = new NameTables;
    return *tables;
}

// The number at the start of text; 0 when there is none or it overflows T.
template <class T>
T LeadingNumber(std::string_view text)
{
    T value{};
    // from_chars stops at the first non-digit, so "12th" gives 12, but it takes no leading blank
    // or '+'.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc())
        return T{};
    return value;
}

int ClampToInt(unsigned value)
{
    return static_cast<int>(std::min<unsigned>(value, INT_MAX));
}

// Seconds since 1970 of fields read as UTC, normalising nothing in the
// caller's copy; false when they lie outside time_t.
bool FieldsToTime(std::tm fields, time_t& time)
{
    fields.tm_isdst = 0;
    fields.tm_wday = -1; // timegm answers -1 also for a real instant; this tells the two apart
    const time_t result = timegm(&fields);
    if (fields.tm_wday == -1)
        return false;
    time = result;
    return true;
}

// UTC fields of time, labelled as being at offset.
bool TimeToFields(time_t time, int offset, std::tm& fields)
{
    std::tm result{};
    if (gmtime_r(&time, &result) == nullptr)
        return false;
    result.tm_gmtoff = offset;
    if (offset != 0)
        result.tm_zone = ""; // the platform's name would be "GMT", which these fields are not
    fields = result;
    return true;
}

} // namespace

datetime::datetime() = default;

datetime::datetime(const std::tm& fields, int offset)
    : fields_(fields), offset_(offset)
{
    time_t time = 0;
    // The result is normalised and given its weekday: a 32 January becomes 1 February.
    valid_ = FieldsToTime(fields, time) && TimeToFields(time, offset, fields_);
}

datetime::datetime(time_t time)
{
    valid_ = TimeToFields(time, 0, fields_);
}

datetime datetime::Now(bool local)
{
    const time_t now = std::time(nullptr);
    if (!local)
        return datetime(now);
    datetime value;
    // tm_gmtoff holds the zone's offset in force at that moment, daylight saving included; if
    // localtime_r fails, UTC is used.
    if (localtime_r(&now, &value.fields_) == nullptr)
        return datetime(now);
    value.offset_ = static_cast<int>(value.fields_.tm_gmtoff);
    value.valid_ = true;
    return value;
}

int datetime::LocalOffset()
{
    return LocalOffset(std::time(nullptr));
}

int datetime::LocalOffset(time_t at)
{
    std::tm local{};
    if (localtime_r(&at, &local) == nullptr)
        return 0;
    return static_cast<int>(local.tm_gmtoff);
}

void datetime::SetOffset(int offset)
{
    time_t time = 0;
    // Removing the old offset gives UTC and adding the new one gives the new wall clock: 10:00 at
    // +3600 becomes 09:00 at offset 0.
    if (FieldsToTime(fields_, time) && TimeToFields(time - offset_ + offset, offset, fields_))
        offset_ = offset;
    else
        valid_ = false;
}

time_t datetime::ToTime() const
{
    time_t time = 0;
    if (!FieldsToTime(fields_, time))
        return -1;
    return time - offset_;
}

void datetime::InitTables()
{
    Tables();
}

uint8_t datetime::WeekDayIndex(const zan::string& name)
{
    const auto& lookup = Tables().weekdayLookup;
    auto it = lookup.find(name.ToLower());
    return it == lookup.end() ? 255 : it->second;
}

uint8_t datetime::MonthIndex(const zan::string& name)
{
    const auto& lookup = Tables().monthLookup;
    auto it = lookup.find(name.ToLower());
    return it == lookup.end() ? 255 : it->second;
}

zan::string datetime::WeekDayName(uint8_t index)
{
    const auto& names = Tables().weekdays;
    // Indexes 0-6 give short names and 7-13 full ones (0-11 and 12-23 for months); higher indexes
    // give empty text.
    return index < names.size() ? names[index] : zan::string();
}

zan::string datetime::MonthName(uint8_t index)
{
    const auto& names = Tables().months;
    return index < names.size() ? names[index] : zan::string();
}

int datetime::ParseZone(const zan::string& zone)
{
    for (const auto& [name, offset] : Tables().zones)
        if (name.iequals(zone))
            return offset;
    // A zone name that is not in the table and has no sign counts as UTC.
    if (zone.empty() || (zone[0] != '+' && zone[0] != '-'))
        return 0;
    // hhmm, kept to 16 bits as mail dates have always been read here.
    int hhmm = static_cast<int16_t>(LeadingNumber<long>(std::string_view(zone).substr(1)));
    if (zone[0] == '-')
        hhmm = -hhmm;
    // "-0530" gives -530, then -5*3600 + -30*60 = -19800, since integer division and % keep the
    // sign.
    return (hhmm / 100) * 3600 + (hhmm % 100) * 60;
}

datetime datetime::Parse(const zan::string& text)
{
    const std::vector<string> pieces = text.split(" ,");
    if (pieces.size() < 5)
        return datetime();
    size_t d = 0;
    // When the first piece has no leading nonzero number, it must be a weekday name, and a sixth
    // piece is needed because every later field moves one place right.
    if (LeadingNumber<long>(pieces[0]) == 0) {
        if (WeekDayIndex(pieces[0]) == 255 || pieces.size() < 6)
            return datetime();
        d = 1;
    }

    std::tm fields{};
    fields.tm_mday = static_cast<uint8_t>(LeadingNumber<unsigned>(pieces[d]));
    const uint8_t month = MonthIndex(pieces[d + 1]);
    if (month == 255)
        return datetime();
    fields.tm_mon = month;
    // Four-digit years become years since 1900 for tm_year. Two-digit years stay as they are, so
    // 99 means 1999. A year that is still above 300 is refused.
    unsigned year = LeadingNumber<unsigned>(pieces[d + 2]);
    if (year > 1900)
        year -= 1900;
    if (year > 300)
        return datetime();
    fields.tm_year = static_cast<int>(year);

    const std::vector<string> clock = pieces[d + 3].split(":");
    if (clock.size() < 2)
        return datetime();
    fields.tm_hour = ClampToInt(LeadingNumber<unsigned>(clock[0]));
    fields.tm_min = ClampToInt(LeadingNumber<unsigned>(clock[1]));
    if (clock.size() > 2)
        fields.tm_sec = ClampToInt(LeadingNumber<unsigned>(clock[2]));

    time_t time = 0;
    if (!FieldsToTime(fields, time))
        return datetime();
    std::tm utc{};
    // The fields were read as UTC, so subtracting the zone offset gives the real instant: 10:20 at
    // +0100 becomes 09:20.
    if (!TimeToFields(time - ParseZone(pieces[d + 4]), 0, utc))
        return datetime();
    return datetime(utc, 0);
}

zan::string datetime::FormatNumber(uint16_t value, unsigned width)
{
    zan::string digits = std::to_string(value);
    // Pads on the left only; a wider number keeps all its digits.
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

zan::string datetime::Format(const zan::string& picture) const
{
    // Each field letter becomes a marker byte first, so that names put in
    // by one step (say "Monday") are never taken for letters by a later one.
    enum : char { YearMark = 1, MonthMark, DayMark, HourMark, MinuteMark, SecondMark, WeekDayMark };
    zan::string text = picture;
    for (char& c : text) {
        switch (c) {
        case 'Y': c = YearMark; break;
        case 'M': c = MonthMark; break;
        case 'D': c = DayMark; break;
        case 'h': c = HourMark; break;
        case 'm': c = MinuteMark; break;
        case 's': c = SecondMark; break;
        case 'w': c = WeekDayMark; break;
        default: break;
        }
    }
    const auto run = [](char mark, size_t count) { return std::string(count, mark); };
    // Longer runs come before shorter ones, so "YYYY" is replaced whole rather than as two "YY"
    // runs, and "MMMM" gives the full month name where "MMM" gives the short one.
    const std::pair<std::string, zan::string> steps[] = {
        {run(YearMark, 4), FormatNumber(Year(), 4)},
        {run(YearMark, 2), FormatNumber(Year() % 100, 2)},
        {run(MonthMark, 4), MonthName(static_cast<uint8_t>(Month() + 12))},
        {run(MonthMark, 3), MonthName(static_cast<uint8_t>(Month()))},
        {run(MonthMark, 2), FormatNumber(static_cast<uint16_t>(Month() + 1), 2)},
        {run(MonthMark, 1), FormatNumber(static_cast<uint16_t>(Month() + 1), 1)},
        {run(DayMark, 2), FormatNumber(Day(), 2)},
        {run(DayMark, 1), FormatNumber(Day(), 1)},
        {run(HourMark, 2), FormatNumber(Hour(), 2)},
        {run(HourMark, 1), FormatNumber(Hour(), 1)},
        {run(MinuteMark, 2), FormatNumber(Minute(), 2)},
        {run(MinuteMark, 1), FormatNumber(Minute(), 1)},
        {run(SecondMark, 2), FormatNumber(Second(), 2)},
        {run(SecondMark, 1), FormatNumber(Second(), 1)},
        {run(WeekDayMark, 2), WeekDayName(static_cast<uint8_t>(WeekDay() + 7))},
        {run(WeekDayMark, 1), WeekDayName(static_cast<uint8_t>(WeekDay()))},
    };
    for (const auto& [from, to] : steps)
        text.replace_all(from, to);
    return text;
}

std::ostream& datetime::FormatTo(const zan::string& picture, std::ostream& out) const
{
    return out << Format(picture);
}

zan::string datetime::FormatRFC822() const
{
    datetime utc(*this);
    utc.SetOffset(0);
    // The copy is moved to offset 0 first, so the printed fields are UTC, as the suffix states:
    // "Mon, 5 Mar 2012 09:20:30 GMT".
    return utc.Format("w, D MMM YYYY hh:mm:ss") + " GMT";
}

} // namespace zan
