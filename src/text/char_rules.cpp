#include "text/char_rules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/lexical_tokens.h"

namespace eml {

namespace {

constexpr std::size_t kMaxBodyLine = 78;

unsigned char Byte(char c) {
    return static_cast<unsigned char>(c);
}

bool IsTspecial(char c) {
    // RFC 2045 section 5.1, in its order.
    return std::memchr("()<>@,;:\\\"/[]?=", c, 15) != nullptr;
}

bool IsQuotedWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Present(const char* text) {
    return text == nullptr ? std::string_view() : text;
}

}  // namespace

bool Is7Bit(std::string_view text) noexcept {
    for (char c : text) {
        if (Byte(c) >= 128) return false;
    }
    return true;
}

bool LineBreaksValid(std::string_view text) noexcept {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '\r') {
            if (i + 1 >= n || text[i + 1] != '\n') return false;
            ++i;  // the LF that belongs to this CR
        } else if (text[i] == '\n') {
            return false;  // an LF not taken by a CR above is bare
        }
    }
    return true;
}

bool FoldingValid(std::string_view text) noexcept {
    std::size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string_view::npos) {
        at += 2;
        if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return false;
        // The continued line must hold more than white space: such a line
        // may not be generated, and readers disagree on where it ends.
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at >= text.size() || text.substr(at, 2) == "\r\n") return false;
    }
    return true;
}

bool IsToken(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text) {
        if (Byte(c) < 33 || Byte(c) > 126 || IsTspecial(c)) return false;
    }
    return true;
}

bool IsQuotedString(std::string_view text) noexcept {
    bool quoted = false;  // the one quoted string was seen
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsQuotedWhiteSpace(c)) {
            ++i;
            continue;
        }
        LexicalPiece piece;
        if (c == '(') {
            piece = SkipComment(text, i);
        } else if (c == '"' && !quoted) {
            piece = SkipQuotedString(text, i);
            quoted = true;
        } else {
            return false;  // a second quoted string or anything else
        }
        if (!piece.closed) return false;
        i = piece.end;
    }
    return quoted;
}

bool IsHeaderText(std::string_view text) noexcept {
    return Is7Bit(text) && LineBreaksValid(text) && FoldingValid(text);
}

bool IsParameterValue(std::string_view text) noexcept {
    return IsHeaderText(text) && (IsToken(text) || IsQuotedString(text));
}

bool IsFieldName(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text) {
        if (Byte(c) < 33 || Byte(c) > 126 || c == ':') return false;
    }
    return true;
}

namespace {

// Whether text[0, length) holds no byte from 128 and no LF, eight bytes at a
// time: a word fails when a byte has its high bit set or equals LF.
bool SevenBitWithoutLf(const char* text, std::size_t length) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text + i, 8);
        const std::uint64_t lf = x ^ (kOnes * '\n');
        if (((x | ((lf - kOnes) & ~lf)) & kHigh) != 0) return false;
    }
    for (; i < length; ++i) {
        if (Byte(text[i]) >= 128 || text[i] == '\n') return false;
    }
    return true;
}

}  // namespace

bool Is7BitBody(std::string_view text) noexcept {
    // Line by line: the next CR (looked for no further than a line may
    // reach), then the bytes before it a word at a time.
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const std::size_t reach = std::min(left, kMaxBodyLine + 1);
        const void* cr = std::memchr(p, '\r', reach);
        const std::size_t line = cr != nullptr ? static_cast<const char*>(cr) - p : reach;
        if (line > kMaxBodyLine || !SevenBitWithoutLf(p, line)) return false;
        if (cr == nullptr) return true;  // the last line, without a line end
        if (line + 1 >= left || p[line + 1] != '\n') return false;
        p += line + 2;
        left -= line + 2;
    }
    return true;
}

// Absent texts: the first three rules (and so IsHeaderText) pass them, the
// others refuse them; Is7BitBody treats an absent body as empty.
bool Is7Bit(const char* text) noexcept {
    return Is7Bit(Present(text));
}
bool LineBreaksValid(const char* text) noexcept {
    return LineBreaksValid(Present(text));
}
bool FoldingValid(const char* text) noexcept {
    return FoldingValid(Present(text));
}
bool IsToken(const char* text) noexcept {
    return text != nullptr && IsToken(std::string_view(text));
}
bool IsQuotedString(const char* text) noexcept {
    return text != nullptr && IsQuotedString(std::string_view(text));
}
bool IsHeaderText(const char* text) noexcept {
    return IsHeaderText(Present(text));
}
bool IsParameterValue(const char* text) noexcept {
    return text != nullptr && IsParameterValue(std::string_view(text));
}
bool IsFieldName(const char* text) noexcept {
    return text != nullptr && IsFieldName(std::string_view(text));
}
bool Is7BitBody(const char* text) noexcept {
    return Is7BitBody(Present(text));
}

}  // namespace eml
