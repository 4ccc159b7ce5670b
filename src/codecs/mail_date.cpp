#include "codecs/mail_date.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace eml {

namespace {

// Longest text of either part with any int32 values: names of 9 characters
// and numbers of 11; the stack buffers below hold it with room to spare.
constexpr int kScratch = 96;

bool IsSet(std::int32_t field) {
    return field != -1;
}

// The sizing rule shared by the Format functions. `needed` is the size the
// form reserves; a text made longer by out-of-range field values still fits,
// since the larger of the two is asked for.
std::int32_t Deliver(const char* text, int length, std::int32_t needed, char* buffer,
                     std::int64_t bufferSize) {
    if (length + 1 > needed) needed = length + 1;
    if (buffer == nullptr || bufferSize < needed) return needed;
    std::memcpy(buffer, text, static_cast<std::size_t>(length) + 1);
    return length;
}

}  // namespace

void MailDate::Clear() noexcept {
    year = month = day = dayOfWeek = -1;
    hour = minute = second = millisecond = -1;
    zoneHours = zoneMinutes = -1;
}

void MailDate::SetToNow() noexcept {
    platform::LocalTime now = platform::NowLocal();
    year = now.year;
    month = now.month;
    day = now.day;
    dayOfWeek = now.dayOfWeek;
    hour = now.hour;
    minute = now.minute;
    second = now.second;
    millisecond = now.millisecond;
    if (!now.hasZone) {
        zoneSign = '+';
        zoneHours = 0;
        zoneMinutes = 0;
        return;
    }
    int offset = now.utcOffsetMinutes;
    zoneHours = std::abs(offset / 60);
    zoneMinutes = std::abs(offset % 60);
    // Zero is written "-0000": local time whose relation to UTC is not
    // asserted (RFC 2822 section 3.3).
    zoneSign = offset > 0 ? '+' : '-';
}

std::int32_t MailDate::FormatDatePart(char* buffer, std::int64_t bufferSize, bool shortDayName,
                                      bool shortMonthName) const noexcept {
    // A month without a name cannot be written; a day of the week without
    // one is left out like an unset one.
    if (!IsSet(day) || !IsSet(year) || month < 1 || month > 12) return -1;
    std::string_view monthName = shortMonthName ? kShortMonthNames[month] : kLongMonthNames[month];
    bool withDayName = dayOfWeek >= 0 && dayOfWeek <= 6;
    std::string_view dayName;
    if (withDayName) dayName = shortDayName ? kShortDayNames[dayOfWeek] : kLongDayNames[dayOfWeek];

    char text[kScratch];
    int length = withDayName
                     ? std::snprintf(text, sizeof text, "%.*s, %d %.*s %4.4d",
                                     static_cast<int>(dayName.size()), dayName.data(), day,
                                     static_cast<int>(monthName.size()), monthName.data(), year)
                     : std::snprintf(text, sizeof text, "%d %.*s %4.4d", day,
                                     static_cast<int>(monthName.size()), monthName.data(), year);
    auto needed = static_cast<std::int32_t>(monthName.size() + dayName.size() + 12);
    return Deliver(text, length, needed, buffer, bufferSize);
}

std::int32_t MailDate::FormatTimePart(char* buffer, std::int64_t bufferSize, bool withSeconds,
                                      bool withMilliseconds, bool withZone) const noexcept {
    if (!IsSet(hour) || !IsSet(minute)) return -1;
    bool seconds = withSeconds && IsSet(second);
    bool milliseconds = seconds && withMilliseconds && IsSet(millisecond);
    bool zone = withZone && IsSet(zoneHours) && IsSet(zoneMinutes);

    char text[kScratch];
    int length = std::snprintf(text, sizeof text, "%2.2d:%2.2d", hour, minute);
    if (seconds) length += std::snprintf(text + length, sizeof text - length, ":%2.2d", second);
    if (milliseconds)
        length += std::snprintf(text + length, sizeof text - length, ".%3.3d", millisecond);
    if (zone) {
        char sign = zoneSign == '-' ? '-' : '+';
        length += std::snprintf(text + length, sizeof text - length, " %c%2.2d%2.2d", sign,
                                zoneHours, zoneMinutes);
    }
    std::int32_t needed = milliseconds ? 12 : seconds ? 8 : 5;
    if (zone) needed += 6;
    needed += 2;
    return Deliver(text, length, needed, buffer, bufferSize);
}

std::int32_t MailDate::FormatDate(char* buffer, std::int64_t bufferSize, bool shortDayName,
                                  bool shortMonthName, bool withSeconds, bool withMilliseconds,
                                  bool withZone) const noexcept {
    std::int32_t dateNeeded = FormatDatePart(nullptr, 0, shortDayName, shortMonthName);
    std::int32_t timeNeeded = FormatTimePart(nullptr, 0, withSeconds, withMilliseconds, withZone);
    if (dateNeeded < 0 || timeNeeded < 0) return -1;
    std::int32_t needed = dateNeeded + timeNeeded;
    if (buffer == nullptr || bufferSize < needed) return needed;

    std::int32_t length = FormatDatePart(buffer, bufferSize, shortDayName, shortMonthName);
    char time[kScratch];
    std::int32_t timeLength =
        FormatTimePart(time, sizeof time, withSeconds, withMilliseconds, withZone);
    buffer[length] = ' ';
    std::memcpy(buffer + length + 1, time, static_cast<std::size_t>(timeLength) + 1);
    return length + 1 + timeLength;
}

}  // namespace eml
