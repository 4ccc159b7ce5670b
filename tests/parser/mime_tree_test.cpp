/*
 * Checks how raw message text becomes a tree of MIME parts, and how that tree is then queried.
 * Text placed in a message is split by ParseMessage into header fields and a body, the body is
 * split one level deep into entities, and the indexes of those entities are sorted into three
 * lists. Deeper levels are split only when a child query or EncapsulatedMessageAt asks for them,
 * which is why the depth tests go down step by step. A parse or split called with false expects
 * fields and body to be in place already, while true makes it split the node's text first. Calls
 * that return an int give 1 for success and 0 for failure, with the reason left in the status of
 * the node or message that was asked.
 */
#include "parser/mime_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "parser/header_fields.h"
#include "parser/parser_test_util.h"
#include "parser/part_scanner.h"
#include "support/alloc_failure.h"

namespace eml {
namespace {

using testing::Crlf;
using testing::NodeFrom;
using testing::ReadFixture;

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function. A
// failed parse is therefore recorded, and the test goes on with whatever message came back.
ParsedMessage Parse(const std::string& text) {
    ParsedMessage message;
    message.text.Assign(text);
    EXPECT_EQ(ParseMessage(message, true), 1);
    return message;
}

// Copies the list into a std::vector, so that it can be compared with a braced list of expected
// indexes and printed element by element on a mismatch.
std::vector<std::int32_t> List(const MailArray<std::int32_t>& list) {
    return {list.begin(), list.end()};
}

using Indexes = std::vector<std::int32_t>;

// Separates a missing field (kNoField) from a field without a usable type (kNoType). The main type
// and the slash are both needed, so "text" and "/plain" give kNoType, but the subtype may be
// empty: "text/" is still kText and "multipart/" is kMultipart. Names match in any letter case.
TEST(ContentKind, Rows) {
    struct Row {
        const char* header;
        ContentKind kind;
    } rows[] = {
        {"X: y", ContentKind::kNoField},
        {"Content-Type:", ContentKind::kNoType},
        {"Content-Type: text", ContentKind::kNoType},
        {"Content-Type: /plain", ContentKind::kNoType},
        {"Content-Type: TEXT/html", ContentKind::kText},
        {"Content-Type: text/", ContentKind::kText},
        {"Content-Type: image/png", ContentKind::kDiscrete},
        {"Content-Type: Audio/x", ContentKind::kDiscrete},
        {"Content-Type: video/x", ContentKind::kDiscrete},
        {"Content-Type: application/pdf", ContentKind::kDiscrete},
        {"Content-Type: message/rfc822", ContentKind::kMessage},
        {"Content-Type: multipart/mixed", ContentKind::kMultipart},
        {"Content-Type: multipart/", ContentKind::kMultipart},
        {"Content-Type: multipart/Alternative", ContentKind::kAlternative},
        {"Content-Type: multipart/DIGEST", ContentKind::kDigest},
        {"Content-Type: model/x", ContentKind::kOther},
    };
    for (const Row& row : rows) {
        // The first CR LF ends the header line and the second is the blank line that ends the
        // header, leaving an empty body.
        MimeEntityNode node = NodeFrom(std::string(row.header) + "\r\n\r\n");
        EXPECT_EQ(GetContentKind(node), row.kind) << row.header;
    }
}

// The two fields treat absence differently from emptiness. With no Content-Transfer-Encoding the
// result is k7bit, but an empty one is kUnrecognised, just like an unknown name. In "(x) base64 "
// the comment in brackets and the trailing space are skipped before the name is compared.
TEST(DispositionAndEncoding, Rows) {
    struct Row {
        const char* header;
        DispositionKind disposition;
        TransferEncoding encoding;
    } rows[] = {
        {"X: y", DispositionKind::kNoField, TransferEncoding::k7bit},
        {"Content-Disposition: ;x=1", DispositionKind::kNoType, TransferEncoding::k7bit},
        {"Content-Disposition: INLINE\r\nContent-Transfer-Encoding: 8BIT", DispositionKind::kInline,
         TransferEncoding::k8bit},
        {"Content-Disposition: attachment\r\nContent-Transfer-Encoding: (x) base64 ",
         DispositionKind::kAttachment, TransferEncoding::kBase64},
        {"Content-Disposition: form-data\r\nContent-Transfer-Encoding: Quoted-Printable",
         DispositionKind::kOther, TransferEncoding::kQuotedPrintable},
        {"Content-Transfer-Encoding: binary", DispositionKind::kNoField, TransferEncoding::kBinary},
        {"Content-Transfer-Encoding: x-uuencode", DispositionKind::kNoField,
         TransferEncoding::kUnrecognised},
        {"Content-Transfer-Encoding:", DispositionKind::kNoField, TransferEncoding::kUnrecognised},
    };
    for (const Row& row : rows) {
        MimeEntityNode node = NodeFrom(std::string(row.header) + "\r\n\r\n");
        EXPECT_EQ(GetDispositionKind(node), row.disposition) << row.header;
        EXPECT_EQ(GetTransferEncoding(node), row.encoding) << row.header;
    }
}

// The sorting of a message's entities, one message per row.
TEST(ParseMessage, SortsEntities) {
    struct Row {
        const char* name;
        std::string text;
        // Zero and one differ for a multipart that yields no parts. With a usable boundary but no
        // opening delimiter the message has no entities at all. Without a boundary, or with base64
        // encoding, it can't be split, so the message itself becomes its one entity and is listed
        // as an attachment.
        std::size_t entities;
        // These hold positions in message.entities, and in each row an entity is in exactly one
        // list. In multipart/mixed only the first text part not marked as an attachment is
        // textual: text, text, pdf gives {0} and {1, 2}. In multipart/alternative all text parts
        // are textual. A digest part without a Content-Type counts as a message, so it lands in
        // encapsulated, while one that says text/plain is textual. An unrecognised encoding turns
        // even a text part into an attachment.
        Indexes textual, attachments, encapsulated;
    } rows[] = {
        {"no content type", Crlf("Subject: s\n\nbody\n"), 1, {0}, {}, {}},
        {"header only", Crlf("Subject: s\n"), 0, {}, {}, {}},
        {"header and blank line only", Crlf("Subject: s\n\n"), 0, {}, {}, {}},
        {"text attachment",
         Crlf("Content-Type: text/plain\nContent-Disposition: attachment\n\nx"),
         1,
         {},
         {0},
         {}},
        {"other disposition", Crlf("Content-Disposition: x-weird\n\nx"), 1, {}, {0}, {}},
        {"discrete", Crlf("Content-Type: image/gif\n\nGIF"), 1, {}, {0}, {}},
        {"other type", Crlf("Content-Type: model/vrml\n\nx"), 1, {}, {0}, {}},
        {"message", Crlf("Content-Type: message/rfc822\n\nSubject: in\n\nx"), 1, {}, {}, {0}},
        {"unrecognised encoding",
         Crlf("Content-Type: text/plain\nContent-Transfer-Encoding: x-uue\n\nx"),
         1,
         {},
         {0},
         {}},
        {"mixed: text, text, pdf",
         Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\none\n"
              "--b\nContent-Type: text/plain\n\ntwo\n--b\nContent-Type: "
              "application/pdf\n\n%PDF\n--b--\n"),
         3,
         {0},
         {1, 2},
         {}},
        {"mixed: attachment text first",
         Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
              "Content-Disposition: attachment\n\none\n--b\nContent-Type: text/plain\n"
              "Content-Disposition: inline\n\ntwo\n--b--\n"),
         2,
         {1},
         {0},
         {}},
        {"mixed: part without header is text",
         Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nno "
              "header\n--b\n\nsecond\n--b--\n"),
         2,
         {0},
         {1},
         {}},
        {"alternative",
         Crlf("Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: "
              "text/plain\n\np\n"
              "--b\nContent-Type: text/html\n\nh\n--b\n\nbare\n--b\nContent-Type: "
              "image/png\n\ni\n--b--\n"),
         4,
         {0, 1, 2},
         {3},
         {}},
        {"mixed holding alternative and image",
         Crlf("Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: "
              "multipart/alternative;"
              " boundary=i\n\n--i\nContent-Type: text/plain\n\np\n--i--\n--o\nContent-Type: "
              "image/png\n\n"
              "i\n--o--\n"),
         2,
         {},
         {0, 1},
         {}},
        {"digest",
         Crlf("Content-Type: multipart/digest; boundary=d\n\n--d\n\nFrom: a\n\none\n--d\n"
              "Content-Type: text/plain\n\ntext\n--d\n\nFrom: b\n\ntwo\n--d\nContent-Type: "
              "message/rfc822\n\n"
              "From: c\n\nthree\n--d--\n"),
         4,
         {1},
         {},
         {0, 2, 3}},
        {"child with unrecognised encoding",
         Crlf("Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n"
              "Content-Transfer-Encoding: x-uue\n\np\n--b--\n"),
         1,
         {},
         {0},
         {}},
        {"multipart base64 not split",
         Crlf("Content-Type: multipart/mixed; boundary=b\nContent-Transfer-Encoding: "
              "base64\n\n--b\n\nx\n--b--\n"),
         1,
         {},
         {0},
         {}},
        {"multipart without boundary",
         Crlf("Content-Type: multipart/mixed\n\n--b\n\nx\n--b--\n"),
         1,
         {},
         {0},
         {}},
        {"multipart without delimiter line",
         Crlf("Content-Type: multipart/mixed; boundary=b\n\nno delimiter here\n"),
         0,
         {},
         {},
         {}},
        {"multipart body shorter than four",
         Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b"),
         0,
         {},
         {},
         {}},
        {"delimiter after a bare LF is no line start",
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\nA\n--b\r\n\r\nB\r\n--b--",
         1,
         {0},
         {},
         {}},
        {"multipart with close delimiter only",
         Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b--\n"),
         0,
         {},
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ParsedMessage message = Parse(row.text);
        EXPECT_EQ(message.entities.size(), row.entities);
        EXPECT_EQ(List(message.textual), row.textual);
        EXPECT_EQ(List(message.attachments), row.attachments);
        EXPECT_EQ(List(message.encapsulated), row.encapsulated);
        // Splitting the header uses up the source text: its content now lives in the fields and
        // bodies.
        EXPECT_TRUE(message.text.IsNone());
    }
}

