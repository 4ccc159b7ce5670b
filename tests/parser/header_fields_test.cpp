/*
 * Checks how a header block is split into fields and body, and how those fields are then found and
 * read. Most tests build a node from raw text with NodeFrom, which leaves fields and body filled
 * and the text released, and then query it by name, by occurrence or by distinct name. Others
 * cover the clean-up of field text and the accessors that fill a caller's buffer after a size
 * query. The memory tests repeat one operation with the injected failure moved one allocation
 * further each round, until a round finishes without reaching it.
 */
#include "parser/header_fields.h"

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

// One expected field. Rows are compared by position, so repeated names appear once per occurrence
// and in header order.
struct FieldRow {
    const char* name;
    const char* body;
};

// The rows fix the finer points of splitting. Exactly one space after the colon is removed, so
// "Subject:  Hi" keeps one, while a tab stays. Blanks around the name go, folds stay in the body,
// and a line without a colon or without a name is skipped without ending the header.
TEST(SplitHeader, FieldsAndBody) {
    struct Row {
        std::string text;
        // Asks for the body to be discarded: "A: 1", a blank line and "body" then give the field
        // but no body.
        bool dropBody;
        std::vector<FieldRow> fields;
        const char* body;  // null: no body
    } rows[] = {
        {"Subject: Hi\r\n\r\nbody", false, {{"Subject", "Hi"}}, "body"},
        {"Subject:  Hi\r\n\r\nb", false, {{"Subject", " Hi"}}, "b"},
        {"Subject:\tHi\r\n\r\nb", false, {{"Subject", "\tHi"}}, "b"},
        {"To: a,\r\n b\r\n\r\nx", false, {{"To", "a,\r\n b"}}, "x"},
        {"To: a,\r\n\tb\r\nCc: c\r\n\r\nx", false, {{"To", "a,\r\n\tb"}, {"Cc", "c"}}, "x"},
        {"Received: 1\r\nReceived: 2\r\n\r\n",
         false,
         {{"Received", "1"}, {"Received", "2"}},
         nullptr},
        {"\r\nonly body", false, {}, "only body"},
        {"   \r\nonly body", false, {}, "only body"},
        {"\r\n", false, {}, nullptr},
        {"\r\nbody", true, {}, nullptr},
        {"A: 1\r\n\r\n", false, {{"A", "1"}}, nullptr},
        {"A: 1\r\n\r\nbody", true, {{"A", "1"}}, nullptr},
        {"A: 1", false, {{"A", "1"}}, nullptr},
        {"A: 1\r\nB: 2", false, {{"A", "1"}, {"B", "2"}}, nullptr},
        {" : empty name\r\nGarbage\r\nA: 1\r\n:colon first\r\nB:2\r\n\r\nz",
         false,
         {{"A", "1"}, {"B", "2"}},
         "z"},
        {"A: 1\r\n : continued\r\n\r\nz", false, {{"A", "1\r\n : continued"}}, "z"},
        {"  Name  : v\r\n\r\nz", false, {{"Name", "v"}}, "z"},
        {"A:\r\n\r\nz", false, {{"A", ""}}, "z"},
        {"A: x\r\n\r\n\r\nbody\r\n", false, {{"A", "x"}}, "\r\nbody\r\n"},
        // Bare LF is no line break: one field, no body.
        {"A: 1\nB: 2\n\nbody", false, {{"A", "1\nB: 2\n\nbody"}}, nullptr},
        // A field ending in a lone CR keeps it.
        {"A: 1\r", false, {{"A", "1\r"}}, nullptr},
        {"X: a\xff\x01\x80", false, {{"X", "a\xff\x01\x80"}}, nullptr},
        {"", false, {}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.text));
        MimeEntityNode node = NodeFrom(row.text, row.dropBody);
        // Splitting uses up the text, so a second split needs a new one assigned first.
        EXPECT_TRUE(node.text.IsNone());
        // Must stop the test on a mismatch, because the loop below indexes node.fields by the
        // expected count.
        ASSERT_EQ(node.fields.size(), row.fields.size());
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
            EXPECT_EQ(node.fields[i].name.str(), row.fields[i].name);
            EXPECT_EQ(node.fields[i].body.str(), row.fields[i].body);
        }
        // No body and an empty body are different states. A header that ends with its blank line
        // and nothing after it gives none, not an empty text.
        if (row.body == nullptr) {
            EXPECT_TRUE(node.body.IsNone()) << node.body.str();
        } else {
            EXPECT_EQ(node.body.str(), row.body);
        }
    }
}

