// zan::datetime: calendar fields together with the offset from UTC of the
// zone they are expressed in. Calendar arithmetic never goes through the
// host's zone; only Now(true) and LocalOffset ask it for its offset.
#pragma once

#include <cstdint>
#include <ctime>
#include <ostream>

#include "foundation/string.h"

namespace zan {

class datetime {
public:
    // An invalid value with every field zero.
    datetime();
    // Fields as given, expressed at offset seconds east of UTC; out-of-range
    // fields are normalised and weekday and day of the year recomputed.
    // Invalid when the fields lie outside what time_t can hold.
    datetime(const std::tm& fields, int offset);
    // The instant time (seconds since 1970) in UTC fields, offset 0.
    explicit datetime(time_t time);

    // The current time: UTC fields with offset 0, or with local true the
    // host zone's fields and its current offset (daylight saving included).
    static datetime Now(bool local);
    // The host zone's offset from UTC at this moment, seconds east.
    static int LocalOffset();
    // The host zone's offset from UTC in force at the instant at (daylight
    // saving of that date included), seconds east; 0 when the host cannot
    // tell.
    static int LocalOffset(time_t at);

    // Moves the value to the zone offset seconds east of UTC; the instant
    // it stands for does not change.
    void SetOffset(int offset);
    // Seconds since 1970 of the instant; -1 when it cannot be represented.
    time_t ToTime() const;
    // The fields copied out.
    std::tm ToTm() const { return fields_; }

    int Offset() const { return offset_; }
    uint16_t Year() const { return static_cast<uint16_t>(fields_.tm_year + 1900); }
    int Month() const { return fields_.tm_mon; } // 0 = January
    uint8_t Day() const { return static_cast<uint8_t>(fields_.tm_mday); }
    int WeekDay() const { return fields_.tm_wday; } // 0 = Sunday
    uint16_t YearDay() const { return static_cast<uint16_t>(fields_.tm_yday); }
    uint8_t Hour() const { return static_cast<uint8_t>(fields_.tm_hour); }
    uint8_t Minute() const { return static_cast<uint8_t>(fields_.tm_min); }
    uint8_t Second() const { return static_cast<uint8_t>(fields_.tm_sec); }
    bool IsValid() const { return valid_; }

    // Builds the name tables and seeds rand() on the first call; later calls
    // do nothing. Safe from several threads.
    static void InitTables();
    // 0-6 (0 = Sunday) for a short or long weekday name in any case; 255
    // when unknown.
    static uint8_t WeekDayIndex(const zan::string& name);
    // 0-11 for a short or long month name in any case; 255 when unknown.
    static uint8_t MonthIndex(const zan::string& name);
    // Short names at 0-6, long names at 7-13; empty beyond.
    static zan::string WeekDayName(uint8_t index);
    // Short names at 0-11, long names at 12-23; empty beyond.
    static zan::string MonthName(uint8_t index);

    // Seconds east of UTC for one of the North American zone names (any
    // case) or a signed hhmm number such as +0530; 0 for anything else.
    static int ParseZone(const zan::string& zone);
    // Parses a mail date such as "Wed, 12 Dec 2007 10:00:00 +0100" into UTC
    // fields with offset 0; an invalid value when it does not parse.
    static datetime Parse(const zan::string& text);

    // The decimal text of value, zero-padded on the left up to width.
    static zan::string FormatNumber(uint16_t value, unsigned width);
    // The value rendered by a picture: YYYY YY MMMM MMM MM M DD D hh h mm m
    // ss s ww w stand for the fields. Every one of the letters Y M D h m s w
    // is taken as a field, also inside words; a lone Y stays as byte 0x01.
    zan::string Format(const zan::string& picture) const;
    std::ostream& FormatTo(const zan::string& picture, std::ostream& out) const;
    // "w, D MMM YYYY hh:mm:ss GMT" of the instant in UTC.
    zan::string FormatRFC822() const;

private:
    bool valid_ = false;
    std::tm fields_{};
    int offset_ = 0;
};

} // namespace zan
