/*
 * Runs the character rules for mail text against tables of good and bad input. CHECK_RULE hands a
 * rule's name and its two overloads to CheckRows, which asks the pointer form about each row and
 * the string_view form about rows that have a text. The first row of a table fixes the answer for
 * an absent text and the second for an empty one, and in these tables the two agree. Two further
 * tests leave the tables: one puts a bad byte at each place in a long body, the other passes views
 * that stop in the middle of a literal. The tests share no state.
 */
#include "text/char_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace eml {
namespace {

// One case for both forms of a rule. The text goes in as a C string, so a row cannot hold a NUL
// byte; ViewFormsMatch covers texts that end elsewhere.
struct Row {
    const char* in;  // null: an absent text
    bool want;
};

using Rule = bool (*)(const char*) noexcept;
using ViewRule = bool (*)(std::string_view) noexcept;

// Checks both forms of a rule; the view form only for present texts.
void CheckRows(const char* ruleName, Rule rule, ViewRule viewRule,
               std::initializer_list<Row> rows) {
    // Counts rows from 0 for the failure message, since several rows look alike once their control
    // bytes are printed.
    int index = 0;
    for (const Row& row : rows) {
        // A std::string must not be built from a null pointer, so the absent row gets a label of
        // its own.
        const std::string shown =
            row.in == nullptr ? std::string("<absent>") : "'" + std::string(row.in) + "'";
        EXPECT_EQ(rule(row.in), row.want) << ruleName << " row " << index << ": " << shown;
        // A string_view made from a null pointer is undefined behaviour, so the absent row goes to
        // the pointer form only.
        if (row.in != nullptr) {
            EXPECT_EQ(viewRule(row.in), row.want)
                << ruleName << " view, row " << index << ": " << shown;
        }
        ++index;
    }
}

// The casts pick one overload each from the rule's overload set; the bare name would be ambiguous.
// The rows come in through __VA_ARGS__ because the preprocessor splits a braced list at its
// commas.
#define CHECK_RULE(rule, ...) \
    CheckRows(#rule, static_cast<Rule>(rule), static_cast<ViewRule>(rule), __VA_ARGS__)

// 0x7f is the highest byte accepted and 0x80 the lowest refused, so these two rows pin the limit
// from both sides.
TEST(CharRules, Is7Bit) {
    CHECK_RULE(Is7Bit, {{nullptr, true},
                        {"", true},
                        {"plain text\r\n", true},
                        {"\x7f", true},
                        {"\x80", false},
                        {"caf\xc3\xa9", false},
                        {"ok\xff", false}});
}

// CR and LF count only as a pair in that order. In "\r\r\n" the first CR is followed by another
// CR, which spoils the text although a good pair comes after it; in "a\r\n\n" it is the second LF
// that stands alone.
TEST(CharRules, LineBreaksValid) {
    CHECK_RULE(LineBreaksValid, {{nullptr, true},
                                 {"", true},
                                 {"a\r\nb", true},
                                 {"\r\n\r\n", true},
                                 {"a\rb", false},
                                 {"a\nb", false},
                                 {"a\r", false},
                                 {"\n\r", false},
                                 {"\r\r\n", false},
                                 {"a\r\n\n", false}});
}

// Each CR LF must be followed by a space or tab, and the line so continued needs a visible byte
// before the next break or the end. "a\r\n \t b" passes because of its b, while "a\r\n \t" has
// white space only. A break at the very end continues nothing and fails as well.
TEST(CharRules, FoldingValid) {
    CHECK_RULE(FoldingValid,
               {{nullptr, true},
                {"", true},
                {"a\r\n b", true},
                {"a\r\n\tb", true},
                {"a\r\n b\r\n c", true},
                {"a\r\nb", false},
                {"a\r\n", false},
                {"a\r\n b\r\n", false},
                {"\r\n", false},
                // a continued line must hold more than white space
                {"a\r\n \r\n b", false},
                {"a\r\n ", false},
                {"a\r\n \t", false},
                {"a\r\n\t\t\r\n b", false},
                {"a\r\n \t b", true},
                // a bare CR or LF is not a line break, so folding says nothing about it
                {"a\rb", true},
                {"a\nb", true}});
}

// An absent or empty text is no token, unlike in the rules above, where having nothing to object
// to is enough. Control bytes, the space and 8-bit bytes are refused along with the separators.
TEST(CharRules, IsToken) {
    CHECK_RULE(IsToken, {{nullptr, false},
                         {"", false},
                         {"plain", true},
                         {"US-ASCII", true},
                         {"report.pdf", true},
                         {"vnd.ms-excel", true},
                         {"!#$%&'*+-.^_`{|}~", true},
                         {"a b", false},
                         {"a\tb", false},
                         {"\x7f", false},
                         {"caf\xc3\xa9", false},
                         {"text/plain", false}});
    // Each of the fifteen tspecials is refused, alone and inside a word.
    for (char c : std::string("()<>@,;:\\\"/[]?=")) {
        // Each separator is tried as the whole text and at offset 2 of "ab?cd", so a rule that
        // looked only at the first or last byte would be caught.
        const std::string alone(1, c);
        const std::string inside = "ab" + alone + "cd";
        EXPECT_FALSE(IsToken(alone.c_str())) << "'" << c << "'";
        EXPECT_FALSE(IsToken(inside.c_str())) << "'" << c << "'";
    }
}

// Exactly one quoted string is wanted, with white space, folds and comments allowed on either
// side. A quote closes the string only after an even run of backslashes: after two it closes,
// after three it is part of the text and another one is needed. Comments nest and must be closed,
// and parentheses inside the quotes have no meaning.
TEST(CharRules, IsQuotedString) {
    CHECK_RULE(IsQuotedString,
               {{nullptr, false},
                {"", false},
                {"\"a\"", true},
                {"\"\"", true},
                {"  \"a b\"  ", true},
                {"\r\n\t\"a\"\r\n ", true},
                {"\"a", false},
                {"a", false},
                {"a\"b\"", false},
                {"\"a\" b", false},
                {"\"a\"\"b\"", false},
                {"\"a\\\"b\"", true},     // escaped quote inside
                {"\"a\\\\\"", true},      // two backslashes, then the closing quote
                {"\"a\\\"", false},       // the only closing quote is escaped
                {"\"a\\\\\\\"\"", true},  // three backslashes escape, a fourth quote closes
                {"(note) \"a\"", true},
                {"\"a\" (note)", true},
                {"(a (nested) c)\"x\"(z)", true},
                {"(unclosed \"x\"", false},
                {"(escaped \\) paren \"x\"", false},
                {"(escaped \\) paren) \"x\"", true},
                {"\"(not a comment\"", true},
                {"\"a\"(c)\"b\"", false},
                {")\"a\"", false},
                {"\"a\")", false}});
}

// Joins the 7-bit, line break and folding rules. The row with "Injected: 1" has a continued line
// of one space; a reader that takes such a line for an empty one would see the header end there,
// so the whole text is refused.
TEST(CharRules, IsHeaderText) {
    CHECK_RULE(IsHeaderText, {{nullptr, true},
                              {"", true},
                              {"Hello there", true},
                              {"folded\r\n line", true},
                              {"unfolded\r\nline", false},
                              {"bare\nLF", false},
                              {"bare\rCR", false},
                              {"ends\r\n", false},
                              {"x\r\n \r\n Injected: 1", false},
                              {"caf\xc3\xa9", false}});
}

// Accepts either a token or a quoted string. Quoting makes the space in "iso 8859-1" acceptable,
// but it excuses neither an 8-bit byte nor a line break without a fold.
TEST(CharRules, IsParameterValue) {
    CHECK_RULE(IsParameterValue, {{nullptr, false},
                                  {"", false},
                                  {"utf-8", true},
                                  {"report.pdf", true},
                                  {"\"iso 8859-1\"", true},
                                  {"iso 8859-1", false},
                                  {"\"a\r\n b\"", true},
                                  {"\"a\r\nb\"", false},
                                  {"\"caf\xc3\xa9\"", false},
                                  {"a\"b", false}});
}

// The row "!~" holds both ends of the accepted range, 0x21 and 0x7e. The space just below and 0x7f
// just above are refused, and so is the colon inside it, which ends a name in a header line.
TEST(CharRules, IsFieldName) {
    CHECK_RULE(IsFieldName, {{nullptr, false},
                             {"", false},
                             {"X-Mailer", true},
                             {"!~", true},
                             {"X:Y", false},
                             {"X Y", false},
                             {" X", false},
                             {"X\t", false},
                             {"\x7f", false},
                             {"X\xc3\xa9", false}});
}

// A line may hold 78 bytes without its CR LF: 78 pass and 79 fail, on the first line or a later
// one. A break at the end leaves an empty last line, which is fine. The strings are named locals
// because the rows keep only their c_str() pointers.
TEST(CharRules, Is7BitBody) {
    const std::string line78(78, 'a');
    const std::string line79(79, 'a');
    const std::string twoLines = line78 + "\r\n" + line78;
    const std::string longSecond = "short\r\n" + line79;
    const std::string endsWithBreak = line78 + "\r\n";
    CHECK_RULE(Is7BitBody, {{nullptr, true},
                            {"", true},
                            {line78.c_str(), true},
                            {line79.c_str(), false},
                            {twoLines.c_str(), true},
                            {longSecond.c_str(), false},
                            {endsWithBreak.c_str(), true},
                            {"a\nb", false},
                            {"a\rb", false},
                            {"a\r", false},
                            {"caf\xc3\xa9", false},
                            {"tab\there\r\n", true}});
}

// A byte that breaks the rule (8-bit, bare LF, CR without LF) at every
// offset of a line, whichever eight-byte word it falls in, and lines at the
// length limit either side of it.
TEST(CharRules, Is7BitBodyAtEveryOffset) {
    // Three full lines with two breaks make 238 bytes, 234 of them letters, so the loops below try
    // 936 broken texts.
    const std::string line(78, 'a');
    const std::string text = line + "\r\n" + line + "\r\n" + line;
    EXPECT_TRUE(Is7BitBody(std::string_view(text)));
    for (const char bad : {'\x80', '\xff', '\n', '\r'}) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            // The bytes of the two breaks are left alone: putting a CR where a CR already stands
            // would change nothing, and the text would rightly pass.
            if (text[at] != 'a') continue;
            std::string broken = text;
            broken[at] = bad;
            // A CR just before a line's own CR LF is a CR without LF too.
            EXPECT_FALSE(Is7BitBody(std::string_view(broken))) << int(bad) << " at " << at;
        }
    }
    // The 79th byte is put on the first line here and on the unended last line below, so the
    // length must also be checked where no CR LF follows.
    EXPECT_FALSE(Is7BitBody(std::string_view(line + "a\r\n" + line)));
    EXPECT_FALSE(Is7BitBody(std::string_view(line + "\r\n" + line + "a")));
}

// The view forms give the same answers as the pointer forms for present
// texts, including texts that are not NUL-terminated where they end.
TEST(CharRules, ViewFormsMatch) {
    // Each view below stops just before a byte that would turn the answer round. Here the view is
    // "a" with its quotes, and reading on into junk would make it invalid.
    const std::string_view cut = std::string_view("\"a\"junk", 3);
    EXPECT_TRUE(IsQuotedString(cut));
    EXPECT_TRUE(IsParameterValue(cut));
    EXPECT_TRUE(IsToken(std::string_view("plain;", 5)));
    EXPECT_TRUE(IsFieldName(std::string_view("X-A:", 3)));
    EXPECT_TRUE(LineBreaksValid(std::string_view("a\r\n\n", 3)));
    // The space that would make this a proper fold lies one byte past the view, so the text ends
    // in a bare break and must fail.
    EXPECT_FALSE(FoldingValid(std::string_view("a\r\n b", 3)));
    EXPECT_TRUE(Is7BitBody(std::string_view("ab\x80", 2)));
}

}  // namespace
}  // namespace eml