TEST(SplitHeader, ReplacesOldContentAndIgnoresMissingText) {
    MimeEntityNode node = NodeFrom("A: 1\r\n\r\nold");
    // NodeFrom already consumed the text, so this call starts without one and must not leave the
    // old result standing.
    SplitHeader(node, false);  // no text: fields and body released
    EXPECT_TRUE(node.fields.empty());
    EXPECT_TRUE(node.body.IsNone());
    node.text.Assign("B: 2\r\n\r\nnew");
    SplitHeader(node, false);
    ASSERT_EQ(node.fields.size(), 1u);
    EXPECT_EQ(node.fields[0].name.str(), "B");
    EXPECT_EQ(node.body.str(), "new");
}

TEST(SplitHeader, MemoryExhaustionDropsFieldsWithoutCrashing) {
    const std::string text =
        "A: 1\r\nB: 2\r\nC: a long enough body to need the heap........\r\n\r\nbody";
    // Each round puts the failure at the nth allocation. The upper limit merely stops a loop that
    // would otherwise not end.
    for (std::size_t n = 1; n < 100; ++n) {
        MimeEntityNode node;
        // Assigned ahead of the scope, so that this copy is not counted among the allocations
        // under test.
        node.text.Assign(text);
        bool triggered;
        {
            eml::testing::AllocFailureScope scope(n);
            SplitHeader(node, false);
            // Has to be read while the scope is alive; the checks follow after it, where their own
            // allocations cannot fail.
            triggered = scope.Triggered();
        }
        // Whatever was kept is a prefix-consistent list of real fields.
        for (const ParsedField& field : node.fields) EXPECT_FALSE(field.name.empty());
        EXPECT_LE(node.fields.size(), 3u);
        // No failure was reached, so this round had all its memory and must give the complete
        // result; larger n would only repeat it.
        if (!triggered) {
            EXPECT_EQ(node.fields.size(), 3u);
            EXPECT_EQ(node.body.str(), "body");
            return;
        }
    }
    FAIL() << "never ran to the end";
}

TEST(GetFieldBody, ByNameAndOccurrence) {
    MimeEntityNode node =
        NodeFrom("Received: r1\r\nX-Test: a\r\nreceived: r2\r\nx-test: b\r\n\r\n");
    struct Row {
        const char* name;
        // Counts same-named fields from 0, and -1 picks the last. The lowest int must give none
        // without overflowing; it is written as -2147483647 - 1 because 2147483648 does not fit an
        // int literal.
        int n;
        const char* want;  // null: none
    } rows[] = {
        {"Received", 0, "r1"},    {"RECEIVED", 1, "r2"}, {"received", -1, "r2"},
        {"Received", 2, nullptr}, {"x-test", 0, "a"},    {"X-TEST", 1, "b"},
        {"Missing", 0, nullptr},  {nullptr, 0, nullptr}, {"Received", -2147483647 - 1, nullptr},
    };
    for (const Row& row : rows) {
        const SharedText* got = GetFieldBody(node, row.name, row.n);
        // A null name needs the replacement text, since building a std::string from null is
        // undefined.
        SCOPED_TRACE(std::string(row.name ? row.name : "(null)") + " " + std::to_string(row.n));
        if (row.want == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->str(), row.want);
        }
    }
}