// A message that isn't split is its own single entity. The fields are then present twice, in the
// message and in entity 0, but the body is handed over, so code that wants it must read
// entities[0].body and not message.body.
TEST(ParseMessage, SelfEntityKeepsFieldsAndBodyMovesOut) {
    ParsedMessage message = Parse(Crlf("Subject: s\nX: y\n\nbody\n"));
    ASSERT_EQ(message.entities.size(), 1u);
    EXPECT_TRUE(message.body.IsNone());
    EXPECT_EQ(message.fields.size(), 2u);
    EXPECT_EQ(message.entities[0].fields.size(), 2u);
    EXPECT_EQ(message.entities[0].body.str(), "body\r\n");
    EXPECT_FALSE(message.entitiesFromSplit);
}

TEST(ParseMessage, HeaderAlreadySplit) {
    // The viewing dialog's form: a copy of an entity parsed without
    // splitting the header again.
    ParsedMessage message;
    // The cast assigns only the base part of the message, which is all that an entity can supply.
    // NodeFrom has already split the header, so fields and body are set, as the parse with false
    // requires.
    static_cast<MimeEntityNode&>(message) = NodeFrom(
        Crlf("Content-Type: multipart/alternative; boundary=x\n\n--x\n\none\n--x\n\ntwo\n--x--\n"));
    EXPECT_EQ(ParseMessage(message, false), 1);
    EXPECT_EQ(message.entities.size(), 2u);
    EXPECT_EQ(List(message.textual), (Indexes{0, 1}));
    EXPECT_TRUE(message.entitiesFromSplit);
}

