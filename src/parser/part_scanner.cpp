#include "parser/part_scanner.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "parser/dash_lines.h"

namespace eml {

namespace {

constexpr std::string_view kCrLf = "\r\n";

}  // namespace

PartScanner::PartScanner(const SharedText& body, std::string_view delimiter,
                         std::size_t indexedFrom)
    : body_(body.view()), delimiter_(delimiter) {
    if (body_.size() < 4) return;
    if (delimiter_.find(kCrLf) != std::string_view::npos) {
        BuildFailureTable();
    } else {
        UseIndex(body, indexedFrom);
    }
    next_ = FindDelimiterLine(0);
}

bool PartScanner::Next(std::string_view& part) noexcept {
    std::size_t line = next_;
    next_ = std::string_view::npos;
    if (line == std::string_view::npos) return false;
    std::size_t after = line + delimiter_.size();
    if (body_.substr(after, 2) == "--") return false;  // close delimiter
    std::size_t crlf = body_.find(kCrLf, after);
    if (crlf == std::string_view::npos || crlf + 2 == body_.size()) return false;
    std::size_t start = crlf + 2;
    next_ = FindDelimiterLine(start);
    std::size_t end = body_.size();
    if (next_ != std::string_view::npos) end = next_ >= start + 2 ? next_ - 2 : start;
    part = body_.substr(start, end - start);
    return true;
}

// The buffer's dash lines that may match, from the first one that can
// start a line of the body (position 2 or later: the CR LF before it must
// lie inside the body). Position 0 is compared apart.
void PartScanner::UseIndex(const SharedText& body, std::size_t indexedFrom) {
    const SharedText::Buffer& buffer = body.buffer();
    if (buffer == nullptr || buffer->bytes().size() < indexedFrom) return;
    const std::string_view bytes = buffer->bytes();
    const std::less<const char*> before;
    if (before(body_.data(), bytes.data()) ||
        before(bytes.data() + bytes.size(), body_.data() + body_.size())) {
        return;  // not a view into its buffer: scanned
    }
    offset_ = static_cast<std::size_t>(body_.data() - bytes.data());
    std::span<const std::size_t> lines = buffer->DashLines().Candidates(delimiter_);
    candidates_ = {std::lower_bound(lines.begin(), lines.end(), offset_ + 2), lines.end()};
    indexed_ = true;
}

// Boundaries of one message often share a long prefix, so the last
// character is compared first.
bool PartScanner::MatchesAt(std::size_t pos) const noexcept {
    const std::size_t length = delimiter_.size();
    return body_.size() - pos >= length &&
           AsciiLower(body_[pos + length - 1]) == AsciiLower(delimiter_.back()) &&
           EqualsNoCase(body_.substr(pos, length), delimiter_);
}

// The first delimiter line that starts at or after from. Calls come with
// growing from.
std::size_t PartScanner::FindDelimiterLine(std::size_t from) noexcept {
    if (!failure_.empty()) return FindByAutomaton(from);
    if (indexed_) return FindByIndex(from);
    bool lineStart = from == 0 || (from >= 2 && body_.substr(from - 2, 2) == kCrLf);
    if (lineStart && MatchesAt(from)) return from;
    // Every delimiter begins with "--", which has no letter case, so
    // only lines that begin with it are compared.
    std::size_t search = from == 0 ? 0 : from - 1;
    while (true) {
        std::size_t crlf = FindLineOfDashes(search);
        if (crlf == std::string_view::npos) return std::string_view::npos;
        std::size_t pos = crlf + 2;
        if (pos > from && MatchesAt(pos)) return pos;
        search = crlf + 1;
    }
}

// The candidates ascend and each is looked at once; those past the last
// place a whole delimiter fits end the search.
std::size_t PartScanner::FindByIndex(std::size_t from) noexcept {
    if (from == 0 && MatchesAt(0)) return 0;
    if (body_.size() < delimiter_.size()) return std::string_view::npos;
    const std::size_t last = offset_ + body_.size() - delimiter_.size();
    while (!candidates_.empty()) {
        const std::size_t line = candidates_.front();
        if (line > last) break;
        candidates_ = candidates_.subspan(1);
        const std::size_t pos = line - offset_;
        if (pos >= from && MatchesAt(pos)) return pos;
    }
    candidates_ = {};
    return std::string_view::npos;
}

// Position of the next CR LF "--" at or after `from`. The search runs
// on "-", which is rare in bodies (base64 has none), rather than on CR,
// which ends every line.
std::size_t PartScanner::FindLineOfDashes(std::size_t from) const noexcept {
    std::size_t dash = from + 2;
    while (dash + 1 < body_.size()) {
        const void* found = std::memchr(body_.data() + dash, '-', body_.size() - dash - 1);
        if (found == nullptr) return std::string_view::npos;
        dash = static_cast<std::size_t>(static_cast<const char*>(found) - body_.data());
        if (body_[dash + 1] == '-' && body_[dash - 1] == '\n' && body_[dash - 2] == '\r') {
            return dash - 2;
        }
        ++dash;
    }
    return std::string_view::npos;
}

// A delimiter that holds a CR LF (only an escaped line break in the
// parameter gives one) can match at line starts that overlap, and
// comparing at each would cost its length every time. Its matches are
// found by one pass of a case-blind KMP automaton instead.
void PartScanner::BuildFailureTable() {
    failure_.assign(delimiter_.size(), 0);
    std::size_t k = 0;
    for (std::size_t i = 1; i < delimiter_.size(); ++i) {
        while (k > 0 && AsciiLower(delimiter_[i]) != AsciiLower(delimiter_[k])) {
            k = failure_[k - 1];
        }
        if (AsciiLower(delimiter_[i]) == AsciiLower(delimiter_[k])) ++k;
        failure_[i] = k;
    }
}

std::size_t PartScanner::FindByAutomaton(std::size_t from) noexcept {
    while (scanned_ < body_.size()) {
        const char c = AsciiLower(body_[scanned_++]);
        while (matched_ > 0 && AsciiLower(delimiter_[matched_]) != c) {
            matched_ = failure_[matched_ - 1];
        }
        if (AsciiLower(delimiter_[matched_]) == c) ++matched_;
        if (matched_ < delimiter_.size()) continue;
        const std::size_t start = scanned_ - matched_;
        matched_ = failure_[matched_ - 1];
        const bool lineStart =
            start == 0 || (start >= 2 && body_[start - 2] == '\r' && body_[start - 1] == '\n');
        if (start >= from && lineStart) return start;
    }
    return std::string_view::npos;
}

}  // namespace eml
