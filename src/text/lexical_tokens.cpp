/*
 * Both the scanner and FindOutside step over pieces through SkipPiece, which picks a skip function
 * by the opening byte, so tokens and searches agree on where a piece ends. Which bytes count as
 * opening comes from a table of byte sets built at compile time and indexed by the pieces mask.
 * Skipping from an opening byte inside the text ends past that byte, so the loops advance even
 * over unclosed pieces. The two append functions at the end handle backslashes on their own,
 * without the scanner.
 */
#include "text/lexical_tokens.h"

namespace eml {

namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

// The piece that ends at the first `close` no backslash quotes.
LexicalPiece SkipToClose(std::string_view text, std::size_t open, char close) noexcept {
    const std::size_t n = text.size();
    for (std::size_t i = open + 1; i < n; ++i) {
        if (text[i] == close) return {i + 1, true};
        // A final backslash moves i past n, which ends the loop, so the piece is reported as open
        // with end n, not beyond the text.
        if (text[i] == '\\') ++i;  // the quoted pair
    }
    return {n, false};
}

// The opening bytes of a quoted pair and of the chosen pieces, for each
// choice.
constexpr ByteSet MakeOpeners(unsigned pieces) noexcept {
    ByteSet openers;
    // Present even for a mask of 0, so a quoted quote or bracket is stepped over before it can be
    // mistaken for an opening byte.
    openers.Add('\\');
    if (pieces & kQuotedStrings) openers.Add('"');
    if (pieces & kComments) openers.Add('(');
    if (pieces & kDomainLiterals) openers.Add('[');
    return openers;
}

constexpr unsigned kPieceChoices = kQuotedStrings | kComments | kDomainLiterals;

// The index is the mask itself, so entry order matters: entry 3 (kQuotedStrings | kComments) stops
// at a backslash, '"' and '('. Another piece flag would double the table.
constexpr ByteSet kOpeners[kPieceChoices + 1] = {
    MakeOpeners(0), MakeOpeners(1), MakeOpeners(2), MakeOpeners(3),
    MakeOpeners(4), MakeOpeners(5), MakeOpeners(6), MakeOpeners(7),
};

const ByteSet& Openers(unsigned pieces) noexcept {
    // Masking off unknown bits keeps the index within 0 to 7.
    return kOpeners[pieces & kPieceChoices];
}

// The piece that opens at `at`, and its kind.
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
        // Any other byte is taken for '[', so callers must pass the position of an opening byte.
        default:
            kind = TokenKind::kDomainLiteral;
            return SkipDomainLiteral(text, at);
    }
}

// FindOutside for any number of wanted bytes; stops holds them and the
// openers.
std::size_t FindOutsideOf(std::string_view text, const ByteSet& stops, const ByteSet& wanted,
                          std::size_t from) noexcept {
    std::size_t i = from;
    while ((i = stops.FindIn(text, i)) != kNotFound) {
        // Tested before the skip, so a wanted '(' is found even when comments are chosen. A
        // backslash is not returned even if wanted; it starts a pair.
        if (text[i] != '\\' && wanted.Holds(text[i])) return i;
        TokenKind kind;
        i = SkipPiece(text, i, kind).end;
    }
    return kNotFound;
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
    const std::size_t n = text.size();
    // The opening parenthesis already counts: "(a(b)c)" goes 1, 2, 1, 0 and ends at 7.
    std::size_t depth = 1;
    for (std::size_t i = open + 1; i < n; ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return {i + 1, true};
        }
    }
    return {n, false};
}

LexicalScanner::LexicalScanner(std::string_view text, unsigned pieces) noexcept
    : text_(text), openers_(&Openers(pieces)), onlyPairs_((pieces & kPieceChoices) == 0) {}

bool LexicalScanner::Next(LexicalToken& token) noexcept {
    if (at_ >= text_.size()) return false;
    const std::size_t start = at_;
    // With quoted pairs alone the run ends at the next backslash, which
    // memchr finds fastest.
    const std::size_t opener = onlyPairs_ ? text_.find('\\', at_) : openers_->FindIn(text_, at_);
    // Also true when no opener was found; the run then takes the rest of the text. A run is
    // therefore never empty: ab"c"d gives ab, "c" and d.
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
    // Callers want one or two bytes: they are compared directly, so that no
    // set is built per call.
    if (wanted.empty()) return kNotFound;
    if (wanted.size() > 2) {
        // A copy, since the shared table must not gain the wanted bytes.
        ByteSet stops = Openers(pieces);
        for (char c : wanted) stops.Add(c);
        return FindOutsideOf(text, stops, ByteSet(wanted), from);
    }
    const char first = wanted.front();
    // For a single wanted byte this equals first, so one comparison serves both sizes.
    const char second = wanted.back();
    const ByteSet& openers = Openers(pieces);
    std::size_t i = from;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\\' && (c == first || c == second)) return i;
        if (!openers.Holds(c)) {
            ++i;
            continue;
        }
        TokenKind kind;
        // Searching "a;b";c for ';' with quoted strings chosen jumps from 0 to 5 and finds the
        // second semicolon.
        i = SkipPiece(text, i, kind).end;
    }
    return kNotFound;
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
        // Continues past the quoted byte, so two backslashes yield one and the second does not
        // start another pair.
        start = slash + 2;
    }
    out.append(text.substr(start));
}

void AppendQuotedString(std::string& out, std::string_view text) {
    std::size_t escapes = 0;
    for (char c : text) escapes += (c == '"' || c == '\\') ? 1 : 0;
    // Exact room for the result: a"b needs 3 + 1 + 2 = 6 bytes. Growing may move the buffer, so
    // text must not be a view into out.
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
