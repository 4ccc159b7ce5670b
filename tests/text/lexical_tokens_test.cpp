/*
 * Tests the splitting of header text into quoted pairs, quoted strings, comments and domain
 * literals. The Skip functions find the end of one piece from its opening byte; LexicalScanner,
 * FindOutside and the append functions are then checked on whole texts. The pieces argument
 * chooses which kinds are recognised, while backslash pairs are recognised under every choice
 * tried here. Unclosed pieces are tested throughout, since they run to the end of the text and are
 * reported as not closed. The last test writes a quoted string and reads it back with the
 * functions tested before it.
 */
#include "text/lexical_tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace eml {
namespace {

// What FindOutside returns when no wanted byte lies outside the pieces.
constexpr std::size_t kNone = std::string_view::npos;

// Only comments nest: "(a(b)c)d" ends at 7, after the outer parenthesis, whereas a literal ends at
// its first unescaped bracket. A backslash hides the next byte in all of these pieces, so
// "[a\]b]c" ends at 6 and not at 4.
TEST(LexicalPieces, WhereEachPieceEnds) {
    using Skip = LexicalPiece (*)(std::string_view, std::size_t) noexcept;
    struct Row {
        Skip skip;
        const char* text;
        // Offset of the piece's opening byte, which need not be the start of the text.
        std::size_t open;
        // One past the piece's last byte, counted from the start of the text and not from open:
        // the empty string in x"" opens at 1 and ends at 3. For an unclosed piece it is the length
        // of the text.
        std::size_t end;
        bool closed;
    } rows[] = {
        {SkipQuotedPair, "\\ab", 0, 2, true},
        {SkipQuotedPair, "\\", 0, 1, false},
        {SkipQuotedPair, "x\\", 1, 2, false},
        {SkipQuotedString, "\"ab\"c", 0, 4, true},
        {SkipQuotedString, "x\"\"", 1, 3, true},
        {SkipQuotedString, "\"a\\\"b\"c", 0, 6, true},
        {SkipQuotedString, "\"a\\\\\"b", 0, 5, true},
        {SkipQuotedString, "\"(a]\"", 0, 5, true},
        {SkipQuotedString, "\"open", 0, 5, false},
        {SkipQuotedString, "\"\\\"", 0, 3, false},
        {SkipQuotedString, "\"ends\\", 0, 6, false},
        {SkipDomainLiteral, "[1.2]x", 0, 5, true},
        {SkipDomainLiteral, "[a\\]b]c", 0, 6, true},
        {SkipDomainLiteral, "[\"]\"", 0, 3, true},
        {SkipDomainLiteral, "[open\\", 0, 6, false},
        {SkipComment, "(a)b", 0, 3, true},
        {SkipComment, "(a(b)c)d", 0, 7, true},
        {SkipComment, "(a(b)c", 0, 6, false},
        {SkipComment, "(a\\)b)c", 0, 6, true},
        {SkipComment, "(a\\(b)c", 0, 6, true},
        // Quotes are plain bytes in a comment: they hide no parenthesis.
        {SkipComment, "(\"(\")", 0, 5, false},
        {SkipComment, "(\")\"", 0, 3, true},
        {SkipComment, "(\\", 0, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const LexicalPiece piece = row.skip(row.text, row.open);
        EXPECT_EQ(piece.end, row.end);
        EXPECT_EQ(piece.closed, row.closed);
    }
}

// Tokens as "Kind[text]", with "!" after the kind of an unclosed one.
std::string Tokens(std::string_view text, unsigned pieces) {
    // Indexed by the numeric value of the token's kind, so the letters must stay in the order of
    // that enum: plain run, quoted pair, quoted string, comment, domain literal.
    static constexpr const char* kNames[] = {"R", "P", "Q", "C", "L"};
    std::string out;
    LexicalScanner scanner(text, pieces);
    LexicalToken token;
    while (scanner.Next(token)) {
        if (!out.empty()) out += ' ';
        out += kNames[static_cast<int>(token.kind)];
        if (!token.closed) out += '!';
        out += '[';
        // The token's text includes its delimiters, so the tokens put together give back the input
        // and a lost or doubled byte shows in the result.
        out.append(token.text);
        out += ']';
    }
    return out;
}

// One text is split under three choices to show that a kind left out stays in the plain run: with
// quoted strings only, "(e) [f]" is ordinary text. Stray closing brackets open nothing. Three
// backslashes give one full pair and one unclosed pair.
TEST(LexicalScanner, TokensByChosenPieces) {
    constexpr unsigned kAll = kQuotedStrings | kComments | kDomainLiterals;
    struct Row {
        const char* text;
        unsigned pieces;
        const char* want;
    } rows[] = {
        {"", kAll, ""},
        {"plain text", kAll, "R[plain text]"},
        {"a\\\"b \"c d\" (e) [f]", kQuotedStrings, "R[a] P[\\\"] R[b ] Q[\"c d\"] R[ (e) [f]]"},
        {"a\\\"b \"c d\" (e) [f]", kAll, "R[a] P[\\\"] R[b ] Q[\"c d\"] R[ ] C[(e)] R[ ] L[[f]]"},
        {"a\\\"b \"c d\" (e) [f]", kQuotedPairsOnly, "R[a] P[\\\"] R[b \"c d\" (e) [f]]"},
        {"\"(x)\" (\"y\")", kAll, "Q[\"(x)\"] R[ ] C[(\"y\")]"},
        {"a) b] c\"", kComments | kDomainLiterals, "R[a) b] c\"]"},
        {"x (y (z)", kComments, "R[x ] C![(y (z)]"},
        {"x \"y\\", kQuotedStrings, "R[x ] Q![\"y\\]"},
        {"a\\", kAll, "R[a] P![\\]"},
        {"\\\\\\", kAll, "P[\\\\] P![\\]"},
        {"[a\\]\"b]\"c\"", kAll, "L[[a\\]\"b]] Q[\"c\"]"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Tokens(row.text, row.pieces), row.want)
            << ::testing::PrintToString(row.text) << " pieces " << row.pieces;
    }
}

TEST(LexicalScanner, DeepNestingAndLongTextsInOnePass) {
    // Deep enough that a scanner calling itself for each parenthesis would risk running out of
    // stack; the comment spans 400000 bytes and the x after it must still be found.
    const std::size_t depth = 200000;
    const std::string nested = std::string(depth, '(') + std::string(depth, ')') + "x";
    EXPECT_EQ(Tokens(nested, kComments), "C[" + nested.substr(0, 2 * depth) + "] R[x]");
    EXPECT_EQ(SkipComment(nested, 0).end, 2 * depth);

    // Each repeat is an escaped quote and a comma, so the first comma is at 2. Were the quote
    // taken as an opening one, the later quotes, all escaped, would never close it and no comma
    // would be found.
    std::string pairs;
    for (int i = 0; i < 100000; ++i) pairs += "\\\",";
    EXPECT_EQ(FindOutside(pairs, ",", kQuotedStrings), 2u);
    EXPECT_EQ(FindOutside(pairs, ";", kQuotedStrings), kNone);
}

// An unclosed piece hides everything up to the end, so "(a,b" has no comma to find. A start beyond
// the text gives kNone too.
TEST(FindOutside, SkipsQuotedPairsAndChosenPieces) {
    struct Row {
        const char* text;
        // A set of bytes, not a string to match: with ",:" the text "x:y,z" gives 1, the first of
        // either.
        const char* wanted;
        unsigned pieces;
        std::size_t from;
        // Counted from the start of the text even when the search begins later: "a,b,c" searched
        // from 2 gives 3.
        std::size_t want;
    } rows[] = {
        {"a,b", ",", kQuotedPairsOnly, 0, 1},
        {"a\\,b,c", ",", kQuotedPairsOnly, 0, 4},
        {"\"a,b\",c", ",", kQuotedStrings, 0, 5},
        {"\"a,b\",c", ",", kQuotedPairsOnly, 0, 2},
        {"\"a\\\",b\",c", ",", kQuotedStrings, 0, 7},
        {"[a,b],c", ",", kDomainLiterals, 0, 5},
        {"[a,b],c", ",", kQuotedStrings, 0, 2},
        {"(a,(b,)),c", ",", kComments, 0, 8},
        {"\"a,b", ",", kQuotedStrings, 0, kNone},
        {"(a,b", ",", kComments, 0, kNone},
        {"x:y,z", ",:", kQuotedStrings, 0, 1},
        {"\"a,;:\"x;", ",:;", kQuotedStrings, 0, 7},
        {"\\;(;)[;]a:", ",:;", kComments | kDomainLiterals, 0, 9},
        {"a,b,c", ",", kQuotedPairsOnly, 2, 3},
        {"a,\"b,c\",d", ",", kQuotedStrings, 2, 7},
        // A wanted byte counts before the piece it would open.
        {"a\"b\"", "\"", kQuotedStrings, 0, 1},
        {"\\\"a\"", "\"", kQuotedPairsOnly, 0, 3},
        {"\\", ",", kQuotedPairsOnly, 0, kNone},
        {"ab", ",", kQuotedPairsOnly, 5, kNone},
        {"", ",", kQuotedStrings, 0, kNone},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FindOutside(row.text, row.wanted, row.pieces, row.from), row.want)
            << ::testing::PrintToString(row.text) << " wanted " << row.wanted << " from "
            << row.from;
    }
}

TEST(AppendUnescaped, EachPairGivesItsByteAndALoneBackslashStays) {
    struct Row {
        const char* text;
        const char* want;
    } rows[] = {
        {"", ""},           {"plain", "plain"},     {"a\\bc", "abc"},
        {"a\\\\b", "a\\b"}, {"\\\"x\\\"", "\"x\""}, {"a\\", "a\\"},
        {"\\\\\\", "\\\\"}, {"\\ \\\t", " \t"},
    };
    for (const Row& row : rows) {
        // Starts with some text so that overwriting instead of appending would be noticed.
        std::string out = "pre:";
        AppendUnescaped(out, row.text);
        EXPECT_EQ(out, std::string("pre:") + row.want) << ::testing::PrintToString(row.text);
    }
    // A whole pair gives its second byte; a lone backslash stands for itself, just as it does in
    // AppendUnescaped.
    EXPECT_EQ(QuotedByte("\\x"), "x");
    EXPECT_EQ(QuotedByte("\\"), "\\");
}

// Only quotes and backslashes get a backslash. In the row ending in a backslash this matters most:
// left as it is, it would escape the closing quote and the string would never end.
TEST(AppendQuotedString, ReadsBackAsOneClosedQuotedString) {
    struct Row {
        const char* text;
        const char* want;
    } rows[] = {
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"5\" screen", "\"5\\\" screen\""},
        {"a\\b", "\"a\\\\b\""},
        {"end\\", "\"end\\\\\""},
        {"\"\\\"", "\"\\\"\\\\\\\"\""},
        {"(a, b) <c>", "\"(a, b) <c>\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string out = "x";
        AppendQuotedString(out, row.text);
        EXPECT_EQ(out, std::string("x") + row.want);

        // Drops the x put there to check appending, so the opening quote is at 0. The view points
        // into out, which must not change from here on.
        const std::string_view quoted = std::string_view(out).substr(1);
        const LexicalPiece piece = SkipQuotedString(quoted, 0);
        EXPECT_TRUE(piece.closed);
        // An inner quote left unescaped would close the string early and give a smaller end.
        EXPECT_EQ(piece.end, quoted.size());
        std::string back;
        // Takes off the two outer quotes first, because AppendUnescaped removes backslashes only.
        AppendUnescaped(back, quoted.substr(1, quoted.size() - 2));
        EXPECT_EQ(back, row.text);
    }
}

}  // namespace
}  // namespace eml