TEST(ParseMessage, HeaderSplitWithoutBody) {
    // The viewing dialog's label of an encapsulated message: the header
    // alone, then the parse without splitting again.
    ParsedMessage message;
    message.text.Assign(ReadFixture("multipart_mixed.eml"));
    // Passing true leaves the body out of the result, even though this fixture has parts to split.
    // The parse that follows still succeeds: it fills the address lists from the fields and finds
    // no entities.
    SplitHeader(message, true);
    EXPECT_TRUE(message.body.IsNone());
    EXPECT_EQ(ParseMessage(message, false), 1);
    EXPECT_TRUE(message.entities.empty());
    EXPECT_EQ(message.from.mailboxes.size(), 1u);
    EXPECT_EQ(message.fields.size(), 6u);
}

// The CR LF before a delimiter belongs to the delimiter, not to the part. For "--b", blank line,
// "one", "--b--" the part is CR LF "one": the leading CR LF is the blank line that ends an empty
// header, and the one after "one" is gone. A last part with no delimiter after it runs to the end
// of the body and keeps its final CR LF.
TEST(SplitMultipart, PartBoundaries) {
    struct Row {
        const char* name;
        std::string body;
        // An empty list still goes with a return value of 1, since a body without parts is a valid
        // split. In the "longer boundary-like line" row, "--bx" counts as a delimiter because only
        // the boundary's own length is compared. It also takes the CR LF that would have been the
        // first part's blank line, so both parts are empty.
        std::vector<std::string> parts;  // each part's text as header + body
    } rows[] = {
        {"preamble and epilogue ignored",
         Crlf("pre\n--b\n\none\n--b--\nepilogue\n--b\n\nlost\n"),
         {"\r\none"}},
        {"letter case of boundary",
         Crlf("--B\n\none\n--b\n\ntwo\n--B--\n"),
         {"\r\none", "\r\ntwo"}},
        {"trailing text on delimiter line", Crlf("--b  junk\n\none\n--b--\n"), {"\r\none"}},
        {"no close delimiter", Crlf("--b\n\none\n--b\n\nlast\n"), {"\r\none", "\r\nlast\r\n"}},
        {"delimiter not at line start", Crlf("--b\n\none --b\n--b--\n"), {"\r\none --b"}},
        {"longer boundary-like line", Crlf("--b\n\n--bx is a delimiter too\n--b--\n"), {"", ""}},
        {"empty part", Crlf("--b\n--b\n\ntwo\n--b--\n"), {"", "\r\ntwo"}},
        {"delimiter line without CR LF", "--b", {}},
        {"nothing after delimiter line", Crlf("--b\n"), {}},
        {"part with header",
         Crlf("--b\nContent-Type: text/plain\n\nx\n--b--"),
         {"Content-Type: text/plain\r\n\r\nx"}},
        {"bare LF lines are not lines", "--b\n\nx\n--b--\n", {}},
        {"part keeps its inner CR LF", Crlf("--b\n\nx\n\n\n--b--\n"), {"\r\nx\r\n\r\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EntityWithParts entity;
        // The quoted boundary ends in a space, yet the bodies use "--b" without one, so the rows
        // also depend on that trailing space being dropped. Setting the field directly leaves the
        // node without source text, hence the false passed below.
        entity.node.fields.push_back(
            {MailString("Content-Type"), MailString("multipart/mixed; boundary=\"b \"")});
        entity.node.body.Assign(row.body);
        EXPECT_EQ(SplitMultipart(entity, false), 1);
        ASSERT_EQ(entity.children.size(), row.parts.size());
        for (std::size_t i = 0; i < row.parts.size(); ++i) {
            // The expected part goes through the same header split as the real one, so the
            // comparison covers where the header ends as well as where the part ends.
            MimeEntityNode want = NodeFrom(row.parts[i]);
            EXPECT_EQ(entity.children[i].fields.size(), want.fields.size()) << "part " << i;
            EXPECT_EQ(entity.children[i].body, want.body) << "part " << i;
        }
    }
}

// A boundary can hold a line break, escaped in its quoted parameter; its
// delimiter then matches over several lines, and matches at neighbouring
// line starts overlap. Such bodies are split in one pass (a comparison at
// each line start would cost the delimiter's length every time).
TEST(SplitMultipart, BoundaryHoldingALineBreak) {
    struct Row {
        const char* name;
        std::string body;
        // In the overlapping row the match at the first line covers lines one and two. Lines two
        // and three would match as well, but they start inside the first match, so the third "--a"
        // becomes the beginning of the part. In the last row the first "--a" is followed by a
        // blank line, which makes it preamble.
        std::vector<std::string> parts;
    } rows[] = {
        {"two-line delimiter", Crlf("--a\n--a\n\none\n--a\n--a--\n"), {"\r\none"}},
        {"overlapping match skipped", Crlf("--a\n--a\n--a\n\nx\n--a\n--a--"), {"--a\r\n\r\nx"}},
        {"one line is no delimiter", Crlf("--a\n\nx\n--a\n--a\n\ny\n"), {"\r\ny\r\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EntityWithParts entity;
        // The backslash escapes the line feed and is dropped when the parameter is read. The
        // delimiter is then "--a", CR LF, "--a", and it needs two consecutive lines to match.
        entity.node.fields.push_back(
            {MailString("Content-Type"), MailString("multipart/mixed; boundary=\"a\r\\\n--a\"")});
        entity.node.body.Assign(row.body);
        EXPECT_EQ(SplitMultipart(entity, false), 1);
        ASSERT_EQ(entity.children.size(), row.parts.size());
        for (std::size_t i = 0; i < row.parts.size(); ++i) {
            MimeEntityNode want = NodeFrom(row.parts[i]);
            EXPECT_EQ(entity.children[i].fields.size(), want.fields.size()) << "part " << i;
            EXPECT_EQ(entity.children[i].body, want.body) << "part " << i;
        }
        // ChildCount splits from the node's own side, and it must agree with the list that
        // SplitMultipart filled.
        EXPECT_EQ(ChildCount(entity.node), static_cast<std::int32_t>(row.parts.size()));
    }
}

// A large buffer's bodies find their delimiter lines through its index of
// lines that begin with "--", which covers the whole buffer: each body must
// see its own lines only, starting wherever it starts. Every row's body sits
// in one buffer, after its `before` text and before its `after` text,
// between lines of every boundary; rows of two boundary lengths share it.
TEST(SplitMultipart, BodiesInsideOneLargeBuffer) {
    struct Row {
        const char* name;
        const char* boundary;
        // What comes before a body must not affect it. After "x" the body starts in the middle of
        // a buffer line, yet its first "--b" still counts as a line start. After a lone CR the
        // body begins with LF: the pair exists only in the buffer, so "--b" is not at a line
        // start, and the close delimiter then ends the scan with no parts.
        std::string before;
        std::string body;
        // What follows a body must not leak in. With "--" at the body's end and "b--" here the
        // buffer holds a full close delimiter, but the body sees only two dashes and keeps them as
        // part text.
        std::string after;
        std::vector<std::string> parts;
    } rows[] = {
        {"line longer than the boundary",
         "bb",
         "\r\n",
         Crlf("--bb\n\none\n--b\n--bbb\n\ntwo\n--BB--\n"),
         "",
         {"\r\none\r\n--b", "\r\ntwo"}},
        {"body starts mid-line", "b", "x", Crlf("--b\n\none\n--b--"), "", {"\r\none"}},
        {"CR LF cut by the body's start", "b", "\r", "\n--b\r\n\r\none\r\n--b--\r\n", "", {}},
        {"delimiter cut by the body's end",
         "b",
         "\r\n",
         Crlf("--b\n\none\n--"),
         "b--\r\n",
         {"\r\none\r\n--"}},
        {"dash line right after the body", "b", "\r\n", Crlf("--b\n\none\n"), "", {"\r\none\r\n"}},
        {"letter case",
         "b",
         "\r\n",
         Crlf("--B\n\none\n--b\n\ntwo\n--B--\n"),
         "",
         {"\r\none", "\r\ntwo"}},
        {"compared over the boundary's length",
         "b",
         "\r\n",
         Crlf("--b\n\none\n--bb\n\ntwo\n--b--\n"),
         "",
         {"\r\none", "\r\ntwo"}},
    };
    std::string filler;
    // The filler alone reaches the size at which the index is used, so the buffer stays large
    // enough whatever rows are added or removed.
    while (filler.size() < PartScanner::kIndexedBufferSize) {
        filler += Crlf("--b\n--B\n--bb\n--bbb--\nfiller\n");
    }
    std::string text = filler;
    std::vector<std::size_t> starts;
    for (const Row& row : rows) {
        text += row.before;
        // Offsets are stored instead of pointers, because the string may reallocate while it grows
        // and is moved into the shared buffer afterwards.
        starts.push_back(text.size());
        text += row.body + row.after + filler;
    }
    const SharedText buffer = SharedText::Adopted(std::move(text));
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const Row& row = rows[r];
        SCOPED_TRACE(row.name);
        EntityWithParts entity;
        entity.node.fields.push_back(
            {MailString("Content-Type"),
             MailString(std::string("multipart/mixed; boundary=") + row.boundary)});
        // The body has to be a range of the large buffer. A separate copy of these few bytes would
        // be a small buffer of its own and would not exercise the index.
        entity.node.body = buffer.Sub(buffer.view().substr(starts[r], row.body.size()));
        EXPECT_EQ(SplitMultipart(entity, false), 1);
        ASSERT_EQ(entity.children.size(), row.parts.size());
        for (std::size_t i = 0; i < row.parts.size(); ++i) {
            MimeEntityNode want = NodeFrom(row.parts[i]);
            EXPECT_EQ(entity.children[i].fields.size(), want.fields.size()) << "part " << i;
            EXPECT_EQ(entity.children[i].body, want.body) << "part " << i;
        }
        EXPECT_EQ(ChildCount(entity.node), static_cast<std::int32_t>(row.parts.size()));
    }
}

// Splitting needs a multipart type, a boundary and an encoding that leaves the body's bytes as
// they are. Quoted-printable is refused for that reason, while "Binary" is accepted below, in any
// letter case and without a close delimiter.
TEST(SplitMultipart, RefusesWhatCannotBeSplit) {
    const char* headers[] = {
        "Content-Type: text/plain; boundary=b",
        "Content-Type: multipart/mixed",
        "Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: quoted-printable",
        "X: no content type",
    };
    for (const char* header : headers) {
        EntityWithParts entity;
        entity.node.text.Assign(std::string(header) + "\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n");
        // A child left over from earlier use shows that a refused split also clears the list, so a
        // caller can't mistake old parts for new ones. The header has been split by then, so the
        // fields stay filled.
        entity.children.push_back(MimeEntityNode());
        EXPECT_EQ(SplitMultipart(entity, true), 0) << header;
        EXPECT_TRUE(entity.children.empty());
        EXPECT_FALSE(entity.node.fields.empty());
    }
    EntityWithParts binary;
    binary.node.text.Assign(
        "Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: "
        "Binary\r\n\r\n--b\r\n\r\nx\r\n");
    EXPECT_EQ(SplitMultipart(binary, true), 1);
    EXPECT_EQ(binary.children.size(), 1u);
}

TEST(Queries, BadIndexesSetInvalidParameter) {
    ParsedMessage message = Parse(ReadFixture("multipart_mixed.eml"));
    ASSERT_EQ(EntityCount(message), 3);
    ASSERT_EQ(AttachmentCount(message), 2);
    EXPECT_EQ(EncapsulatedCount(message), 0);
    EXPECT_NE(EntityAt(message, 2), nullptr);
    // The argument is a position in the attachments list, not in entities: attachment 1 is entity
    // 2 here, because the first entity is the text part.
    EXPECT_EQ(AttachmentAt(message, 1), &message.entities[2]);
    EXPECT_EQ(message.status, status::kSuccess);
    // The unary plus turns each lambda into a plain function pointer. Without it the four would
    // have different types and could not form one list to loop over.
    for (auto query : {+[](ParsedMessage& m) { return EntityAt(m, 3); },
                       +[](ParsedMessage& m) { return EntityAt(m, -1); },
                       +[](ParsedMessage& m) { return AttachmentAt(m, 2); },
                       +[](ParsedMessage& m) { return EncapsulatedAt(m, 0); }}) {
        // The status is reset before each query, otherwise the failure of the previous one would
        // satisfy the check.
        message.status = status::kSuccess;
        EXPECT_EQ(query(message), nullptr);
        EXPECT_EQ(message.status, status::kInvalidParameter);
    }
    ParsedMessage out;
    message.status = status::kSuccess;
    EXPECT_EQ(EncapsulatedMessageAt(message, 0, out), 0);
    EXPECT_EQ(message.status, status::kInvalidParameter);
}

TEST(Queries, ChildrenAndEncapsulatedMessages) {
    ParsedMessage message = Parse(ReadFixture("nested.eml"));
    ASSERT_EQ(message.entities.size(), 3u);
    // The alternative part is listed as an attachment although it holds text, because the outer
    // parse doesn't look inside its parts. That also explains the empty textual list.
    EXPECT_EQ(List(message.attachments), (Indexes{0, 1}));
    EXPECT_EQ(List(message.encapsulated), (Indexes{2}));
    EXPECT_TRUE(message.textual.empty());

    MimeEntityNode alternative = message.entities[0];  // deep copy
    ASSERT_EQ(ChildCount(alternative), 2);
    MimeEntityNode child;
    ASSERT_EQ(ChildAt(alternative, 1, child), 1);
    EXPECT_EQ(child.body.str(), "<b>inner html</b>");
    // The valid indexes are 0 and 1, so 2 is the first one past the end. The failure is reported
    // on the parent that was asked, not on the child passed in for the result.
    EXPECT_EQ(ChildAt(alternative, 2, child), 0);
    EXPECT_EQ(alternative.status, status::kInvalidParameter);
    MailArray<MimeEntityNode> all;
    ASSERT_EQ(AllChildren(alternative, all), 1);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].body.str(), "inner plain");
    EXPECT_EQ(ChildCount(message.entities[1]), 0);  // not a multipart

    ParsedMessage inner;
    // The encapsulated body is parsed as a message of its own, so its lists count from 0 again and
    // its From is independent of the outer one.
    ASSERT_EQ(EncapsulatedMessageAt(message, 0, inner), 1);
    ASSERT_EQ(inner.entities.size(), 1u);
    EXPECT_EQ(List(inner.textual), (Indexes{0}));
    EXPECT_EQ(inner.entities[0].body.str(), "Inside the encapsulated message.");
    ASSERT_EQ(inner.from.mailboxes.size(), 1u);
    EXPECT_EQ(inner.from.mailboxes[0].address.str(), "inner@example.com");
}

TEST(ParseMessage, AddressListsFromFirstFieldOnly) {
    ParsedMessage message = Parse(Crlf("To: a@x\nTo: b@x\nFrom: Me <me@x>\nCc: c@x\n\nbody"));
    ASSERT_EQ(message.to.mailboxes.size(), 1u);
    EXPECT_EQ(message.to.mailboxes[0].address.str(), "a@x");
    EXPECT_EQ(message.from.mailboxes[0].displayName.str(), "Me");
    EXPECT_EQ(message.cc.mailboxes.size(), 1u);
    // A field that is absent leaves fieldText as none, which tells it apart from a field that is
    // there but holds no address.
    EXPECT_TRUE(message.bcc.fieldText.IsNone());

    // A second parse replaces everything.
    message.text.Assign(Crlf("Subject: new\n\nx"));
    ParseMessage(message, true);
    EXPECT_TRUE(message.to.mailboxes.empty());
    EXPECT_TRUE(message.to.fieldText.IsNone());
    EXPECT_EQ(message.entities.size(), 1u);
}

// An address list, or a mailbox of one, lost for lack of memory makes the
// parse incomplete (0, status -1), never a success with a shorter list. A
// header-only message has nothing after the address lists that could fail
// instead.
TEST(ParseMessage, AddressListsLostToMemoryAreReported) {
    const std::string text = Crlf(
        "From: \"Doe, John\" <john@example.com>\n"
        "To: Team: a@example.com, b@example.com;, c@example.com, d@example.com\n"
        "Cc: =?ISO-8859-1?Q?Andr=E9?= <andre@example.com>\n\n");
    // Pass n makes the nth allocation fail, so successive passes move the failure through the
    // whole parse. The loop ends at the first n that is larger than the number of allocations
    // made.
    for (std::size_t n = 1; n < 10000; ++n) {
        ParsedMessage message;
        int result;
        bool triggered;
        {
            testing::AllocFailureScope scope(n);
            result = ParseMessageText(message, text);
            triggered = scope.Triggered();
        }
        SCOPED_TRACE(n);
        // Only two outcomes are accepted: a reported lack of memory, or the complete lists checked
        // below. A success after a failed allocation is therefore held to the same result as an
        // undisturbed parse.
        if (result == 0) {
            EXPECT_EQ(message.status, status::kNoMemory);
            continue;
        }
        ASSERT_EQ(message.from.mailboxes.size(), 1u);
        EXPECT_EQ(message.from.mailboxes[0].displayName.str(), "Doe, John");
        // The two mailboxes are c and d. The addresses a and b are members of the group Team and
        // are not counted here.
        ASSERT_EQ(message.to.mailboxes.size(), 2u);
        ASSERT_EQ(message.to.groups.size(), 1u);
        EXPECT_EQ(message.to.groups[0].members.size(), 2u);
        ASSERT_EQ(message.cc.mailboxes.size(), 1u);
        EXPECT_EQ(message.cc.mailboxes[0].displayName.str(), "Andr\xE9");
        if (!triggered) return;
    }
    FAIL() << "never ran to the end";
}

TEST(ParsedMessage, CopiesAreDeep) {
    ParsedMessage message = Parse(ReadFixture("multipart_mixed.eml"));
    ParsedMessage copy = message;
    // Assign gives this one string a new value and leaves the bytes it shared with the copy as
    // they were.
    message.entities[0].body.Assign("changed");
    message.fields[0].body.Assign("changed");
    message.to.mailboxes.clear();
    EXPECT_EQ(copy.entities[0].body.str(), "First text part.");
    EXPECT_NE(copy.fields[0].body.str(), "changed");
    EXPECT_EQ(copy.to.mailboxes.size(), 1u);
    EXPECT_EQ(copy.to.groups.size(), 1u);
}

// Depth costs no stack: nothing is descended into while parsing, and each
// query goes down one level.
TEST(Depth, TenThousandNestedMessages) {
    constexpr int kDepth = 10000;
    std::string text;
    // Each level is just a header and a blank line, so the body of one message is the entire text
    // of the next.
    for (int i = 0; i < kDepth; ++i) text += "Content-Type: message/rfc822\r\n\r\n";
    text += "Subject: bottom\r\n\r\nbottom body";
    ParsedMessage message;
    ASSERT_EQ(ParseMessageText(message, text), 1);
    int depth = 0;
    while (EncapsulatedCount(message) == 1) {
        ParsedMessage inner;
        ASSERT_EQ(EncapsulatedMessageAt(message, 0, inner), 1);
        // The inner message is built in a separate object because it is derived from the outer
        // one. Moving it over then releases the level just left, and only one level is held at a
        // time.
        message = std::move(inner);
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    ASSERT_EQ(message.entities.size(), 1u);
    EXPECT_EQ(message.entities[0].body.str(), "bottom body");
}

TEST(Depth, TenThousandNestedMultiparts) {
    constexpr int kDepth = 10000;
    std::string text;
    for (int i = 0; i < kDepth; ++i) {
        char boundary[16];
        // The number has a fixed width because a delimiter is compared only over the boundary's
        // length: "b1" would also match the line of "b10". Six characters and the terminating null
        // fit easily into the 16 bytes.
        std::snprintf(boundary, sizeof boundary, "b%05d", i);
        text += std::string("Content-Type: multipart/mixed; boundary=") + boundary + "\r\n\r\n--" +
                boundary + "\r\n";
    }
    // This CR LF is the blank line that ends the leaf's empty header. No level has a close
    // delimiter, so each part runs to the end of the text.
    text += "\r\nleaf";
    ParsedMessage message;
    ASSERT_EQ(ParseMessageText(message, text), 1);
    ASSERT_EQ(message.entities.size(), 1u);
    MimeEntityNode node = message.entities[0];
    // Starts at 1 because the parse has already split the outermost multipart, and entities[0] is
    // the part inside it.
    int depth = 1;
    MailArray<MimeEntityNode> children;
    while (AllChildren(node, children) == 1 && children.size() == 1) {
        node = std::move(children[0]);
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(node.body.str(), "leaf");
}

// A multipart of `count` parts, part i holding the body "part i".
MimeEntityNode MultipartOf(int count) {
    std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < count; ++i) {
        // The CR LF after the number belongs to the next delimiter, so the part's body is exactly
        // "part 0", "part 1" and so on.
        text += "--b\r\nX-N: n\r\n\r\npart " + std::to_string(i) + "\r\n";
    }
    text += "--b--\r\n";
    return NodeFrom(text);
}

// Children are split once and kept: the same object each time, and once
// split, walking all of them allocates nothing (so each step is O(1)).
TEST(Children, SplitOnceAndKept) {
    constexpr int kCount = 2000;
    MimeEntityNode node = MultipartOf(kCount);
    std::size_t splitting = 0;
    std::size_t walking = 0;
    {
        testing::AllocFailureScope counting(static_cast<std::size_t>(-1));  // counts only
        // The first query does the split, so the count taken right after it is the cost of
        // splitting. Later allocations are measured against it.
        MimeEntityNode* first = ChildAt(node, 0);
        splitting = testing::AllocationCount();
        ASSERT_NE(first, nullptr);
        for (int i = 0; i < kCount; ++i) {
            MimeEntityNode* child = ChildAt(node, i);
            ASSERT_NE(child, nullptr) << i;
            ASSERT_EQ(child, ChildAt(node, i)) << i;
            ASSERT_EQ(child->body.view(), "part " + std::to_string(i)) << i;
        }
        walking = testing::AllocationCount() - splitting;
    }
    EXPECT_GT(splitting, 0u);
    EXPECT_EQ(walking, 0u) << "a child query split the body again";
    EXPECT_EQ(ChildCount(node), kCount);
    EXPECT_EQ(ChildAt(node, kCount), nullptr);
    EXPECT_EQ(node.status, status::kInvalidParameter);

    // A copy keeps the bytes, not the kept children: it derives its own.
    MimeEntityNode copy = node;
    MimeEntityNode* own = ChildAt(copy, 7);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, ChildAt(node, 7));
    // The two child objects are distinct, but their bodies point at the same bytes, so splitting a
    // copy again doesn't duplicate the text.
    EXPECT_EQ(own->body.view().data(), ChildAt(node, 7)->body.view().data());

    // A node given new fields and body splits again.
    node.text.Assign("Content-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\n\r\nnew\r\n--c--");
    // Splitting the header again must discard the kept children, or index 0 would still return
    // "part 0". With false the new body is retained, which the child queries below need.
    SplitHeader(node, false);
    ASSERT_NE(ChildAt(node, 0), nullptr);
    EXPECT_EQ(ChildAt(node, 0)->body.view(), "new");
    EXPECT_EQ(ChildAt(node, 1), nullptr);
}

// Kept children nested 10,000 deep, reached one level at a time, are
// released without recursion when the message goes.
TEST(Depth, KeptChildrenTenThousandDeep) {
    constexpr int kDepth = 10000;
    std::string text;
    for (int i = 0; i < kDepth; ++i) {
        char boundary[16];
        std::snprintf(boundary, sizeof boundary, "b%05d", i);
        text += std::string("Content-Type: multipart/mixed; boundary=") + boundary + "\r\n\r\n--" +
                boundary + "\r\n";
    }
    text += "\r\nleaf";
    // Held by pointer so that the message can be destroyed at a chosen point, while the moved-to
    // one is still in use.
    auto message = std::make_unique<ParsedMessage>();
    ASSERT_EQ(ParseMessageText(*message, text), 1);
    ASSERT_EQ(message->entities.size(), 1u);
    MimeEntityNode* node = &message->entities[0];
    int depth = 1;
    // Each child is kept inside its parent, so the pointer stays valid while the walk goes deeper,
    // and the whole chain hangs from entities[0]. The leaf is no multipart, so its query returns
    // null and ends the loop.
    while (MimeEntityNode* child = ChildAt(*node, 0)) {
        node = child;
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(node->body.view(), "leaf");
    ParsedMessage moved = std::move(*message);  // moves keep the children
    // Destroys only what the move left behind. The deep chain now belongs to moved and is released
    // when that goes out of scope at the end of the test.
    message.reset();
    EXPECT_EQ(ChildAt(moved.entities[0], 0)->fields.size(), 1u);
}

// Copies share the message's bytes and outlive it; editing or releasing
// the original never changes them.
TEST(ParsedMessage, CopiesShareBytesAndOutliveTheOriginal) {
    auto message = std::make_unique<ParsedMessage>(Parse(ReadFixture("multipart_mixed.eml")));
    ParsedMessage copy = *message;
    MimeEntityNode entity = message->entities[0];
    // Equal addresses, not just equal text, show that copying the message did not copy the body's
    // bytes.
    EXPECT_EQ(copy.entities[0].body.view().data(), message->entities[0].body.view().data());
    EXPECT_EQ(copy.fields[0].body.buffer(), message->fields[0].body.buffer());
    // From here on the copies alone keep the shared buffer alive, so the reads below would fail if
    // they merely pointed into the original.
    message.reset();
    EXPECT_EQ(copy.entities[0].body.str(), "First text part.");
    EXPECT_EQ(entity.body.str(), "First text part.");
    EXPECT_EQ(entity.fields.size(), copy.entities[0].fields.size());
}

}  // namespace
}  // namespace eml
