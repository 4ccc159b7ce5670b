/*
 * Pins down how a MailDate is cleared, filled from the clock and written as the date text of a
 * mail header. The formatters share one contract: too small a buffer yields the size needed, a
 * large enough one yields the length written, and an unset required field yields -1. TwoCalls
 * drives that contract for the table tests, which all start from unset or sample fields. A fixture
 * swaps the platform clock for a fixed one, so that the zone SetToNow derives can be compared as
 * text.
 */
#include "codecs/mail_date.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/clock.h"

namespace eml {
namespace {

MailDate Sample() {
    MailDate d;
    d.year = 2003;
    d.month = 6;
    d.day = 3;
    d.dayOfWeek = 2;
    d.hour = 9;
    d.minute = 5;
    d.second = 7;
    d.millisecond = 42;
    d.zoneSign = '+';
    d.zoneHours = 1;
    d.zoneMinutes = 0;
    return d;
}

// Asks for the size, then formats into a buffer of exactly that size.
template <typename Format>
std::string TwoCalls(Format format) {
    // A failure comes back as text, "<-1>" for -1, so table rows can state failures in the same
    // column as good results.
    int needed = format(nullptr, 0);
    if (needed < 0) return "<" + std::to_string(needed) + ">";
    std::string buffer(static_cast<std::size_t>(needed), '#');
    int length = format(buffer.data(), needed);
    EXPECT_GE(length, 0);
    // The needed size has room for the terminator and the returned length leaves it out, so the
    // two can never be equal.
    EXPECT_LT(length, needed);
    EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0');
    return buffer.substr(0, static_cast<std::size_t>(length));
}

TEST(MailDate, NewAndClearedAreUnset) {
    MailDate d = Sample();
    d.zoneSign = '-';
    d.Clear();
    // Walks the fields as eleven 32-bit integers in a row from year on, so adding or moving a
    // field in MailDate means revising the count and the skipped index. Index 8 is left out
    // because Clear keeps zoneSign, as the check after the loop confirms.
    const std::int32_t* fields = &d.year;
    for (int i = 0; i < 11; ++i) {
        if (i == 8) continue;
        EXPECT_EQ(fields[i], -1) << "field " << i;
    }
    EXPECT_EQ(d.zoneSign, '-');
    MailDate fresh;
    EXPECT_EQ(fresh.year, -1);
    EXPECT_EQ(fresh.zoneMinutes, -1);
}

// Year, month and day are required, but a day of week outside 0 (Sunday) to 6 just drops the name
// and its comma, as the rows with -1 and 7 show. The year is padded to four digits, so 987 gives
// 0987, and longer years are written whole; the day is not padded.
TEST(MailDate, FormatDatePart) {
    struct Row {
        int year, month, day, dayOfWeek;
        bool shortDay, shortMonth;
        std::string want;
    } rows[] = {
        {2003, 6, 3, 2, true, true, "Tue, 3 Jun 2003"},
        {2003, 6, 3, 2, false, false, "Tuesday, 3 June 2003"},
        {2003, 6, 3, 2, true, false, "Tue, 3 June 2003"},
        {2003, 6, 3, -1, true, true, "3 Jun 2003"},
        {987, 1, 1, 0, true, true, "Sun, 1 Jan 0987"},
        {2004, 12, 31, 6, false, false, "Saturday, 31 December 2004"},
        {2004, 9, 30, 3, false, false, "Wednesday, 30 September 2004"},
        {123456, 9, 30, 3, false, false, "Wednesday, 30 September 123456"},
        {-1, 6, 3, 2, true, true, "<-1>"},
        {2003, -1, 3, 2, true, true, "<-1>"},
        {2003, 6, -1, 2, true, true, "<-1>"},
        {2003, 13, 3, 2, true, true, "<-1>"},  // no name to write
        {2003, 6, 3, 7, true, true, "3 Jun 2003"},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const Row& row = rows[r];
        MailDate d;
        d.year = row.year;
        d.month = row.month;
        d.day = row.day;
        d.dayOfWeek = row.dayOfWeek;
        EXPECT_EQ(TwoCalls([&](char* b, int n) {
                      return d.FormatDatePart(b, n, row.shortDay, row.shortMonth);
                  }),
                  row.want)
            << "row " << r;
    }
}

TEST(MailDate, FormatTimePart) {
    // The needed size is two more than the text length in these rows: "09:05" has 5 characters and
    // needs 7.
    struct Row {
        bool seconds, milliseconds, zone;
        int second, millisecond, zoneHours, sign;
        std::string want;
        int needed;
    } rows[] = {
        {false, false, false, 7, 42, 1, '+', "09:05", 7},
        {false, false, true, 7, 42, 1, '+', "09:05 +0100", 13},
        {true, false, false, 7, 42, 1, '+', "09:05:07", 10},
        {true, false, true, 7, 42, 1, '+', "09:05:07 +0100", 16},
        {true, true, false, 7, 42, 1, '+', "09:05:07.042", 14},
        {true, true, true, 7, 42, 3, '-', "09:05:07.042 -0300", 20},
        {false, true, false, 7, 42, 1, '+', "09:05", 7},  // no ms without seconds
        {true, true, false, -1, 42, 1, '+', "09:05", 7},  // unset seconds left out
        {true, true, false, 7, -1, 1, '+', "09:05:07", 10},
        {false, false, true, 7, 42, -1, '+', "09:05", 7},  // unset zone left out
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const Row& row = rows[r];
        MailDate d = Sample();
        d.second = row.second;
        d.millisecond = row.millisecond;
        d.zoneHours = row.zoneHours;
        d.zoneSign = row.sign;
        auto format = [&](char* b, int n) {
            return d.FormatTimePart(b, n, row.seconds, row.milliseconds, row.zone);
        };
        // Checked directly because TwoCalls would accept a size that is larger than necessary.
        EXPECT_EQ(format(nullptr, 0), row.needed) << "row " << r;
        EXPECT_EQ(TwoCalls(format), row.want) << "row " << r;
    }
    // Hour and minute are required whatever the flags say, unlike seconds, milliseconds and zone,
    // which are left out when unset.
    MailDate d = Sample();
    d.hour = -1;
    EXPECT_EQ(d.FormatTimePart(nullptr, 0, true, true, true), -1);
    d = Sample();
    d.minute = -1;
    EXPECT_EQ(d.FormatTimePart(nullptr, 0, false, false, false), -1);
}

TEST(MailDate, FormatDateForms) {
    struct Row {
        bool shortDay, shortMonth, seconds, milliseconds, zone;
        bool dayOfWeekSet;
        std::string want;
    } rows[] = {
        {true, true, true, false, true, true, "Tue, 3 Jun 2003 09:05:07 +0100"},     // Date field
        {true, true, true, true, true, true, "Tue, 3 Jun 2003 09:05:07.042 +0100"},  // Message-ID
        {true, true, false, false, false, true, "Tue, 3 Jun 2003 09:05"},            // DATE_DEFAULT
        {false, false, false, false, false, true, "Tuesday, 3 June 2003 09:05"},
        {true, true, false, false, false, false, "3 Jun 2003 09:05"},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const Row& row = rows[r];
        MailDate d = Sample();
        if (!row.dayOfWeekSet) d.dayOfWeek = -1;
        auto format = [&](char* b, int n) {
            return d.FormatDate(b, n, row.shortDay, row.shortMonth, row.seconds, row.milliseconds,
                                row.zone);
        };
        // The size of the whole must stay the sum of its parts. A time with seconds and zone
        // counts 16 for 14 characters, and that spare room covers the space joining date and time.
        EXPECT_EQ(format(nullptr, 0),
                  d.FormatDatePart(nullptr, 0, row.shortDay, row.shortMonth) +
                      d.FormatTimePart(nullptr, 0, row.seconds, row.milliseconds, row.zone))
            << "row " << r;
        EXPECT_EQ(TwoCalls(format), row.want) << "row " << r;
    }
    // One unset required field in either half fails the whole call, even when only the size is
    // asked for.
    MailDate noTime = Sample();
    noTime.minute = -1;
    EXPECT_EQ(noTime.FormatDate(nullptr, 0, true, true, true, false, true), -1);
    MailDate noDate = Sample();
    noDate.year = -1;
    EXPECT_EQ(noDate.FormatDate(nullptr, 0, true, true, true, false, true), -1);
}

// A buffer one byte short, or a negative size, acts like a size query: the needed size comes back
// and the '#' fill stays untouched. With enough room the result is the text length, 30 here, so
// callers must compare it with the buffer size to tell the two apart.
TEST(MailDate, SizingRule) {
    MailDate d = Sample();
    int needed = d.FormatDate(nullptr, 0, true, true, true, false, true);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(d.FormatDate(buffer, needed - 1, true, true, true, false, true), needed);
    EXPECT_EQ(buffer[0], '#') << "nothing written into a small buffer";
    EXPECT_EQ(d.FormatDate(buffer, -5, true, true, true, false, true), needed);
    EXPECT_EQ(d.FormatDate(buffer, sizeof buffer, true, true, true, false, true), 30);
    EXPECT_STREQ(buffer, "Tue, 3 Jun 2003 09:05:07 +0100");
}

// Holds the clock at one moment while zone and offset vary. The clock is global state, so TearDown
// hands it an empty function; without that, the test of the real clock could read the fixed time.
class FixedClock : public ::testing::Test {
  protected:
    void TearDown() override { platform::SetClockForTesting({}); }
    static void Fix(int offsetMinutes, bool hasZone) {
        // Captures by value because the clock function runs after Fix has returned.
        platform::SetClockForTesting([=] {
            platform::LocalTime t;
            t.year = 2003;
            t.month = 6;
            t.day = 3;
            t.dayOfWeek = 2;
            t.hour = 9;
            t.minute = 5;
            t.second = 7;
            t.millisecond = 42;
            t.hasZone = hasZone;
            t.utcOffsetMinutes = offsetMinutes;
            return t;
        });
    }
};

// The offset in minutes splits into sign, hours and minutes: -210 becomes '-', 3 and 30, written
// -0330. The sign needs its own field, since -30 has zero hours yet must give -0030. A known zone
// at offset 0 gives -0000, while a clock without a zone gives +0000 and its offset of -60 is
// ignored.
TEST_F(FixedClock, SetToNowZones) {
    struct Row {
        int offset;
        bool hasZone;
        std::string want;
    } rows[] = {
        {60, true, "Tue, 3 Jun 2003 09:05:07.042 +0100"},
        {330, true, "Tue, 3 Jun 2003 09:05:07.042 +0530"},
        {-210, true, "Tue, 3 Jun 2003 09:05:07.042 -0330"},
        {0, true, "Tue, 3 Jun 2003 09:05:07.042 -0000"},
        {-30, true, "Tue, 3 Jun 2003 09:05:07.042 -0030"},
        {840, true, "Tue, 3 Jun 2003 09:05:07.042 +1400"},
        {-60, false, "Tue, 3 Jun 2003 09:05:07.042 +0000"},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        Fix(rows[r].offset, rows[r].hasZone);
        MailDate d;
        d.SetToNow();
        EXPECT_EQ(TwoCalls([&](char* b, int n) {
                      return d.FormatDate(b, n, true, true, true, true, true);
                  }),
                  rows[r].want)
            << "row " << r;
    }
}

// The time is not known in advance, so only plausible ranges and a successful size query are
// checked.
TEST(MailDate, SetToNowFromTheRealClock) {
    MailDate d;
    d.SetToNow();
    EXPECT_GE(d.year, 2000);
    EXPECT_GE(d.dayOfWeek, 0);
    EXPECT_LE(d.dayOfWeek, 6);
    EXPECT_GE(d.FormatDate(nullptr, 0, true, true, true, true, true), 0);
}

}  // namespace
}  // namespace eml
