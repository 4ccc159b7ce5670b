// MailDate: a date-time record in the fields of the RFC 2822 date form
// (section 3.3), filled from the local clock or by the date parser, and its
// rendering as text ('Tue, 3 Jun 2003 09:05:07 +0100').
//
// Every Format function follows one sizing rule: without a buffer, or with
// one smaller than needed, it writes nothing and returns the size needed
// (text and NUL); with a large enough buffer it writes the text and returns
// its length; it returns -1 when a field the form needs is unset.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace eml {

// Index 0 is Sunday.
inline constexpr std::array<std::string_view, 7> kShortDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                                   "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Index 1 is January; index 0 is unused and empty.
inline constexpr std::array<std::string_view, 13> kShortMonthNames = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
inline constexpr std::array<std::string_view, 13> kLongMonthNames = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

// -1 in a field means unset.
struct MailDate {
    std::int32_t year = -1;         // full year
    std::int32_t month = -1;        // 1-12
    std::int32_t day = -1;          // 1-31
    std::int32_t dayOfWeek = -1;    // 0 Sunday .. 6 Saturday
    std::int32_t hour = -1;         // 0-23
    std::int32_t minute = -1;       // 0-59
    std::int32_t second = -1;       // 0-59
    std::int32_t millisecond = -1;  // 0-999, set only from the clock
    std::int32_t zoneSign = '+';    // the character '+' or '-'
    std::int32_t zoneHours = -1;    // 0-99, absolute value of the offset
    std::int32_t zoneMinutes = -1;  // 0-59, absolute value

    // Every field unset except zoneSign, which is left as it was.
    void Clear() noexcept;

    // Every field from the local clock and zone (platform/clock.h). A zero
    // offset gets the sign "-"; no zone information at all gives "+0000".
    void SetToNow() noexcept;

    // 'Tue, 3 Jun 2003' (no day name when dayOfWeek is unset). Needs day,
    // month and year.
    std::int32_t FormatDatePart(char* buffer, std::int64_t bufferSize, bool shortDayName,
                                bool shortMonthName) const noexcept;

    // '09:05', optionally with ':07', '.042' and ' +0100'. Needs hour and
    // minute; the optional pieces are left out when their fields are unset.
    std::int32_t FormatTimePart(char* buffer, std::int64_t bufferSize, bool withSeconds,
                                bool withMilliseconds, bool withZone) const noexcept;

    // The date part, one space, the time part.
    std::int32_t FormatDate(char* buffer, std::int64_t bufferSize, bool shortDayName,
                            bool shortMonthName, bool withSeconds, bool withMilliseconds,
                            bool withZone) const noexcept;
};

}  // namespace eml
