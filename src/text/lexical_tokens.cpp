#include "text/lexical_tokens.h"

namespace eml {

namespace {

constexpr std::size_t kNotFound = std::string_view::npos;
constexpr std::size_t kMaxWanted = 8;

// The piece that ends at the first `close` no backslash quotes.
LexicalPiece SkipToClose(std::string_view text, std::size_t open, char close) noexcept {
    const char stops[] = {'\\', close};
    std::size_t i = open + 1;
    while (true) {
        i = text.find_first_of(std::string_view(stops, 2), i);
        if (i == kNotFound) return {text.size(), false};
        if (text[i] == close) return {i + 1, true};
        i += 2;  // the quoted pair
    }
}

// Fills openers with the bytes that open a quoted pair or a chosen piece.
std::size_t Openers(unsigned pieces, char* openers) noexcept {
    std::size_t count = 0;
    openers[count++] = '\\';
    if (pieces & kQuotedStrings) openers[count++] = '"';
    if (pieces & kComments) openers[count++] = '(';
    if (pieces & kDomainLiterals) openers[count++] = '[';
    return count;
}

// The piece that opens with byte `c` at `at`, and its kind.
LexicalPiece SkipPiece(std::string_view text, std::size_t at, TokenKind& kind) noexcept {
    switch (text[at]) {
        case '\\':
            kind = TokenKind::kQuotedPair;
            return SkipQuotedPair(text, at);
        case '"':
            kind = TokenKind::kQuotedString;
            return SkipQuotedString(text, at);
        case '(':
            kind = TokenKind::kComment;
            return SkipComment(text, at);
        default:
            kind = TokenKind::kDomainLiteral;
            return SkipDomainLiteral(text, at);
    }
}

}  // namespace

LexicalPiece SkipQuotedPair(std::string_view text, std::size_t at) noexcept {
    if (at + 1 >= text.size()) return {text.size(), false};
    return {at + 2, true};
}

LexicalPiece SkipQuotedString(std::string_view text, std::size_t open) noexcept {
    return SkipToClose(text, open, '"');
}

LexicalPiece SkipDomainLiteral(std::string_view text, std::size_t open) noexcept {
    return SkipToClose(text, open, ']');
}

LexicalPiece SkipComment(std::string_view text, std::size_t open) noexcept {
    std::size_t depth = 1;
    std::size_t i = open + 1;
    while (true) {
        i = text.find_first_of("\\()", i);
        if (i == kNotFound) return {text.size(), false};
        if (text[i] == '\\') {
            i += 2;
        } else if (text[i] == '(') {
            ++depth;
            ++i;
        } else if (--depth == 0) {
            return {i + 1, true};
        } else {
            ++i;
        }
    }
}

LexicalScanner::LexicalScanner(std::string_view text, unsigned pieces) noexcept
    : text_(text), pieces_(pieces) {
    openerCount_ = Openers(pieces_, openers_);
}

bool LexicalScanner::Next(LexicalToken& token) noexcept {
    if (at_ >= text_.size()) return false;
    const std::size_t start = at_;
    const std::size_t opener = text_.find_first_of(std::string_view(openers_, openerCount_), at_);
    if (opener != start) {
        at_ = opener == kNotFound ? text_.size() : opener;
        token = {TokenKind::kRun, text_.substr(start, at_ - start), true};
        return true;
    }
    TokenKind kind;
    const LexicalPiece piece = SkipPiece(text_, start, kind);
    at_ = piece.end;
    token = {kind, text_.substr(start, at_ - start), piece.closed};
    return true;
}

std::size_t FindOutside(std::string_view text, std::string_view wanted, unsigned pieces,
                        std::size_t from) noexcept {
    if (wanted.size() > kMaxWanted) wanted = wanted.substr(0, kMaxWanted);
    char stops[kMaxWanted + 4];
    std::size_t count = wanted.copy(stops, wanted.size());
    char openers[4];
    const std::size_t openerCount = Openers(pieces, openers);
    for (std::size_t k = 0; k < openerCount; ++k) stops[count++] = openers[k];
    const std::string_view stopSet(stops, count);

    std::size_t i = from;
    while (true) {
        i = text.find_first_of(stopSet, i);
        if (i == kNotFound) return kNotFound;
        const char c = text[i];
        if (c != '\\' && wanted.find(c) != kNotFound) return i;
        TokenKind kind;
        i = SkipPiece(text, i, kind).end;
    }
}

std::string_view QuotedByte(std::string_view pair) noexcept {
    return pair.size() >= 2 ? pair.substr(1, 1) : pair;
}

void AppendUnescaped(std::string& out, std::string_view text) {
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('\\', start);
        if (slash == kNotFound || slash + 1 == text.size()) break;  // a lone one stays
        out.append(text.substr(start, slash - start));
        out += text[slash + 1];
        start = slash + 2;
    }
    out.append(text.substr(start));
}

void AppendQuotedString(std::string& out, std::string_view text) {
    std::size_t escapes = 0;
    for (char c : text) escapes += (c == '"' || c == '\\') ? 1 : 0;
    out.reserve(out.size() + text.size() + escapes + 2);
    out += '"';
    std::size_t start = 0;
    while (true) {
        const std::size_t special = text.find_first_of("\"\\", start);
        if (special == kNotFound) break;
        out.append(text.substr(start, special - start));
        out += '\\';
        out += text[special];
        start = special + 1;
    }
    out.append(text.substr(start));
    out += '"';
}

}  // namespace eml
