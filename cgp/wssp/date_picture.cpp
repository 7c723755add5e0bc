// Date pictures of web-skin pages: "^" tokens replaced by the parts of a date.
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "cgp/data/dataset.h"
#include "cgp/wssp/wssp_page.h"
#include "foundation/datetime.h"

namespace cgp {

namespace {

struct DateNames {
    std::vector<DataSet> months;
    std::vector<DataSet> weekdays;
    std::vector<DataSet> day_periods;
};

// Built once under the runtime's guard for statics and never destroyed, so
// renders on several threads and static destructors at exit may read it.
const DateNames& Names()
{
    static const DateNames* names = [] {
        auto* built = new DateNames;
        for (const char* name : {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep",
                                 "Oct", "Nov", "Dec"})
            built->months.emplace_back(name);
        for (const char* name : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
            built->weekdays.emplace_back(name);
        for (const char* name : {"AM", "PM"})
            built->day_periods.emplace_back(name);
        return built;
    }();
    return *names;
}

std::string TwoDigits(int number)
{
    std::string text = std::to_string(number);
    return number < 10 ? "0" + text : text;
}

// The decimal text of a non-negative number, "0"s in front up to width.
std::string ZeroPadded(long long number, size_t width)
{
    std::string text = std::to_string(number);
    return text.size() < width ? std::string(width - text.size(), '0') + text : text;
}

std::string NameAt(const std::vector<DataSet>& table, size_t index)
{
    return index < table.size() && table[index].get() ? table[index]->value : std::string();
}

} // namespace

void WSSPPage::InitDateNames()
{
    Names();
}

const std::vector<DataSet>& WSSPPage::MonthNames()
{
    return Names().months;
}

const std::vector<DataSet>& WSSPPage::WeekdayNames()
{
    return Names().weekdays;
}

const std::vector<DataSet>& WSSPPage::DayPeriodNames()
{
    return Names().day_periods;
}

std::string WSSPPage::FormatDate(uint64_t time, const std::string& picture, bool local,
                                 const std::vector<DataSet>& months,
                                 const std::vector<DataSet>& weekdays,
                                 const std::vector<DataSet>& day_periods)
{
    InitDateNames();
    if (time > static_cast<uint64_t>(std::numeric_limits<time_t>::max()))
        return std::string();
    const auto instant = static_cast<time_t>(time);
    zan::datetime date(instant);
    // The offset of the date printed, not today's: the other daylight-saving
    // season is an hour apart.
    if (date.IsValid() && local)
        date.SetOffset(zan::datetime::LocalOffset(instant));
    if (!date.IsValid())
        return std::string();
    // The full year from the fields: the 16-bit accessor wraps far ahead.
    const long long year = static_cast<long long>(date.ToTm().tm_year) + 1900;

    // One pass from left to right: text put in for a token is never read
    // again, so a month name after a "^" (as in "^^M") cannot turn into a
    // token of its own.
    std::string result;
    result.reserve(picture.size() + 16);
    for (size_t i = 0; i < picture.size(); ++i) {
        const char c = picture[i];
        const char token = i + 1 < picture.size() && c == '^' ? picture[i + 1] : '\0';
        const int month = date.Month();
        const int hour = date.Hour();
        switch (token) {
        case 'D': result += TwoDigits(date.Day()); break;
        case 'd': result += std::to_string(date.Day()); break;
        case 'M': result += NameAt(months, static_cast<size_t>(month % 12)); break;
        case 'N': result += TwoDigits(month + 1); break;
        case 'n': result += std::to_string(month + 1); break;
        case 'Y': result += TwoDigits(static_cast<int>(year % 100)); break;
        case 'y': result += ZeroPadded(year, 4); break;
        case 's': result += TwoDigits(date.Second()); break;
        case 'm': result += TwoDigits(date.Minute()); break;
        case 'H': result += TwoDigits(hour); break;
        case 'h': result += std::to_string(hour % 12 == 0 ? 12 : hour % 12); break;
        case 't': result += NameAt(day_periods, static_cast<size_t>((hour / 12) % 2)); break;
        case 'W': result += NameAt(weekdays, static_cast<size_t>(date.WeekDay())); break;
        default:
            result += c;
            continue;
        }
        ++i;
    }
    return result;
}

} // namespace cgp
