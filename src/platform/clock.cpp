/*
 * Reads the system's real-time clock as local calendar fields and its monotonic clock as a
 * millisecond count. Both readers first look, under one shared mutex, for a replacement function
 * set by a test, and use the system clock when there is none. The replacements apply to the whole
 * process.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

#include <mutex>

namespace eml::platform {

namespace {

// Built on first use, so a caller running during static initialisation finds it ready.
std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<LocalTime()>& ClockHook() {
    static std::function<LocalTime()> hook;
    return hook;
}
std::function<std::uint32_t()>& TickHook() {
    static std::function<std::uint32_t()> hook;
    return hook;
}

LocalTime RealNow() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    time_t seconds = now.tv_sec;
    LocalTime result;
    if (localtime_r(&seconds, &local) == nullptr) {
        result.hasZone = false;
        return result;
    }
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.dayOfWeek = local.tm_wday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second shows as :59
    result.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    result.utcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return result;
}

}  // namespace

LocalTime NowLocal() {
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        // The hook runs with the lock held, so it must not call these readers or setters: the
        // mutex is not recursive.
        if (ClockHook()) return ClockHook()();
    }
    return RealNow();
}

std::uint32_t TickCount() {
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        if (TickHook()) return TickHook()();
    }
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The count wraps at 2^32 ms, about 49.7 days: 5000000 s gives 705032704.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec / 1000000));
}

void SetClockForTesting(std::function<LocalTime()> clock) {
    std::lock_guard<std::mutex> lock(HookMutex());
    ClockHook() = std::move(clock);
}

void SetTickCountForTesting(std::function<std::uint32_t()> ticks) {
    std::lock_guard<std::mutex> lock(HookMutex());
    TickHook() = std::move(ticks);
}

}  // namespace eml::platform
