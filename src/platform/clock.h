// Clock: the local date and time, the local offset from UTC and a
// millisecond tick count. Tests replace the clock to get fixed output.
#pragma once

#include <cstdint>
#include <functional>

namespace eml::platform {

struct LocalTime {
    int year = 0;
    int month = 1;      // 1-12
    int day = 1;        // 1-31
    int dayOfWeek = 0;  // 0 Sunday .. 6 Saturday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    bool hasZone = true;       // false when the platform gives no zone at all
    int utcOffsetMinutes = 0;  // positive east of UTC, daylight saving included
};

LocalTime NowLocal();
std::uint32_t TickCount();

// Test hooks: a replacement clock or tick source; an empty function restores
// the real one.
void SetClockForTesting(std::function<LocalTime()> clock);
void SetTickCountForTesting(std::function<std::uint32_t()> ticks);

}  // namespace eml::platform