TEST(DistinctNames, FirstSpellingInOrderOfAppearance) {
    MimeEntityNode node =
        NodeFrom("Received: r1\r\nX-Test: a\r\nreceived: r2\r\nx-test: b\r\nSubject: s\r\n\r\n");
    // Five fields give three names, because "received" and "x-test" differ from earlier ones in
    // case only. Both occurrences stay reachable under the first spelling.
    EXPECT_EQ(DistinctFieldNameCount(node), 3);
    const char* names[] = {"Received", "X-Test", "Subject"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(DistinctFieldName(node, i), nullptr);
        EXPECT_EQ(DistinctFieldName(node, i)->str(), names[i]);
    }
    EXPECT_EQ(DistinctFieldName(node, 3), nullptr);
    EXPECT_EQ(DistinctFieldName(node, -1), nullptr);
    // The first number selects the distinct name, the second its occurrence, with -1 for the last
    // as in GetFieldBody.
    EXPECT_EQ(DistinctFieldBody(node, 0, 1)->str(), "r2");
    EXPECT_EQ(DistinctFieldBody(node, 1, -1)->str(), "b");
    EXPECT_EQ(DistinctFieldBody(node, 2, 1), nullptr);

    // The index answers the same questions after a single Build, and must agree with the functions
    // above on order, spelling and out-of-range requests.
    HeaderFieldIndex index;
    ASSERT_TRUE(index.Build(node.fields));
    EXPECT_EQ(index.Count(), 3);
    EXPECT_EQ(index.Name(1)->str(), "X-Test");
    EXPECT_EQ(index.Body(0, 0)->str(), "r1");
    EXPECT_EQ(index.Body(0, 1)->str(), "r2");
    EXPECT_EQ(index.Body(0, 2), nullptr);
    EXPECT_EQ(index.Body(5, 0), nullptr);
}

// Memory exhaustion in the distinct-name queries is a failure (count -1),
// never an empty header; names and bodies are still found.
TEST(DistinctNames, MemoryExhaustionIsNotAnEmptyHeader) {
    MimeEntityNode node =
        NodeFrom("Received: r1\r\nX-Test: a\r\nreceived: r2\r\nx-test: b\r\nSubject: s\r\n\r\n");
    for (std::size_t n = 1; n < 100; ++n) {
        std::int32_t count;
        const SharedText* name;
        const SharedText* body;
        bool triggered;
        {
            eml::testing::AllocFailureScope scope(n);
            // All three queries share one scope, so as n grows the failure moves from one query
            // into the next.
            count = DistinctFieldNameCount(node);
            name = DistinctFieldName(node, 2);
            body = DistinctFieldBody(node, 1, 1);
            triggered = scope.Triggered();
        }
        SCOPED_TRACE(n);
        EXPECT_TRUE(count == 3 || count == -1) << count;
        // Unlike the count, a name or body lookup has no way to report a failure apart from null,
        // which would read as "no such field"; it must therefore succeed in each round.
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->str(), "Subject");
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->str(), "b");
        if (!triggered) return;
    }
    FAIL() << "never ran to the end";
}

TEST(NormalizeFieldText, Rows) {
    struct Row {
        const char* in;
        const char* want;
    } rows[] = {
        {"  text/plain  ", "text/plain"},
        {"a\tb", "a b"},
        {"a  \t  b", "a b"},
        {"a\r\n b", "a b"},
        {"a (comment) b", "a b"},
        {"a (outer (inner) still) b", "a b"},
        {"a (unclosed b c", "a"},
        {"a (esc \\) still) b", "a b"},
        {"\"quoted (not a comment)\" x", "\"quoted (not a comment)\" x"},
        {"\"keep   runs\"   out", "\"keep   runs\" out"},
        {"\"esc \\\" (no comment)\"", "\"esc \\\" (no comment)\""},
        {"a\\(b", "a\\(b"},
        // An escaped space or tab never joins the run of spaces after it.
        {"A\\  B", "A\\  B"},
        {"A\\   B", "A\\  B"},
        {"A\\\t\tB", "A\\  B"},
        {"A  \\ B", "A \\ B"},
        {"(only a comment)", ""},
        {"", ""},
        {"a\r\nb", "ab"},
        {"a\rb\nc", "a\rb\nc"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NormalizeFieldText(row.in), row.want) << ::testing::PrintToString(row.in);
    }
}

