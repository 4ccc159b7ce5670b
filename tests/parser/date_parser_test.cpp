/*
 * Tests reading a date header into a MailDate and writing it back as text in a chosen form. The
 * parser tests render the record with Show, one slot per field, so a table row tells which parts
 * were read and which stayed unset. The accessor tests go through a message with a Date field:
 * DateOf asks for the size, fetches the text and turns a failure into the status number, which
 * puts texts and errors in one table. The last test makes allocations fail at successive points.
 */
#include "parser/date_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/parsed_text_out.h"
#include "support/alloc_failure.h"

namespace eml {
namespace {

// Unset fields hold a negative value, so '_' cannot be confused with a real 0 such as the hour of
// midnight.
std::string Field(std::int32_t value) {
    return value < 0 ? "_" : std::to_string(value);
}

// 'year/month/day wDOW hour:minute:second zone', '_' for unset.
std::string Show(const MailDate& date) {
    std::string out = Field(date.year) + "/" + Field(date.month) + "/" + Field(date.day) + " w" +
                      Field(date.dayOfWeek) + " " + Field(date.hour) + ":" + Field(date.minute) +
                      ":" + Field(date.second) + " ";
    // The zone prints only when both halves are set, so one of them may still hold a value in a
    // row that ends in '_'.
    if (date.zoneHours < 0 || date.zoneMinutes < 0) return out + "_";
    return out + static_cast<char>(date.zoneSign) + Field(date.zoneHours) + ":" +
           Field(date.zoneMinutes);
}

struct ParseRow {
    const char* input;
    int result;
    const char* fields;  // checked when result is 1
};

void CheckParseRows(const ParseRow* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        MailDate date;
        EXPECT_EQ(ParseDate(rows[i].input, date), rows[i].result) << "input: " << rows[i].input;
        if (rows[i].result == 1) {
            EXPECT_EQ(Show(date), rows[i].fields) << "input: " << rows[i].input;
        }
    }
}

TEST(ParseDate, WellFormedDates) {
    // Day names map to 0 for Sunday up to 6 for Saturday, and comments are dropped. A zone given
    // as a name, like GMT or EST, leaves the zone unset, while '-0000' is a real zone that keeps
    // its minus sign. In 'x0100' the x stands in the sign's place and is read as a plus.
    const ParseRow rows[] = {
        {"Tue, 3 Jun 2003 09:05:07 +0100", 1, "2003/6/3 w2 9:5:7 +1:0"},
        {"3 Jun 2003 09:05 -0330", 1, "2003/6/3 w_ 9:5:_ -3:30"},
        {"Tuesday, 03 jun 2003 09:05:07 GMT", 1, "2003/6/3 w2 9:5:7 _"},
        {"Tue, 3 Jun 2003 09:05 (noon) +0100", 1, "2003/6/3 w2 9:5:_ +1:0"},
        {"tue, 3 JUN 2003 09:05", 1, "2003/6/3 w2 9:5:_ _"},
        {"Sun, 1 Jan 0987 00:00:00 -0000", 1, "987/1/1 w0 0:0:0 -0:0"},
        {"Sat, 31 Dec 2003 23:59:59 +9959", 1, "2003/12/31 w6 23:59:59 +99:59"},
        {"  Tue,   3   Jun   2003   09 : 05  ", 1, "2003/6/3 w2 9:5:_ _"},
        {"Tue,\r\n 3 Jun 2003\t09:05", 1, "2003/6/3 w2 9:5:_ _"},
        {"Wed, 4 May 2011 10:11:12 x0100", 1, "2011/5/4 w3 10:11:12 +1:0"},
        {"Mon, 5 Feb 2001 10:11 EST", 1, "2001/2/5 w1 10:11:_ _"},
        // Beyond the RFC layout: months in full and one-digit hours.
        {"Tue, 3 June 2003 9:05:07 +0100", 1, "2003/6/3 w2 9:5:7 +1:0"},
        {"3 SEPTEMBER 2003 09:05", 1, "2003/9/3 w_ 9:5:_ _"},
        {"3 May 2003 0:00", 1, "2003/5/3 w_ 0:0:_ _"},
    };
    CheckParseRows(rows, std::size(rows));
}

TEST(ParseDate, Rejected) {
    const ParseRow rows[] = {
        {"", 0, ""},
        {"   ", 0, ""},
        {"(only a comment)", 0, ""},
        {"Tue 3 Jun 2003 09:05", 0, ""},  // day name without comma
        {"Tu, 3 Jun 2003 09:05", 0, ""},  // the comma must be at index 3 or later
        {"Tue,", 0, ""},                  // the comma must not end the text
        {"3 Jun 2003", 0, ""},            // no time of day
        {"1", 0, ""},
        {"1 Ja", 0, ""},
        {"1 Jan 200", 0, ""},
        {"1 Jan 2003 0", 0, ""},
        {"1 Jan 2003 09-05", 0, ""},
        {"1 Jan 2003 09:5", 0, ""},
    };
    CheckParseRows(rows, std::size(rows));
}

// Values outside their ranges, and texts outside the layout the reader
// expects, are read position by position and leave fields unset.
TEST(ParseDate, PositionalReading) {
    // A result of 1 does not mean that each field is valid. Day 32, hour 24 and minute 60 are left
    // unset, while a year too big for 32 bits stops at 2147483647. In '09:05 0100' the first 0 is
    // taken as the sign, and the three digits left are too few for a zone. In 'Tu, 3 Jun, 2003
    // 09:05' the comma at index 2 comes too early, so the next one ends the day name and the 20 of
    // 2003 becomes the day.
    const ParseRow rows[] = {
        {"Xyz, 3 Jun 2003 09:05", 1, "2003/6/3 w_ 9:5:_ _"},
        {"Tue, 3 Foo 2003 09:05", 1, "2003/_/3 w2 9:5:_ _"},
        {"Tue, 32 Jun 2003 24:60:60 +9960", 1, "2003/6/_ w2 _:_:_ _"},
        {"Tue, 0 Jun 2003 09:05", 1, "2003/6/_ w2 9:5:_ _"},
        {"1 Jan -200 10:00", 1, "_/1/1 w_ 10:0:_ _"},
        {"1 Jan 99999999999 10:00", 1, "2147483647/1/1 w_ 10:0:_ _"},
        {"+3 Jun 2003 09:05", 1, "2003/6/3 w_ 9:5:_ _"},
        {"Tue, 3 Jun 2003 -1:05", 1, "2003/6/3 w2 _:5:_ _"},
        // No space after the year: the hour is read from the year's digits.
        {"1 Jan 200309:05", 1, "200309/1/1 w_ 20:5:_ _"},
        {"1 Jan 2003 09:05:7", 1, "2003/1/1 w_ 9:5:_ _"},
        {"1 Jan 2003 09:05:", 1, "2003/1/1 w_ 9:5:_ _"},
        {"1 Jan 2003 09:05 +01", 1, "2003/1/1 w_ 9:5:_ _"},
        // A colon in the zone is taken for the seconds.
        {"1 Jan 2003 09:05 +01:00", 1, "2003/1/1 w_ 9:5:0 _"},
        // The first character of the zone is always its sign.
        {"1 Jan 2003 09:05 0100", 1, "2003/1/1 w_ 9:5:_ _"},
        {"1 Jan 2003 09:05 -01x0", 1, "2003/1/1 w_ 9:5:_ -1:0"},
        {"Tu, 3 Jun, 2003 09:05", 1, "9/_/20 w_ 9:5:_ _"},
        {"\xE9\xE9\xE9, 3 Jun 2003 09:05", 1, "3/_/_ w_ 0:5:_ _"},
        {"\x01\x02 Jan 2003 09:05", 1, "2003/1/_ w_ 9:5:_ _"},
    };
    CheckParseRows(rows, std::size(rows));
}

TEST(ParseDate, ClearsTheRecordFirst) {
    MailDate date;
    date.year = 1999;
    date.second = 30;
    date.millisecond = 500;
    // Both zone fields are set so that Show would print the zone if it survived the next parse.
    date.zoneHours = 2;
    date.zoneMinutes = 0;
    date.zoneSign = '-';
    ASSERT_EQ(ParseDate("3 Jun 2003 09:05", date), 1);
    EXPECT_EQ(Show(date), "2003/6/3 w_ 9:5:_ _");
    EXPECT_EQ(date.millisecond, -1);

    // A rejected text clears the record too, so the 2003 read above goes back to -1.
    ASSERT_EQ(ParseDate("garbage", date), 0);
    EXPECT_EQ(date.year, -1);
}

// ---- the Date accessor ----

ParsedMessage MessageWithDate(const char* date) {
    ParsedMessage message;
    // A null date builds a message without the field, which differs from an empty body: Date gives
    // an empty text for the first and fails for the second.
    if (date != nullptr) {
        HeaderField field;
        field.name.Assign("Date");
        field.body.Assign(date);
        message.fields.push_back(field);
    }
    return message;
}

// The text of Date, or "status N" when it fails.
std::string DateOf(const char* field, std::int32_t options) {
    ParsedMessage message = MessageWithDate(field);
    const std::int32_t needed = Date(message, options, nullptr, 0);
    if (needed < 0) return "status " + std::to_string(message.status);
    // The needed size counts the terminator, so the string has room for it and the final resize
    // cuts it off.
    std::string text(static_cast<std::size_t>(needed), '\0');
    const std::int32_t length = Date(message, options, text.data(), needed);
    if (length != needed - 1) return "bad length " + std::to_string(length);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

struct DateRow {
    const char* field;
    std::int32_t options;
    const char* expected;
};

TEST(Date, Forms) {
    const char* full = "Tue, 3 Jun 2003 09:05:07 +0100";
    // The text is rebuilt from the parsed fields, so '03 jun' comes out as '3 Jun'. A part that
    // the field lacks is left out even when its bit is set, as with the seconds of '3 Jun 2003
    // 09:05 -0330'. Hour 24 is unset, which does not matter with DATE_NO_TIME.
    const DateRow rows[] = {
        {full, DATE_DEFAULT, "Tue, 3 Jun 2003 09:05"},
        {full, DATE_INCLUDE_SECONDS | DATE_INCLUDE_TIMEZONE, "Tue, 3 Jun 2003 09:05:07 +0100"},
        {full, DATE_NO_TIME, "Tue, 3 Jun 2003"},
        {full, DATE_USE_LONGDAYNAME | DATE_USE_LONGMONTHNAME, "Tuesday, 3 June 2003 09:05"},
        {full, 32, "Tue, 3 Jun 2003 09:05"},  // bits outside DATEOPTIONS are ignored
        {"3 Jun 2003 09:05 -0330", DATE_INCLUDE_SECONDS | DATE_INCLUDE_TIMEZONE,
         "3 Jun 2003 09:05 -0330"},
        {"Tuesday, 03 jun 2003 09:05:07 GMT", DATE_INCLUDE_SECONDS | DATE_INCLUDE_TIMEZONE,
         "Tue, 3 Jun 2003 09:05:07"},
        {"Tue, 3 Jun 2003 09:05 (noon) +0100", DATE_INCLUDE_TIMEZONE,
         "Tue, 3 Jun 2003 09:05 +0100"},
        {"Sun, 1 Jan 0987 00:00:00 -0000", 24, "Sun, 1 Jan 0987 00:00:00 -0000"},
        {"3 Jun 2003 24:05", DATE_NO_TIME, "3 Jun 2003"},
        {nullptr, DATE_DEFAULT, ""},
        {nullptr, 31, ""},
    };
    for (const DateRow& row : rows) {
        EXPECT_EQ(DateOf(row.field, row.options), row.expected)
            << "field: " << (row.field ? row.field : "(none)") << " options " << row.options;
    }
}

TEST(Date, Failures) {
    // Day, month and year are needed in every form, the hour only when the time is printed. '3 Jun
    // 2003' fails even with DATE_NO_TIME, because the parser rejects a text with no time of day.
    const DateRow rows[] = {
        {"Tue, 3 Foo 2003 09:05", DATE_DEFAULT, "status -5"},  // month unset
        {"Tue, 3 Foo 2003 09:05", DATE_NO_TIME, "status -5"},
        {"3 Jun 2003", DATE_DEFAULT, "status -5"},  // rejected
        {"3 Jun 2003", DATE_NO_TIME, "status -5"},
        {"Tue 3 Jun 2003 09:05", DATE_DEFAULT, "status -5"},
        {"32 Jun 2003 09:05", DATE_NO_TIME, "status -5"},  // day unset
        {"3 Jun 2003 24:05", DATE_DEFAULT, "status -5"},   // hour unset
        {"1 Jan -200 10:00", DATE_DEFAULT, "status -5"},   // year unset
        {"", DATE_DEFAULT, "status -5"},
    };
    for (const DateRow& row : rows) {
        EXPECT_EQ(DateOf(row.field, row.options), row.expected)
            << "field: " << row.field << " options " << row.options;
    }
}

// Every DATEOPTIONS combination, on a date that has every part and on one
// that lacks the day name, seconds and zone (left out whatever the bits).
TEST(Date, EveryOptionCombination) {
    // 0 to 31 covers all 32 settings of the five option bits. DATE_NO_TIME overrides the seconds
    // and zone bits, so those are looked at only inside the time branch.
    for (std::int32_t options = 0; options <= 31; ++options) {
        const bool noTime = options & DATE_NO_TIME;
        const std::string month = (options & DATE_USE_LONGMONTHNAME) ? "June" : "Jun";
        const std::string day = (options & DATE_USE_LONGDAYNAME) ? "Tuesday" : "Tue";
        std::string full = day + ", 3 " + month + " 2003";
        std::string bare = "3 " + month + " 2003";
        if (!noTime) {
            full += " 09:05";
            if (options & DATE_INCLUDE_SECONDS) full += ":07";
            if (options & DATE_INCLUDE_TIMEZONE) full += " +0100";
            bare += " 09:05";
        }
        EXPECT_EQ(DateOf("Tue, 3 Jun 2003 09:05:07 +0100", options), full) << "options " << options;
        EXPECT_EQ(DateOf("3 Jun 2003 09:05", options), bare) << "options " << options;
    }
}

TEST(Date, TwoCallRuleAndStatus) {
    ParsedMessage message = MessageWithDate("Tue, 3 Jun 2003 09:05:07 +0100");
    // A later field named 'date' must not displace the first one, whose text is expected below.
    HeaderField second;
    second.name.Assign("date");
    second.body.Assign("Wed, 4 Jun 2003 10:00");
    message.fields.push_back(second);

    EXPECT_EQ(Date(message, 0, nullptr, 0), 22);
    // The text has 21 characters, so 21 bytes leave no room for the terminator: the call returns
    // 22 and writes nothing. Exactly 22 bytes are enough and return 21.
    char small[21];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(Date(message, 0, small, sizeof small), 22);
    EXPECT_EQ(small[0], 'x');
    char exact[22];
    EXPECT_EQ(Date(message, 0, exact, sizeof exact), 21);
    EXPECT_STREQ(exact, "Tue, 3 Jun 2003 09:05");
    EXPECT_EQ(message.status, status::kSuccess);

    ParsedMessage none = MessageWithDate(nullptr);
    EXPECT_EQ(Date(none, 0, nullptr, 0), 1);
    char empty[4] = "abc";
    EXPECT_EQ(Date(none, 0, empty, sizeof empty), 0);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(none.status, status::kSuccess);

    ParsedMessage bad = MessageWithDate("Tue 3 Jun 2003 09:05");
    EXPECT_EQ(Date(bad, 0, exact, sizeof exact), -1);
    EXPECT_EQ(bad.status, status::kFailed);
    // A failed call must leave the message's own field as it was.
    ASSERT_EQ(bad.fields.size(), 1u);
    EXPECT_EQ(bad.fields[0].body.str(), "Tue 3 Jun 2003 09:05");

    std::string text;
    // DateText returns the status directly and empties the string on failure, so the Tuesday text
    // does not linger after the second call.
    EXPECT_EQ(DateText(message, DATE_USE_LONGDAYNAME, text), status::kSuccess);
    EXPECT_EQ(text, "Tuesday, 3 Jun 2003 09:05");
    EXPECT_EQ(DateText(bad, 0, text), status::kFailed);
    EXPECT_EQ(text, "");
}

// Memory exhaustion anywhere gives status -1 (or, where only the time
// part's room was refused, the date part alone), never a wrong text.
TEST(Date, MemoryExhaustion) {
    const char* field = "Tuesday, 03 June 2003 09:05:07 +0100 (a comment that is long)";
    const std::string expected = "Tuesday, 3 June 2003 09:05:07 +0100";
    std::size_t failures = 0;
    for (std::size_t n = 1; n < 1000; ++n) {
        ParsedMessage message = MessageWithDate(field);
        char buffer[64];
        testing::AllocFailureScope scope(n);
        // These four bits ask for long names, seconds and zone, which gives the longest form.
        const std::int32_t result = Date(message, 2 | 4 | 8 | 16, buffer, sizeof buffer);
        const bool triggered = scope.Triggered();
        scope.Disarm();
        if (!triggered) {
            ASSERT_EQ(result, static_cast<std::int32_t>(expected.size()));
            EXPECT_EQ(std::string(buffer), expected);
            break;
        }
        ++failures;
        if (result < 0) {
            EXPECT_EQ(message.status, status::kNoMemory) << "n=" << n;
        } else {
            // rfind at position 0 tests for a prefix: 'Tuesday, 3 June 2003' passes, while a text
            // with a wrong part or a gap in the middle does not.
            EXPECT_EQ(expected.rfind(buffer, 0), 0u) << "n=" << n << " gave " << buffer;
        }
    }
    EXPECT_GT(failures, 1u);
}

}  // namespace
}  // namespace eml
