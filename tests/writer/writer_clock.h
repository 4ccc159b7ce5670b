// Fixes the clock, the tick count and the host name for whole-text tests of
// the writer, and restores the real ones afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/host_name.h"

namespace eml::testing {

// Friday 19 December 2003, 02:15:07.123, eight hours west of UTC.
inline platform::LocalTime FixedTime() {
    platform::LocalTime t;
    t.year = 2003;
    t.month = 12;
    t.day = 19;
    t.dayOfWeek = 5;
    t.hour = 2;
    t.minute = 15;
    t.second = 7;
    t.millisecond = 123;
    t.hasZone = true;
    t.utcOffsetMinutes = -480;
    return t;
}

inline constexpr std::uint32_t kFixedTicks = 40157333;
inline constexpr const char* kFixedHost = "mail.example.test";

class FixedClockTest : public ::testing::Test {
  protected:
    void SetUp() override { Fix(kFixedTicks, kFixedHost); }
    void TearDown() override {
        platform::SetClockForTesting({});
        platform::SetTickCountForTesting({});
        platform::SetHostNameForTesting(std::string());
    }
    static void Fix(std::uint32_t ticks, const std::string& host) {
        platform::SetClockForTesting([] { return FixedTime(); });
        platform::SetTickCountForTesting([ticks] { return ticks; });
        platform::SetHostNameForTesting(host);
    }
};

}  // namespace eml::testing
