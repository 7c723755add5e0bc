// The parser's token numbers that page nodes keep in their value field: the
// calls and operators, the substitution prefixes and the menus.
#pragma once

namespace cgp::page_token {

enum : int {
    IncludeArg = 290,
    Exists = 294,
    DoesNotExist = 295,
    Not = 296,
    Equals = 297,
    EqualsNoCase = 298,
    IsIndex = 299,
    IsFirst = 300,
    IsEven = 301,
    Checked = 302,
    HasParentMailbox = 303,
    IsString = 304,
    IsArray = 305,
    IsDictionary = 306,
    IsDate = 307,
    IsData = 308,
    Null = 309,
    EmptyString = 310,
    EmptyArray = 311,
    EmptyDictionary = 312,
    String = 313,
    Dictionary = 314,
    Array = 315,
    Translate = 316,
    Contains = 317,
    RandomElement = 318,
    MonthNames = 319,
    Weekdays = 320,
    KnownCharsets = 321,
    KnownTimeZones = 322,
    Member = 323,  // "a.b" and the SESSION(, SETTINGS(, ACCOUNTSETTINGS( forms
    And = 324,
    Or = 325,

    // Substitution prefixes.
    FirstPrefix = 332,
    Html = 332,
    HtmlUtf8 = 333,
    Url = 334,
    UrlMailboxParent = 338,
    JavaScript = 339,
    DateTimeShort = 343,
    DateTime = 344,
    LocalDateTimeShort = 346,
    LocalDateTime = 347,
    LocalDate = 349,
    DateWeek = 350,
    Date = 351,
    // 352..355: "%%HTMLTRUNCATED(" and the three "%%HTMLSUBST...(" forms.
    FirstHtmlSubst = 352,
    LastHtmlSubst = 355,
    Index1 = 356,
    Index = 357,
    LastPrefix = 357,

    // Menus.
    NumericMenu = 365,
    TimeMenu = 366,
    SizeMenu = 367,
    EnumMenu = 368,
    BoolMenu = 369,
    MailboxMenu = 370,
    DayTimeMenu = 371,
    CalendarTimeMenu = 372,
    LocalCalendarTimeMenu = 373,
    StringMenu = 374,
};

} // namespace cgp::page_token
