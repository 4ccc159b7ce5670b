#include "parser/date_parser.h"

#include <array>
#include <limits>
#include <new>

#include "base/no_memory.h"
#include "parser/header_fields.h"
#include "text/mail_string.h"

namespace eml {
namespace {

bool IsAsciiLetter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
// The white space a decimal reader skips: space, tab, LF, VT, FF, CR.
bool IsWhite(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of a piece read as a decimal integer: white space and one sign
// may stand in front, reading stops at the first non-digit, no digits give
// 0. Values beyond the 32-bit range saturate.
std::int32_t NumberOf(std::string_view piece) noexcept {
    std::size_t i = 0;
    while (i < piece.size() && IsWhite(piece[i])) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < piece.size() && IsDigit(piece[i]); ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > kLimit) value = kLimit;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Index of a three-character name among the short and long names of a
// table, ignoring case; -1 when none matches.
template <std::size_t N>
std::int32_t LookUpName(std::string_view piece, const std::array<std::string_view, N>& shortNames,
                        const std::array<std::string_view, N>& longNames) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (shortNames[i].empty()) continue;
        if (EqualsNoCase(piece, shortNames[i]) || EqualsNoCase(piece, longNames[i])) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

void SetInRange(std::int32_t& field, std::int32_t value, std::int32_t low,
                std::int32_t high) noexcept {
    if (value >= low && value <= high) field = value;
}

// The text still to be read; each step takes its characters from the front.
class DateReader {
  public:
    explicit DateReader(std::string_view text) : rest_(TrimSpaces(text)) {}

    std::size_t size() const noexcept { return rest_.size(); }
    bool empty() const noexcept { return rest_.empty(); }
    char Front() const noexcept { return rest_.front(); }
    std::string_view Peek(std::size_t count) const noexcept { return rest_.substr(0, count); }
    std::size_t Find(char c, std::size_t from = 0) const noexcept { return rest_.find(c, from); }
    // Removes `count` characters, then the spaces at both ends.
    void Take(std::size_t count) noexcept {
        rest_.remove_prefix(count < rest_.size() ? count : rest_.size());
        rest_ = TrimSpaces(rest_);
    }

  private:
    std::string_view rest_;
};

constexpr int kRejected = 0;
constexpr int kRead = 1;

// Optional day name, then the comma that ends it.
bool ReadDayName(DateReader& reader, MailDate& date) noexcept {
    if (!IsAsciiLetter(reader.Front())) return true;
    const std::size_t comma = reader.Find(',', 3);
    if (comma == std::string_view::npos || comma + 1 == reader.size()) return false;
    date.dayOfWeek = LookUpName(reader.Peek(3), kShortDayNames, kLongDayNames);
    reader.Take(comma + 1);
    return true;
}

// Beyond the positional layout: a month written in full ('June') is taken
// whole, so that the year is not read from its last letters.
std::size_t MonthLength(const DateReader& reader, std::int32_t month) noexcept {
    if (month < 1) return 3;
    const std::string_view name = kLongMonthNames[static_cast<std::size_t>(month)];
    return EqualsNoCase(reader.Peek(name.size()), name) ? name.size() : 3;
}

// Day, month and year: 'd Mon yyyy'.
bool ReadDayMonthYear(DateReader& reader, MailDate& date) noexcept {
    if (reader.empty()) return false;
    const std::size_t dayLength = reader.size() < 2 ? reader.size() : 2;
    SetInRange(date.day, NumberOf(reader.Peek(dayLength)), 1, 31);
    reader.Take(dayLength);

    if (reader.size() < 3) return false;
    date.month = LookUpName(reader.Peek(3), kShortMonthNames, kLongMonthNames);
    reader.Take(MonthLength(reader, date.month));

    if (reader.size() < 4) return false;
    const std::size_t space = reader.Find(' ');
    if (space == std::string_view::npos) {
        // The year is the whole rest, which stays in place for the hour.
        SetInRange(date.year, NumberOf(reader.Peek(reader.size())), 0,
                   std::numeric_limits<std::int32_t>::max());
    } else {
        SetInRange(date.year, NumberOf(reader.Peek(space)), 0,
                   std::numeric_limits<std::int32_t>::max());
        reader.Take(space + 1);
    }
    return true;
}

// 'hh' anything ':' 'mm'.
bool ReadHourMinute(DateReader& reader, MailDate& date) noexcept {
    if (reader.size() < 2) return false;
    // Beyond the positional layout: a one-digit hour ('9:05') is taken
    // alone, so that its colon still separates the minutes.
    const std::size_t hourLength = reader.Peek(2)[1] == ':' ? 1 : 2;
    SetInRange(date.hour, NumberOf(reader.Peek(hourLength)), 0, 23);
    reader.Take(hourLength);

    const std::size_t colon = reader.Find(':');
    if (colon == std::string_view::npos) return false;
    reader.Take(colon + 1);

    if (reader.size() < 2) return false;
    SetInRange(date.minute, NumberOf(reader.Peek(2)), 0, 59);
    reader.Take(2);
    return true;
}

// Optional ':' 'ss'; false when the text ends before two characters.
bool ReadSeconds(DateReader& reader, MailDate& date) noexcept {
    const std::size_t colon = reader.Find(':');
    if (colon == std::string_view::npos) return true;
    reader.Take(colon + 1);
    if (reader.size() < 2) return false;
    SetInRange(date.second, NumberOf(reader.Peek(2)), 0, 59);
    reader.Take(2);
    return true;
}

// Optional sign and 'hhmm'; any sign character other than '-' counts as
// '+', and a named zone is too short to be read.
void ReadZone(DateReader& reader, MailDate& date) noexcept {
    if (reader.empty()) return;
    const char sign = reader.Front();
    reader.Take(1);
    if (reader.size() < 4) return;
    const std::int32_t hours = NumberOf(reader.Peek(2));
    const std::int32_t minutes = NumberOf(reader.Peek(4).substr(2));
    if (hours < 0 || hours > 99 || minutes < 0 || minutes > 59) return;
    date.zoneHours = hours;
    date.zoneMinutes = minutes;
    date.zoneSign = sign == '-' ? '-' : '+';
}

// Renders the parsed date in the form of the options. Returns 1 or the
// failing status; may throw std::bad_alloc.
EngineStatus Render(const MailDate& date, std::int32_t options, std::string& out) {
    const bool shortDay = (options & DATE_USE_LONGDAYNAME) == 0;
    const bool shortMonth = (options & DATE_USE_LONGMONTHNAME) == 0;
    const bool seconds = (options & DATE_INCLUDE_SECONDS) != 0;
    const bool zone = (options & DATE_INCLUDE_TIMEZONE) != 0;
    auto format = [&](char* buffer, std::int64_t size) {
        if ((options & DATE_NO_TIME) != 0) {
            return date.FormatDatePart(buffer, size, shortDay, shortMonth);
        }
        return date.FormatDate(buffer, size, shortDay, shortMonth, seconds, false, zone);
    };
    const std::int32_t needed = format(nullptr, 0);
    if (needed <= 0) return status::kFailed;
    out.assign(static_cast<std::size_t>(needed), '\0');
    const std::int32_t length = format(out.data(), needed);
    if (length < 0 || length >= needed) {
        out.clear();
        return status::kFailed;
    }
    out.resize(static_cast<std::size_t>(length));
    return status::kSuccess;
}

// ParseDate, which may throw std::bad_alloc.
int ReadDate(std::string_view text, MailDate& date) {
    date.Clear();
    const std::string normalized = NormalizeFieldText(text);
    DateReader reader(normalized);
    if (reader.empty()) return kRejected;
    if (!ReadDayName(reader, date)) return kRejected;
    if (!ReadDayMonthYear(reader, date)) return kRejected;
    if (!ReadHourMinute(reader, date)) return kRejected;
    if (!ReadSeconds(reader, date)) return kRead;
    ReadZone(reader, date);
    return kRead;
}

}  // namespace

int ParseDate(std::string_view text, MailDate& date) noexcept {
    int result = -1;
    if (RanWithoutExhaustion([&] { result = ReadDate(text, date); })) return result;
    date.Clear();
    return -1;
}

std::int32_t DateText(const ParsedMessage& message, std::int32_t dateOptions,
                      std::string& out) noexcept {
    out.clear();
    EngineStatus result = status::kSuccess;
    GuardNoMemory(result, [&] {
        const SharedText* body = GetFieldBody(message.fields, "Date", 0);
        if (body == nullptr) return;
        MailDate date;
        result = ReadDate(body->view(), date) == kRead ? Render(date, dateOptions, out)
                                                       : status::kFailed;
    });
    if (result != status::kSuccess) out.clear();
    return result;
}

}  // namespace eml
