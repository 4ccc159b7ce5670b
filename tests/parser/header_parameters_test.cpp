/*
 * Checks how Content-Type and Content-Disposition bodies are parsed into a type, a subtype and an
 * ordered parameter list, and how single values are read back. The parser tests run tables of raw
 * bodies through one function and compare the resulting HeaderValue. The accessor tests start from
 * a whole header, so field lookup, parsing and the copy into the caller's buffer work together. A
 * further test injects allocation failures to show that a parameter lost to memory exhaustion is
 * reported and not mistaken for an empty one.
 */
#include "parser/header_parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/parsed_text_out.h"
#include "parser/parser_test_util.h"
#include "support/alloc_failure.h"

namespace eml {
namespace {

using testing::NodeFrom;
using testing::TwoCall;

struct ParamRow {
    const char* name;
    const char* value;
};

// Keeps an unset text apart from an empty one in the comparisons; str() alone might not show the
// difference.
std::string Show(const MailString& text) {
    return text.IsNone() ? "(none)" : text.str();
}

// Compares by position, so order and duplicates matter as well as content.
void ExpectParameters(const HeaderValue& value, const std::vector<ParamRow>& want) {
    // An ASSERT in a helper leaves the helper only: it guards the indexing below, while the
    // calling test goes on to its next row.
    ASSERT_EQ(value.parameters.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(value.parameters[i].name.str(), want[i].name) << "parameter " << i;
        EXPECT_EQ(value.parameters[i].value.str(), want[i].value) << "parameter " << i;
    }
}

// The result is 1 only when both type and subtype are present. A failed parse may still set the
// type, as "text/" does, but keeps no parameters. A slash inside quotes does not separate, so
// "a/b"/c has the type "a/b" with its quotes, whereas parameter values lose theirs.
TEST(ParseContentType, Rows) {
    struct Row {
        const char* body;
        int result;
        const char* type;  // "(none)" when unset
        const char* subtype;
        std::vector<ParamRow> parameters;
    } rows[] = {
        {"text/plain; charset=\"ISO-8859-1\"", 1, "text", "plain", {{"charset", "ISO-8859-1"}}},
        {"Text/HTML;Charset=UTF-8", 1, "Text", "HTML", {{"Charset", "UTF-8"}}},
        {"multipart/mixed; boundary=\"a;b\"", 1, "multipart", "mixed", {{"boundary", "a;b"}}},
        {"text/plain (body) ; charset=us-ascii", 1, "text", "plain", {{"charset", "us-ascii"}}},
        {"text/", 0, "text", "(none)", {}},
        {"text / ", 0, "text", "(none)", {}},
        {"/plain", 0, "(none)", "(none)", {}},
        {"text", 0, "(none)", "(none)", {}},
        {"", 0, "(none)", "(none)", {}},
        {"(only comment)", 0, "(none)", "(none)", {}},
        {"text/;charset=x", 0, "text", "(none)", {}},
        {"text/plain", 1, "text", "plain", {}},
        {"text / plain ;", 1, "text", "plain", {}},
        {"\"a/b\"/c", 1, "\"a/b\"", "c", {}},
        {"text/plain; charset=a\\", 1, "text", "plain", {{"charset", "a\\"}}},
        // An escaped space keeps the space after it.
        {"text/plain; name=a\\  b", 1, "text", "plain", {{"name", "a  b"}}},
        {"text/plain;\r\n\tcharset=us-ascii;\r\n format=flowed",
         1,
         "text",
         "plain",
         {{"charset", "us-ascii"}, {"format", "flowed"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        HeaderValue value;
        // Stale content is planted so that each row, including the failing ones, also proves that
        // parsing clears the old parameters.
        value.parameters.push_back({MailString("old"), MailString("x")});
        EXPECT_EQ(ParseContentType(value, std::string_view(row.body)), row.result);
        EXPECT_EQ(Show(value.type), row.type);
        EXPECT_EQ(Show(value.subtype), row.subtype);
        ExpectParameters(value, row.parameters);
    }
    HeaderValue none;
    // The cast selects the overload for a field body; null is what a lookup returns for a missing
    // field, and it counts as a failed parse.
    EXPECT_EQ(ParseContentType(none, static_cast<const SharedText*>(nullptr)), 0);
    EXPECT_TRUE(none.type.IsNone());
}

// A disposition has no subtype, so the type alone decides the result. Without it, as in ";
// filename=x", the parameters are dropped too.
TEST(ParseDisposition, Rows) {
    struct Row {
        const char* body;
        int result;
        const char* type;
        std::vector<ParamRow> parameters;
    } rows[] = {
        {"attachment; filename=report.pdf", 1, "attachment", {{"filename", "report.pdf"}}},
        {"inline", 1, "inline", {}},
        {"inline ;", 1, "inline", {}},
        {"; filename=x", 0, "(none)", {}},
        {"", 0, "(none)", {}},
        {"attachment; filename=\"a b.txt\"; size=10",
         1,
         "attachment",
         {{"filename", "a b.txt"}, {"size", "10"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        HeaderValue value;
        EXPECT_EQ(ParseDisposition(value, std::string_view(row.body)), row.result);
        EXPECT_EQ(Show(value.type), row.type);
        EXPECT_TRUE(value.subtype.IsNone());
        ExpectParameters(value, row.parameters);
    }
}

// Entries without '=' or without a name are skipped, while "name=" is kept with an empty value. If
// a value holds a quoted part, that part alone counts: before"inside"after gives inside. A missing
// end quote takes in the rest, semicolons included. Repeated names are both kept, and numbered
// pieces such as filename*0 are not joined.
TEST(ParseParameters, Rows) {
    struct Row {
        const char* text;
        std::vector<ParamRow> parameters;
    } rows[] = {
        {"; a=1; b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1;b=2;", {{"a", "1"}, {"b", "2"}}},
        {";; a=1", {{"a", "1"}}},
        {"noequals; a=1", {{"a", "1"}}},
        {"=x; a=1", {{"a", "1"}}},
        {" =x", {}},
        {"name=", {{"name", ""}}},
        {"name= ", {{"name", ""}}},
        {"a = spaced value ", {{"a", "spaced value"}}},
        {"q=\"with \\\" quote\"", {{"q", "with \" quote"}}},
        {"q=\"semi;colon\"; r=2", {{"q", "semi;colon"}, {"r", "2"}}},
        {"q=before\"inside\"after", {{"q", "inside"}}},
        {"q=\"unclosed; r=2", {{"q", "unclosed; r=2"}}},
        {"b=a\\\\b\\c", {{"b", "a\\bc"}}},
        // A final lone backslash quotes nothing and stays.
        {"c=a\\", {{"c", "a\\"}}},
        {"q=\"open\\", {{"q", "open\\"}}},
        {"e=a\\;b; f=1", {{"e", "a;b"}, {"f", "1"}}},
        {"\"x=y\"=z", {{"\"x=y\"", "z"}}},
        {"a=1; A=2", {{"a", "1"}, {"A", "2"}}},
        {"filename*0=part; filename*1=two", {{"filename*0", "part"}, {"filename*1", "two"}}},
        {"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        HeaderValue value;
        ParseParameters(value, row.text);
        ExpectParameters(value, row.parameters);
    }
}

TEST(GetParameter, FirstMatchIgnoringCaseWholeNames) {
    HeaderValue value;
    ParseParameters(value, "a=1; A=2; filename*=utf-8''x; FileName=f.txt");
    ASSERT_NE(GetParameter(value, "a"), nullptr);
    // The list holds both a=1 and A=2; the lookup ignores case and takes the first.
    EXPECT_EQ(GetParameter(value, "A")->str(), "1");
    // Whole names are compared, so the earlier "filename*" does not answer for "filename", nor
    // does "file" match the start of either.
    EXPECT_EQ(GetParameter(value, "filename")->str(), "f.txt");
    EXPECT_EQ(GetParameter(value, "filename*")->str(), "utf-8''x");
    EXPECT_EQ(GetParameter(value, "file"), nullptr);
    EXPECT_EQ(GetParameter(value, static_cast<const char*>(nullptr)), nullptr);
}

TEST(ParameterAccessors, MessageAndEntityTexts) {
    // The second Content-Type is there to show that the first one is used.
    MimeEntityNode node = NodeFrom(
        "Content-Type: Text/HTML; Charset=\"UTF-8\"\r\n"
        "Content-Type: image/png\r\n"
        "Content-Disposition: Attachment; filename=\"a/b:c*?\\\"<>|.txt\"\r\n"
        "\r\n");
    auto call = [&](auto f) { return TwoCall(f); };
    // Type names come back in the spelling of the header, so a caller that compares them must
    // ignore case.
    EXPECT_EQ(call([&](char* b, std::int64_t s) { return ContentType(node, b, s); }), "Text");
    EXPECT_EQ(call([&](char* b, std::int64_t s) { return ContentSubtype(node, b, s); }), "HTML");
    EXPECT_EQ(call([&](char* b, std::int64_t s) { return CharSet(node, b, s); }), "UTF-8");
    EXPECT_EQ(
        call([&](char* b, std::int64_t s) { return GetContentParameter(node, "CHARSET", b, s); }),
        "UTF-8");
    // An unknown or null parameter name gives an empty text, not an error, so this call cannot
    // tell a missing parameter from an empty one.
    EXPECT_EQ(
        call([&](char* b, std::int64_t s) { return GetContentParameter(node, "nope", b, s); }), "");
    EXPECT_EQ(
        call([&](char* b, std::int64_t s) { return GetContentParameter(node, nullptr, b, s); }),
        "");
    EXPECT_EQ(call([&](char* b, std::int64_t s) { return DispositionType(node, b, s); }),
              "Attachment");
    // Filename undoes the escaped quote but leaves characters that file systems reserve; it does
    // not clean the name.
    EXPECT_EQ(call([&](char* b, std::int64_t s) { return Filename(node, b, s); }),
              "a/b:c*?\"<>|.txt");
    // Passing true replaces the reserved characters one for one. In a/b:c*?"<>|.txt the six
    // characters after c become six underscores.
    EXPECT_EQ(call([&](char* b, std::int64_t s) {
                  return GetDispositionParameter(node, "FILENAME", true, b, s);
              }),
              "a_b_c______.txt");
    EXPECT_EQ(call([&](char* b, std::int64_t s) {
                  return GetDispositionParameter(node, "filename", false, b, s);
              }),
              "a/b:c*?\"<>|.txt");

    MimeEntityNode bare = NodeFrom("Subject: x\r\n\r\nbody");
    EXPECT_EQ(call([&](char* b, std::int64_t s) { return ContentType(bare, b, s); }), "");
    EXPECT_EQ(call([&](char* b, std::int64_t s) { return CharSet(bare, b, s); }), "");
    EXPECT_EQ(call([&](char* b, std::int64_t s) { return Filename(bare, b, s); }), "");
}

// A parameter left out for lack of memory is a failure (-1, status -1),
// never an empty value handed out as found.
TEST(ParameterAccessors, MemoryExhaustionIsReported) {
    using Accessor = std::int32_t (*)(MimeEntityNode&, char*, std::int64_t);
    // The lambdas capture nothing, so they convert to plain function pointers and one loop can
    // drive both accessors.
    struct Row {
        const char* what;
        Accessor accessor;
        const char* want;
    } rows[] = {
        {"CharSet", [](MimeEntityNode& n, char* b, std::int64_t s) { return CharSet(n, b, s); },
         "iso-8859-2"},
        {"Filename", [](MimeEntityNode& n, char* b, std::int64_t s) { return Filename(n, b, s); },
         "report.pdf"},
    };
    // In both fields the wanted parameter follows another one, so a list cut short by a failed
    // allocation would lose it.
    const MimeEntityNode original = NodeFrom(
        "Content-Type: text/plain; format=flowed; charset=iso-8859-2\r\n"
        "Content-Disposition: attachment; size=12; filename=\"report.pdf\"\r\n\r\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (std::size_t n = 1; n < 1000; ++n) {
            // Each round takes a fresh copy, made outside the scope, so neither the status nor any
            // state from the round before carries over.
            MimeEntityNode node = original;
            char buffer[64];
            std::int32_t got;
            bool triggered;
            {
                eml::testing::AllocFailureScope scope(n);
                got = row.accessor(node, buffer, sizeof buffer);
                triggered = scope.Triggered();
            }
            SCOPED_TRACE(n);
            // Two outcomes are allowed: -1 with the status set, or the full value. An empty text
            // would fail here, which is the point of the test.
            if (got == -1) {
                EXPECT_EQ(node.status, status::kNoMemory);
            } else {
                // With a buffer the result is the text's length without the terminator, whereas
                // the size query for an empty text gives 1.
                EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), row.want);
            }
            if (!triggered) break;
        }
    }
}

// Works in place and one for one, so the length is unchanged: the seven reserved characters before
// "ok" become seven underscores, while dots and letters stay.
TEST(CleanFileName, ReplacesReservedCharacters) {
    std::string name = "a/b:c.txt";
    CleanFileName(name);
    EXPECT_EQ(name, "a_b_c.txt");
    name = "\\*?\"<>|ok";
    CleanFileName(name);
    EXPECT_EQ(name, "_______ok");
}

}  // namespace
}  // namespace eml
