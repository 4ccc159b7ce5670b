// Fuzz target: any bytes as a "Date" field, read by the positional reader
// and rendered with every DATEOPTIONS value 0..31. Checks that the reader
// sets only values in range and that Date keeps the two-call rule.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/parsed_text_out.h"
#include "parser/date_parser.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Accepts -1 as the mark of a part that was not set, besides the inclusive range.
void CheckRange(std::int32_t value, std::int32_t low, std::int32_t high) {
    Check(value == -1 || (value >= low && value <= high));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    eml::MailDate date;
    const int read = eml::ParseDate(text, date);
    // The range checks below run for both results, so even a failed read may leave only -1 or
    // in-range values behind.
    Check(read == 0 || read == 1);
    // The upper bound is the largest 32-bit value, so this only rules out negative years other
    // than -1.
    CheckRange(date.year, 0, 0x7fffffff);
    CheckRange(date.month, 1, 12);
    CheckRange(date.day, 1, 31);
    CheckRange(date.dayOfWeek, 0, 6);
    CheckRange(date.hour, 0, 23);
    CheckRange(date.minute, 0, 59);
    // The limit is 59, so a leap second written as 60 must not come out as 60.
    CheckRange(date.second, 0, 59);
    Check(date.millisecond == -1);
    CheckRange(date.zoneHours, 0, 99);
    CheckRange(date.zoneMinutes, 0, 59);

    eml::ParsedMessage message;
    eml::HeaderField field;
    field.name.Assign("Date");
    field.body.Assign(text);
    message.fields.push_back(std::move(field));
    for (std::int32_t options = 0; options <= 31; ++options) {
        // Reset for each option value; otherwise a failure status left by an earlier round could
        // satisfy the check below for a later one.
        message.status = eml::status::kSuccess;
        const std::int32_t needed = eml::Date(message, options, nullptr, 0);
        // A negative result gives no size to allocate, so only the status is checked before going
        // on to the next options.
        if (needed < 0) {
            Check(message.status == eml::status::kFailed ||
                  message.status == eml::status::kNoMemory);
            continue;
        }
        Check(needed >= 1);
        std::string buffer(static_cast<std::size_t>(needed), 'x');
        // One byte too little must give the needed size again instead of a cut text. When needed
        // is 1, this passes a room of 0 with a non-null buffer.
        Check(eml::Date(message, options, buffer.data(), needed - 1) == needed);
        Check(eml::Date(message, options, buffer.data(), needed) == needed - 1);
        Check(std::strlen(buffer.c_str()) == static_cast<std::size_t>(needed - 1));
    }
    return 0;
}
