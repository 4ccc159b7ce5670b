// Date parsing: a strictly positional reader of the RFC 2822 date-time form
// (section 3.3), 'Tue, 3 Jun 2003 09:05:07 +0100', and the "Date" of a
// parsed message rendered again in the form its DATEOPTIONS select.
//
// The reader takes two characters for day, minute, second and each half of
// the zone, and three for the month, except that a month written in full
// ('June') and a one-digit hour ('9:05') are also read. A value out of range
// is not an error: its field stays unset and only a form that needs it
// fails. Named zones ('GMT', 'EST') leave the zone unset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codecs/mail_date.h"
#include "parser/mime_tree.h"

namespace eml {

// The DATEOPTIONS bits of the type library.
enum DATEOPTIONS : std::int32_t {
    DATE_DEFAULT = 0,
    DATE_NO_TIME = 1,
    DATE_USE_LONGDAYNAME = 2,
    DATE_USE_LONGMONTHNAME = 4,
    DATE_INCLUDE_SECONDS = 8,
    DATE_INCLUDE_TIMEZONE = 16,
};

// Clears `date` and fills what the text holds. 1 when the text was read up
// to and including the minutes, 0 when it was rejected, -1 when memory ran
// out while cleaning it up. 1 does not promise that day, month and year are
// set.
int ParseDate(std::string_view text, MailDate& date) noexcept;

// The first "Date" field of the message, parsed and rendered with
// dateOptions (bits outside DATEOPTIONS are ignored), as an owned string;
// empty without the field. Returns 1, or the failing status without
// touching the message: -1 memory exhausted, -5 a text that cannot be read
// or lacks a field the form needs.
std::int32_t DateText(const ParsedMessage& message, std::int32_t dateOptions,
                      std::string& out) noexcept;

}  // namespace eml