TEST(FieldAccessors, TwoCallTexts) {
    MimeEntityNode node = NodeFrom(
        "Subject: =?ISO-8859-1?Q?Caf=E9?=\r\n"
        "Subject: second\r\n"
        "Content-Description: A  (kept) desc\r\n"
        "Content-ID: <id\\\"1@host> (comment)\r\n"
        "Content-Transfer-Encoding:  (c) Base64 \r\n"
        "\r\n");
    // The lambdas fix the node, leaving the buffer and size arguments that TwoCall supplies.
    auto subject = [&](char* b, std::int64_t s) { return Subject(node, b, s); };
    auto description = [&](char* b, std::int64_t s) { return Description(node, b, s); };
    auto contentId = [&](char* b, std::int64_t s) { return ContentID(node, b, s); };
    auto encoding = [&](char* b, std::int64_t s) { return Encoding(node, b, s); };
    // The first of the two Subject fields is used, and its encoded word is decoded to the raw
    // ISO-8859-1 byte.
    EXPECT_EQ(TwoCall(subject), "Caf\xE9");
    // The description is returned without normalizing, so both its double space and its
    // parentheses survive.
    EXPECT_EQ(TwoCall(description), "A  (kept) desc");
    // The comment is dropped but the space before it stays, and the escaped quote loses its
    // backslash.
    EXPECT_EQ(TwoCall(contentId), "<id\"1@host> ");
    EXPECT_EQ(TwoCall(encoding), "Base64");

    MimeEntityNode empty = NodeFrom("X: y\r\n\r\n");
    auto emptySubject = [&](char* b, std::int64_t s) { return Subject(empty, b, s); };
    // A missing field acts as an empty text: the size query gives 1, room for the terminator
    // alone.
    EXPECT_EQ(emptySubject(nullptr, 0), 1);
    EXPECT_EQ(TwoCall(emptySubject), "");

    MimeEntityNode folded = NodeFrom("Subject: two\r\n lines\r\n\r\n");
    auto foldedSubject = [&](char* b, std::int64_t s) { return Subject(folded, b, s); };
    EXPECT_EQ(TwoCall(foldedSubject), "two lines");
}

// Removes escapes as well as comments: "<a\@b\\c>" becomes "<a@b\c>". An escaped parenthesis does
// not close a comment, and an unclosed comment runs to the end of the text.
TEST(FieldAccessors, ContentIDUnescaped) {
    struct Row {
        const char* body;
        const char* want;
    } rows[] = {
        {"<a@b>", "<a@b>"},
        {"<a\\@b\\\\c>", "<a@b\\c>"},
        {"<a@b> (a \\) comment)", "<a@b> "},
        {"<a@b\r\n >", "<a@b >"},
        // A final lone backslash quotes nothing and stays.
        {"<a@b>\\", "<a@b>\\"},
        {"<a@b> (open \\", "<a@b> "},
    };
    for (const Row& row : rows) {
        MimeEntityNode node = NodeFrom(std::string("Content-ID: ") + row.body + "\r\n\r\n");
        auto contentId = [&](char* b, std::int64_t s) { return ContentID(node, b, s); };
        EXPECT_EQ(TwoCall(contentId), row.want) << ::testing::PrintToString(row.body);
    }
}

TEST(FieldAccessors, SubjectOutOfMemoryIsReported) {
    MimeEntityNode node =
        NodeFrom("Subject: =?ISO-8859-1?Q?Caf=E9_and_a_longer_text_for_the_heap?=\r\n\r\n");
    bool sawFailure = false;
    for (std::size_t n = 1; n < 50; ++n) {
        // The node is shared by all rounds, so without this reset a status left by an earlier
        // round would satisfy the check below.
        node.status = status::kSuccess;
        std::int32_t got;
        bool triggered;
        {
            eml::testing::AllocFailureScope scope(n);
            got = Subject(node, nullptr, 0);
            triggered = scope.Triggered();
        }
        if (!triggered) break;
        // A round may survive its failed allocation and return a size, so -1 is not demanded each
        // time; sawFailure makes sure it was reported at least once.
        if (got == -1) {
            EXPECT_EQ(node.status, status::kNoMemory);
            sawFailure = true;
        }
    }
    EXPECT_TRUE(sawFailure);
}

}  // namespace
}  // namespace eml
