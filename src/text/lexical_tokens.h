// The lexical pieces of structured header fields (RFC 2822 section 3.2):
// the quoted pair, the quoted string, the comment (nested) and the domain
// literal, found in one left-to-right pass. Comment removal and space
// collapsing of field text, the parameter and address parsers, the
// character rules and the writer's quoting all build on these, so that they
// agree on where a piece begins and ends.
//
// A backslash quotes the byte after it everywhere, inside pieces and
// outside them; a final lone backslash quotes nothing and stands for
// itself. A piece left open runs to the end of the text and is reported
// unclosed: the caller decides what that means. The scanning functions look
// at a std::string_view and allocate nothing; each is one pass.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace eml {

// Where a piece that opens at a given position ends.
struct LexicalPiece {
    std::size_t end = 0;  // just past the piece; the text's size when left open
    bool closed = false;
};

// text[at] is a backslash: the pair is it and the byte after it; a final
// lone backslash is a piece of one byte, unclosed.
LexicalPiece SkipQuotedPair(std::string_view text, std::size_t at) noexcept;
// text[open] is '"' (or '['): up to and including the first '"' (or ']')
// that no backslash quotes.
LexicalPiece SkipQuotedString(std::string_view text, std::size_t open) noexcept;
LexicalPiece SkipDomainLiteral(std::string_view text, std::size_t open) noexcept;
// text[open] is '(': up to and including the ')' that brings the nesting
// back to zero; quoted pairs neither open nor close. Quotes inside a
// comment are plain bytes.
LexicalPiece SkipComment(std::string_view text, std::size_t open) noexcept;

// Which pieces a scan steps over as wholes; quoted pairs always are.
enum LexicalPieces : unsigned {
    kQuotedPairsOnly = 0,
    kQuotedStrings = 1u << 0,
    kComments = 1u << 1,
    kDomainLiterals = 1u << 2,
};

enum class TokenKind { kRun, kQuotedPair, kQuotedString, kComment, kDomainLiteral };

// A token is a view into the scanned text, its opening and closing bytes
// included; closed is false only for a piece left open at the end.
struct LexicalToken {
    TokenKind kind = TokenKind::kRun;
    std::string_view text;
    bool closed = true;
};

// A set of bytes, for scans that stop at any of a few bytes with one load
// per byte.
class ByteSet {
  public:
    constexpr ByteSet() = default;
    constexpr explicit ByteSet(std::string_view bytes) noexcept {
        for (char c : bytes) Add(c);
    }
    constexpr void Add(char c) noexcept { holds_[static_cast<unsigned char>(c)] = true; }
    constexpr bool Holds(char c) const noexcept { return holds_[static_cast<unsigned char>(c)]; }
    // Position of the first byte of the set at or after from; npos when none.
    std::size_t FindIn(std::string_view text, std::size_t from) const noexcept {
        for (std::size_t i = from; i < text.size(); ++i) {
            if (Holds(text[i])) return i;
        }
        return std::string_view::npos;
    }

  private:
    bool holds_[256] = {};
};

// Cuts a text into tokens: quoted pairs, the pieces chosen, and runs of the
// bytes between them (a run never holds a backslash or the opening byte of
// a chosen piece; closing bytes found outside their piece are run bytes).
class LexicalScanner {
  public:
    LexicalScanner(std::string_view text, unsigned pieces) noexcept;
    // The next token; false at the end of the text.
    bool Next(LexicalToken& token) noexcept;

  private:
    std::string_view text_;
    std::size_t at_ = 0;
    const ByteSet* openers_;
    bool onlyPairs_;
};

// Position of the first byte of `wanted` at or after `from` that is neither
// quoted by a backslash nor inside one of the chosen pieces; npos when none.
// A wanted byte counts before the piece it would open.
std::size_t FindOutside(std::string_view text, std::string_view wanted, unsigned pieces,
                        std::size_t from = 0) noexcept;

// The byte a quoted pair token stands for: the byte after the backslash, or
// the lone backslash itself.
std::string_view QuotedByte(std::string_view pair) noexcept;

// The two functions that write; they append to out and may throw
// std::bad_alloc.
// Appends text with every quoted pair replaced by the byte it quotes.
void AppendUnescaped(std::string& out, std::string_view text);
// Appends text as one quoted string: in double quotes, with a backslash
// before each '"' and '\' in it.
void AppendQuotedString(std::string& out, std::string_view text);

}  // namespace eml
