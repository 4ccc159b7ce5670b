/*
 * Checks how an OutgoingMessage becomes MIME text, is saved to a file and is walked for its
 * recipients. Small builders make mailboxes, fields, attachments and entities in memory; the
 * rendering tests combine them, call RenderMessage and read the result through GetMessageText.
 * Tests based on FixedClockTest run with fixed ticks and host name, which keeps the boundary
 * predictable, while the varying Message-ID is masked before texts are compared. Rendering stores
 * its text in the message and can strip entity fields, so some tests render one message repeatedly
 * and expect the same output. Two sweeps fail one allocation after another and check the state
 * left behind.
 */
#include "writer/mime_writer.h"
#include "compose/envelope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "platform/files.h"
#include "platform/host_name.h"
#include "support/alloc_failure.h"
#include "writer/writer_clock.h"

namespace eml {
namespace {

// The boundary under the default fixed ticks: 40157333 written twice after the prefix. It holds
// only in tests that run with the fixed clock and have not called Fix with another tick count.
constexpr const char* kBoundary = "_____BodyPart_=_4015733340157333";

Mailbox Mb(const char* address, const char* name = nullptr) {
    Mailbox mailbox;
    mailbox.address.Assign(address);
    mailbox.displayName.Assign(name);
    return mailbox;
}

HeaderField Field(const char* name, const char* body) {
    HeaderField field;
    field.name.Assign(name);
    field.body.Assign(body);
    return field;
}

// Builds an attachment whose content is already in memory. The path names no real file, so the
// bytes that show up in the output have to come from data.
FileAttachment Attachment(std::string data, int encoding, const char* displayName,
                          const char* description = nullptr) {
    FileAttachment attachment;
    attachment.path.Assign("/nowhere/file");
    attachment.fileName.Assign("file");
    // Taken before data is moved from on the next line, because a moved-from string has no
    // guaranteed size. The tests later rely on length being equal to data.size().
    attachment.length = static_cast<std::uint32_t>(data.size());
    attachment.data = std::move(data);
    attachment.encoding = encoding;
    attachment.displayName.Assign(displayName);
    attachment.description.Assign(description);
    return attachment;
}

OutgoingEntity Entity(const char* body, const char* subtype, const char* charset, int encoding,
                      std::vector<HeaderField> fields = {}, bool alternative = false) {
    OutgoingEntity entity;
    entity.body.Assign(body);
    entity.textSubtype.Assign(subtype);
    entity.charset.Assign(charset);
    entity.encoding = encoding;
    // The vector was passed by value, so moving out of its elements leaves nothing of the caller's
    // changed.
    for (HeaderField& f : fields) entity.fields.push_back(std::move(f));
    entity.alternative = alternative;
    return entity;
}

// The encoding numbers are 1 for 7bit, 2 for base64 and 3 for quoted-printable;
// BodyIsTheLastBytesOfASinglePart also shows 0 rendered as 7bit. The body comes in as a C string,
// so test data for it must not contain a NUL.
void SetBody(OutgoingMessage& message, const char* body, const char* subtype, const char* charset,
             int encoding) {
    message.body.Assign(body);
    message.bodySubtype.Assign(subtype);
    message.bodyCharset.Assign(charset);
    message.bodyEncoding = encoding;
}

ParsedMessage InnerMessage() {
    ParsedMessage inner;
    inner.fields.push_back(Field("Subject", "Inner"));
    inner.fields.push_back(Field("From", "<i@x.y>"));
    MimeEntityNode entity;
    entity.body.Assign("Inner body\r\n");
    inner.entities.push_back(std::move(entity));
    inner.textual.push_back(0);
    return inner;
}

// The common starting point with one author and one recipient, so that a row shows just what it
// adds to them.
OutgoingMessage Addressed() {
    OutgoingMessage message;
    message.authors.push_back(Mb("a@x.y"));
    message.to.push_back(Mb("b@x.y"));
    return message;
}

// Makes line ends visible in failure output. CR and LF become the written escapes, so a lone LF
// and a CRLF look different in a diff.
std::string Show(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            // A real newline follows the written one, which lets gtest print a line-by-line diff
            // instead of one very long line.
            out += "\\n\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string ReadFixture(const std::string& name) {
    std::string text;
    const std::string path = std::string(EML_FIXTURES_DIR) + "/writer/" + name;
    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
    // read the test goes on and compares with whatever text holds.
    EXPECT_EQ(platform::ReadWholeFile(path.c_str(), text), platform::FileResult::kOk) << path;
    return text;
}

// Replaces the Message-ID value by a placeholder after checking its form.
std::string MaskMessageId(std::string text) {
    const std::string label = "Message-ID: ";
    const std::size_t at = text.find(label);
    // Text without the header passes through unchanged. That is normal for the file form, which
    // StatusesAndFileContents shows to have no Message-ID.
    if (at == std::string::npos) return text;
    const std::size_t start = at + label.size();
    const std::size_t end = text.find("\r\n", start);
    const std::string id = text.substr(start, end - start);
    // The expected id is the fixed local time, the fixed tick count and a dot, then a middle part
    // that is not checked, then a dot, the process id and the host. The process id alone differs
    // from run to run, which is why the value cannot be stored in a fixture.
    const std::string prefix =
        "<Fri19Dec2003021507.123-0800" + std::to_string(testing::kFixedTicks) + ".";
    const std::string suffix =
        "." + std::to_string(platform::ProcessId()) + "@" + testing::kFixedHost + ">";
    EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
    // The prefix ends and the suffix begins with a dot. Without this length check an id in which
    // both share a single dot would pass the two other checks.
    EXPECT_GE(id.size(), prefix.size() + suffix.size()) << id;
    EXPECT_EQ(id.substr(id.size() - suffix.size()), suffix) << id;
    text.replace(start, end - start, "<MESSAGE-ID>");
    return text;
}

// One expected rendering: the fixture name under the writer directory, the forFile argument for
// RenderMessage, and a function that builds the message. Building inside the loop gives each row a
// fresh message, which matters because rendering changes it.
struct GoldenRow {
    const char* fixture;
    bool forFile;
    std::function<OutgoingMessage()> build;
};

// Adds nothing to FixedClockTest but a suite name. Tests that compare whole texts or use kBoundary
// belong here, since with the real clock the boundary would change between runs.
class Golden : public testing::FixedClockTest {};

TEST_F(Golden, EachShapeRendersByteForByte) {
    const GoldenRow rows[] = {
        {"no_body.eml", true,
         [] {
             OutgoingMessage m = Addressed();
             m.subject.Assign("Nothing");
             return m;
         }},
        {"text_7bit.eml", true,
         [] {
             OutgoingMessage m = Addressed();
             m.subject.Assign("Plain");
             m.headers.push_back(Field("X-Mailer", "test"));
             SetBody(m, "Hello,\r\nworld.", "plain", "US-ASCII", 1);
             return m;
         }},
        {"text_base64.eml", true,
         [] {
             OutgoingMessage m = Addressed();
             // The charset brings its own quotes because a MIME parameter value containing a space
             // has to be quoted.
             SetBody(m, "The quick brown fox jumps over the lazy dog.\r\nSecond line\r\n", "html",
                     "\"utf 8\"", 2);
             return m;
         }},
        {"text_qp.eml", true,
         [] {
             OutgoingMessage m = Addressed();
             // Covers three quoted-printable cases at once: an equals sign that must be escaped as
             // =3D, a run of 80 characters that exceeds the 76-character line limit and needs a
             // soft break, and a last line without a line end.
             const std::string body = "Price = 5\r\n" + std::string(80, 'x') + "\r\nend";
             SetBody(m, body.c_str(), "plain", "ISO-8859-1", 3);
             return m;
         }},
        {"mixed.eml", true,
         [] {
             OutgoingMessage m = Addressed();
             m.subject.Assign("Parts");
             SetBody(m, "See attached.\r\n", "plain", "US-ASCII", 1);
             m.attachments.push_back(Attachment("hello world", 2, "hello.txt", "Greeting"));
             // In contrast to the first attachment, this one has a name that already carries
             // quotes, CRLF inside its data, and no description.
             m.attachments.push_back(Attachment("a=b\r\nc", 3, "\"two words.txt\""));
             m.encapsulated.push_back(InnerMessage());
             return m;
         }},
        {"encapsulated_only.eml", true,
         [] {
             OutgoingMessage m = Addressed();
             m.encapsulated.push_back(InnerMessage());
             return m;
         }},
        {"entities_alternative.eml", true,
         [] {
             OutgoingMessage m = Addressed();
             m.entities.push_back(Entity("Plain\r\n", "plain", nullptr, 1));
             m.entities.push_back(Entity("<p>a=b</p>\r\n", "html", "UTF-8", 3, {}, true));
             return m;
         }},
        {"entities_own_fields.eml", true,
         [] {
             OutgoingMessage m = Addressed();
             // A textual entity whose own Content-Type and Content-Transfer-Encoding compete with
             // the generated ones, one of them in lower case to exercise case-insensitive
             // matching. X-Note has no generated counterpart. ReplacedFieldsAreGoneFromTheEntity
             // checks the effect of such a clash on the entity itself.
             m.entities.push_back(
                 Entity("Hello\r\n", "plain", nullptr, 1,
                        {Field("Content-Type", "text/html"), Field("X-Note", "kept"),
                         Field("content-transfer-encoding", "8bit")}));
             // With no subtype and kEntityEncodingOther the entity supplies its own type and
             // encoding, and its body is already base64 text.
             m.entities.push_back(Entity("iVBORw0KGgo=\r\n", nullptr, nullptr, kEntityEncodingOther,
                                         {Field("Content-Type", "image/png; name=a.png"),
                                          Field("Content-Transfer-Encoding", "base64")}));
             // The display name and description set below compete with the entity's own
             // Content-Disposition and Content-Description, while X-Order does not clash with
             // anything.
             OutgoingEntity bytes =
                 Entity("abc", nullptr, nullptr, 2,
                        {Field("content-disposition", "inline"),
                         Field("Content-Description", "old"), Field("X-Order", "1")});
             bytes.displayName.Assign("\"a b.bin\"");
             bytes.description.Assign("Some bytes");
             m.entities.push_back(std::move(bytes));
             m.entities.push_back(Entity("raw", nullptr, nullptr, 0));
             return m;
         }},
        {"folding.eml", true,
         [] {
             OutgoingMessage m;
             // The three authors differ in how their names and addresses arrive: a plain name, an
             // encoded word, and a name with quotes inside next to an address already in angle
             // brackets.
             m.authors.push_back(Mb("first.author@example.com", "First Author"));
             m.authors.push_back(Mb("second.author@example.com", "=?ISO-8859-1?Q?Andr=E9?="));
             m.authors.push_back(Mb("<third.author@example.com>", "\"Third\" Author"));
             m.sender = Mb("the.sender.with.a.long.address@sending-host.example.com",
                           "Sender With A Rather Long Display Name");
             // Twenty recipients make the address list far too long for one line. Those with i % 3
             // == 2, such as 2, 5 and 8, have no display name, so the entries differ in form and
             // length and breaks fall at varied places.
             for (int i = 0; i < 20; ++i) {
                 const std::string name = "Recipient " + std::to_string(i);
                 const std::string address = "r" + std::to_string(i) + "@example.com";
                 m.to.push_back(Mb(address.c_str(), i % 3 == 2 ? nullptr : name.c_str()));
             }
             m.toGroups.push_back(
                 AddressGroup{MailString("Project Team"),
                              {Mb("alpha@example.com", "Alpha"), Mb("beta@example.com"),
                               Mb("gamma.with.a.longer.address@example.com", "Gamma 5\" Screen")},
                              true});
             m.toGroups.push_back(AddressGroup{MailString("Undisclosed"), {Mb("u@x.y")}, false});
             // A name of 70 characters without a space offers no place to break inside it. The
             // next mailbox has a backslash, which is a special character within a quoted name.
             m.cc.push_back(Mb("cc@example.com", std::string(70, 'N').c_str()));
             m.cc.push_back(Mb("cc2@example.com", "Back\\Slash"));
             m.replyTo.push_back(Mb("reply@example.com"));
             m.replyToGroups.push_back(
                 AddressGroup{MailString("Replies"),
                              {Mb("reply.one@example.com"), Mb("reply.two@example.com")},
                              true});
             m.subject.Assign("Folding");
             return m;
         }},
        {"send_text.eml", false,
         [] {
             // The one row rendered with forFile false, the form used for sending. It includes a
             // bcc recipient, so the fixture also fixes how that address is treated in the text.
             OutgoingMessage m;
             m.authors.push_back(Mb("ann@example.com", "Ann Example"));
             m.to.push_back(Mb("b@x.y"));
             m.bcc.push_back(Mb("hidden@x.y"));
             m.subject.Assign("Sent");
             m.headers.push_back(Field("X-Mailer", "test"));
             SetBody(m, "Hi\r\n", "plain", "US-ASCII", 1);
             return m;
         }},
    };
    // If the variable is set, even to an empty value, the fixtures are rewritten from the current
    // output and nothing is compared. The text written is the masked one, so fixtures hold the
    // <MESSAGE-ID> placeholder.
    const bool update = std::getenv("EML_UPDATE_GOLDEN") != nullptr;
    for (const GoldenRow& row : rows) {
        OutgoingMessage message = row.build();
        ASSERT_EQ(RenderMessage(message, row.forFile), 1) << row.fixture;
        const std::string got = MaskMessageId(std::string(GetMessageText(message)));
        if (update) {
            const std::string path = std::string(EML_FIXTURES_DIR) + "/writer/" + row.fixture;
            platform::WriteWholeFile(path.c_str(), got, true);
            continue;
        }
        EXPECT_EQ(Show(got), Show(ReadFixture(row.fixture))) << row.fixture;
        // Rendering again gives the same text: nothing the first rendering
        // changed in the message (removed entity fields, released encodings)
        // shows in the output.
        ASSERT_EQ(RenderMessage(message, row.forFile), 1) << row.fixture;
        EXPECT_EQ(MaskMessageId(std::string(GetMessageText(message))), got) << row.fixture;
        // Encoded attachment text is dropped once rendering is done, while the original data and
        // its length stay. The second rendering above depends on that, because it has to encode
        // the data again.
        for (const FileAttachment& attachment : message.attachments) {
            EXPECT_TRUE(attachment.encodedText.IsNone()) << row.fixture;
            EXPECT_EQ(attachment.length, attachment.data.size()) << row.fixture;
        }
    }
}

// Rendered apart for sending, the text and the body left out of it join
// into the whole text; only a textual body alone in neither base64 nor
// quoted-printable is left out.
TEST_F(Golden, ApartRenderingJoinsIntoTheWholeText) {
    struct Row {
        const char* name;
        std::function<void(OutgoingMessage&)> build;
        bool apart;
    };
    const Row rows[] = {
        {"7bit", [](OutgoingMessage& m) { SetBody(m, ".dot\r\nline\r\n", "plain", "US-ASCII", 1); },
         true},
        {"empty 7bit", [](OutgoingMessage& m) { SetBody(m, "", "plain", "US-ASCII", 1); }, true},
        {"base64", [](OutgoingMessage& m) { SetBody(m, "abc\r\n", "plain", "US-ASCII", 2); },
         false},
        {"quoted-printable",
         [](OutgoingMessage& m) { SetBody(m, "a=b\r\n", "plain", "US-ASCII", 3); }, false},
        {"no body", [](OutgoingMessage&) {}, false},
        {"body and an encapsulated message",
         [](OutgoingMessage& m) {
             SetBody(m, "See inside.\r\n", "plain", "US-ASCII", 1);
             m.encapsulated.push_back(InnerMessage());
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OutgoingMessage whole = Addressed();
        row.build(whole);
        // Whole and apart use two separately built messages because each rendering stores its
        // result inside the message it is given.
        ASSERT_EQ(RenderMessage(whole, false), 1);
        OutgoingMessage apart = Addressed();
        row.build(apart);
        std::string_view body;
        ASSERT_EQ(RenderMessageApart(apart, body), 1);
        // Comparing pointers shows that the body was left out and not copied: the view refers to
        // the storage of apart.body, so it is usable only while that message keeps its body.
        // IsPresent keeps the "no body" row from counting as apart if both pointers happen to be
        // equal. An empty but present 7bit body still counts as apart.
        EXPECT_EQ(body.data() == apart.body.view().data() && apart.body.IsPresent(), row.apart);
        const std::string joined = std::string(GetMessageText(apart)) + std::string(body);
        EXPECT_EQ(MaskMessageId(joined), MaskMessageId(std::string(GetMessageText(whole))));
    }
}

// The two numbers are plain decimal with no separator or padding, so the length varies: ticks of 7
// end in 77, and the largest 32-bit value gives twenty digits.
TEST_F(Golden, BoundaryIsTheTickCountTwice) {
    EXPECT_EQ(MakeBoundary(), kBoundary);
    Fix(7, testing::kFixedHost);
    EXPECT_EQ(MakeBoundary(), "_____BodyPart_=_77");
    Fix(4294967295u, testing::kFixedHost);
    EXPECT_EQ(MakeBoundary(), "_____BodyPart_=_42949672954294967295");
}

// A single part ends exactly where its body ends, with no line end or closing boundary added. The
// expected tails begin at Content-Transfer-Encoding, so they also require it to be the last header
// before the blank line. With an empty body the text ends at that blank line.
TEST_F(Golden, BodyIsTheLastBytesOfASinglePart) {
    struct Row {
        int encoding;
        const char* body;
        const char* wantTail;
    } rows[] = {
        {1, "no line end", "Content-Transfer-Encoding: 7bit\r\n\r\nno line end"},
        {1, "line end\r\n", "Content-Transfer-Encoding: 7bit\r\n\r\nline end\r\n"},
        {0, "auto", "Content-Transfer-Encoding: 7bit\r\n\r\nauto"},  // any other value is 7bit
        {2, "abc", "Content-Transfer-Encoding: base64\r\n\r\nYWJj"},
        {3, "a b\r\n", "Content-Transfer-Encoding: quoted-printable\r\n\r\na=20b\r\n"},
        {1, "", "Content-Transfer-Encoding: 7bit\r\n\r\n"},
    };
    for (const Row& row : rows) {
        OutgoingMessage message = Addressed();
        SetBody(message, row.body, "plain", "US-ASCII", row.encoding);
        ASSERT_EQ(RenderMessage(message, true), 1) << row.body;
        const std::string_view text = GetMessageText(message);
        const std::string_view tail = row.wantTail;
        // Keeps the unsigned subtraction below from wrapping around when the text is shorter than
        // the expected tail.
        ASSERT_GE(text.size(), tail.size()) << row.body;
        EXPECT_EQ(Show(text.substr(text.size() - tail.size())), Show(tail)) << row.body;
    }
}

TEST_F(Golden, LargeBase64PartsEqualOneWholeEncoding) {
    // Sizes around the pieces the writer encodes large base64 data in.
    const std::size_t piece = 57 * 1024;
    for (std::size_t size : {std::size_t{1}, std::size_t{57}, std::size_t{58}, piece - 1, piece,
                             piece + 1, 2 * piece, 3 * piece + 56}) {
        std::string data(size, '\0');
        // The product alone repeats after 256 bytes, so the shifted index is added to change the
        // pattern every 512 bytes. Byte 0 is 0, while byte 58368, the first of the second piece,
        // is 114; a repeated or swapped piece therefore changes the result.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
        EncodedText whole;
        ASSERT_EQ(Base64Encode(whole, data, false), 1);
        // The blank line before and the boundary after pin both ends of the encoded text, so a
        // missing or extra character at either end is found too.
        const std::string part = "\r\n\r\n" + std::string(whole.view()) + "\r\n\r\n--" + kBoundary;

        OutgoingMessage message = Addressed();
        message.attachments.push_back(Attachment(data, 2, "a.bin"));
        ASSERT_EQ(RenderMessage(message, true), 1) << size;
        const std::string text(GetMessageText(message));
        EXPECT_NE(text.find("filename=a.bin" + part), std::string::npos) << size;

        // A textual body (no NUL inside) takes the same path.
        std::string printable(size, 'p');
        // Cycles through the 90 characters from '!' (33) to 'z' (122). Since none is NUL, passing
        // the string through c_str() keeps its full length.
        for (std::size_t i = 0; i < size; ++i) printable[i] = static_cast<char>('!' + i % 90);
        OutgoingMessage single = Addressed();
        SetBody(single, printable.c_str(), "plain", "US-ASCII", 2);
        ASSERT_EQ(Base64Encode(whole, printable, false), 1);
        ASSERT_EQ(RenderMessage(single, true), 1) << size;
        const std::string_view got = GetMessageText(single);
        ASSERT_GE(got.size(), whole.size());
        EXPECT_EQ(got.substr(got.size() - whole.size()), whole.view()) << size;
        // The four characters before the encoded text must be the blank line after the headers.
        // This rules out extra output at the start of the body, which comparing the tail alone
        // would miss.
        EXPECT_EQ(got.substr(got.size() - whole.size() - 4, 4), "\r\n\r\n") << size;
    }
}

TEST(EntityFields, FindAndRemoveIgnoreCaseAndBadIndexes) {
    OutgoingMessage message;
    message.entities.push_back(Entity("x", nullptr, nullptr, 1,
                                      {Field("X-A", "1"), Field("x-b", "2"), Field("X-a", "3")}));
    // X-A and X-a at positions 0 and 2 both match, and the first position is returned. A missing
    // name and a bad entity index both give -1.
    EXPECT_EQ(FindEntityField(message, 0, "x-a"), 0);
    EXPECT_EQ(FindEntityField(message, 0, "X-B"), 1);
    EXPECT_EQ(FindEntityField(message, 0, "X-C"), -1);
    EXPECT_EQ(FindEntityField(message, 1, "X-A"), -1);
    EXPECT_EQ(FindEntityField(message, -1, "X-A"), -1);
    RemoveEntityFields(message, 5, "X-A");  // out of range: nothing happens
    RemoveEntityFields(message, 0, "X-A");
    // Removal takes out each match and not just the first: fields 0 and 2 are gone, which leaves
    // x-b.
    ASSERT_EQ(message.entities[0].fields.size(), 1u);
    EXPECT_EQ(message.entities[0].fields[0].name.view(), "x-b");
}

// Rendering edits the entity itself. Fields that the writer generates from the subtype, encoding,
// display name and description are deleted from entity 0, whatever their case, and unrelated ones
// stay.
TEST(EntityFields, ReplacedFieldsAreGoneFromTheEntity) {
    OutgoingMessage message = Addressed();
    OutgoingEntity entity =
        Entity("b", "plain", nullptr, 2,
               {Field("Content-Type", "x/y"), Field("X-Keep", "1"),
                Field("CONTENT-TRANSFER-ENCODING", "7bit"), Field("Content-Disposition", "inline"),
                Field("Content-Description", "d")});
    entity.displayName.Assign("n");
    entity.description.Assign("desc");
    message.entities.push_back(std::move(entity));
    // A non-textual entity with encoding "other" keeps its own fields.
    message.entities.push_back(
        Entity("c", nullptr, nullptr, kEntityEncodingOther,
               {Field("Content-Type", "x/y"), Field("Content-Transfer-Encoding", "8bit")}));
    ASSERT_EQ(RenderMessage(message, true), 1);
    ASSERT_EQ(message.entities[0].fields.size(), 1u);
    EXPECT_EQ(message.entities[0].fields[0].name.view(), "X-Keep");
    EXPECT_EQ(message.entities[1].fields.size(), 2u);
    const std::string text(GetMessageText(message));
    // "Content-Type: " is 14 characters long, so the sum is the position of the value x/y.
    // Equality means that the second entity's own two fields stand next to each other, directly
    // followed by the blank line, the body and a boundary. This test does not fix the clock, so
    // only the leading dashes of the boundary are matched.
    EXPECT_EQ(text.find("x/y\r\nContent-Transfer-Encoding: 8bit\r\n\r\nc\r\n--"),
              text.rfind("Content-Type: x/y") + 14)
        << Show(text);
    // No default type may be added for an entity that brings its own Content-Type.
    EXPECT_EQ(text.find("Content-Type: application/octet-stream"), std::string::npos);
}

TEST(EncodeAttachment, ModesDataAndRelease) {
    struct Row {
        // Modes are numbered separately from the body encodings: 3 means quoted-printable in
        // SetBody, but as a mode it fails. Line ends in attachment data are encoded as =0D=0A,
        // whereas a quoted-printable text body keeps its CRLF as a line end. wantText tells absent
        // encoded text from an empty string.
        std::string data;
        int mode;
        bool releaseData;
        int want;
        bool wantText;
        const char* text;
    } rows[] = {
        {"hello world", kEncodeBase64, false, 1, true, "aGVsbG8gd29ybGQ="},
        {"a=b\r\n", kEncodeQuotedPrintable, false, 1, true, "a=3Db=0D=0A"},
        {"hello", kEncodeBase64, true, 1, true, "aGVsbG8="},
        {"", kEncodeBase64, false, 1, false, ""},  // no data: no encoded text
        {"", kEncodeQuotedPrintable, true, 1, false, ""},
        {"hello", 0, false, 0, false, ""},  // unknown modes fail
        {"hello", 3, false, 0, false, ""},
    };
    for (const Row& row : rows) {
        FileAttachment attachment = Attachment(row.data, 2, "f");
        // Encoding once beforehand leaves old text in the attachments that have data. The second
        // call must then replace it, or drop it when the mode is unknown, so stale text would be
        // noticed.
        ASSERT_EQ(EncodeAttachment(attachment, kEncodeBase64, false), row.data.empty() ? 1 : 1);
        EXPECT_EQ(EncodeAttachment(attachment, row.mode, row.releaseData), row.want)
            << row.data << " mode " << row.mode;
        EXPECT_EQ(!attachment.encodedText.IsNone(), row.wantText)
            << row.data << " mode " << row.mode;
        EXPECT_EQ(attachment.encodedText.view(), row.text) << row.data << " mode " << row.mode;
        // Data is released only after success. A released attachment also has its length set to 0,
        // so that length and data still agree.
        if (row.releaseData && row.want == 1) {
            EXPECT_EQ(attachment.length, 0u);
            EXPECT_TRUE(attachment.data.empty());
        } else {
            EXPECT_EQ(attachment.data, row.data);
            EXPECT_EQ(attachment.length, row.data.size());
        }
    }
}

// Single mailboxes come first, in the order to, cc, bcc, followed by group members in the same
// order. The lists are filled in a different order on purpose, so the result cannot simply follow
// insertion. The empty group adds nothing, and members count whichever value their group's flag
// has, which gives eight recipients.
TEST(Envelope, RecipientOrderCountAndAuthors) {
    OutgoingMessage message;
    message.authors.push_back(Mb("a0@x.y"));
    message.authors.push_back(Mb("a1@x.y"));
    message.replyTo.push_back(Mb("reply@x.y"));  // never a recipient
    message.toGroups.push_back(
        AddressGroup{MailString("T"), {Mb("tg1@x.y"), Mb("tg2@x.y")}, false});
    message.bccGroups.push_back(AddressGroup{MailString("B"), {Mb("bg@x.y")}, true});
    message.ccGroups.push_back(AddressGroup{MailString("C"), {Mb("cg@x.y")}, true});
    message.ccGroups.push_back(AddressGroup{MailString("E"), {}, true});
    message.bcc.push_back(Mb("b@x.y"));
    message.to.push_back(Mb("t@x.y"));
    message.cc.push_back(Mb("c@x.y"));
    message.to.push_back(Mb("t@x.y"));  // duplicates stay
    const std::vector<std::string> want = {"t@x.y",   "t@x.y",   "c@x.y",  "b@x.y",
                                           "tg1@x.y", "tg2@x.y", "cg@x.y", "bg@x.y"};
    ASSERT_EQ(RecipientCount(message), static_cast<int>(want.size()));
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Mailbox* got = RecipientAt(message, static_cast<int>(i));
        ASSERT_NE(got, nullptr) << i;
        EXPECT_EQ(got->address.view(), want[i]) << i;
    }
    // Valid indexes run from 0 to the count minus one; -1 and the count itself give null instead
    // of wrapping or reading past the end.
    EXPECT_EQ(RecipientAt(message, -1), nullptr);
    EXPECT_EQ(RecipientAt(message, static_cast<int>(want.size())), nullptr);
    ASSERT_NE(AuthorAt(message, 1), nullptr);
    EXPECT_EQ(AuthorAt(message, 1)->address.view(), "a1@x.y");
    EXPECT_EQ(AuthorAt(message, 2), nullptr);
    EXPECT_EQ(AuthorAt(message, -1), nullptr);
    EXPECT_EQ(RecipientCount(OutgoingMessage()), 0);
}

// Gives each test a directory of its own under the temporary directory and removes it afterwards.
// The process id in the name keeps test programs running at the same time apart.
class SaveMessageTest : public testing::FixedClockTest {
  protected:
    void SetUp() override {
        // The base class is set up first and torn down last, so the fixed clock stays in effect
        // while this class does its own work.
        FixedClockTest::SetUp();
        dir_ = platform::TemporaryDirectory() + "/writer_save_" +
               std::to_string(platform::ProcessId());
        std::string command = "mkdir -p '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        std::system(command.c_str());
        FixedClockTest::TearDown();
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    static std::string Read(const std::string& path) {
        std::string text;
        platform::ReadWholeFile(path.c_str(), text);
        return text;
    }
    std::string dir_;
};

TEST_F(SaveMessageTest, StatusesAndFileContents) {
    OutgoingMessage message;  // no author, no recipient: saving makes no checks
    message.authors.push_back(Mb("a@x.y"));
    message.authors.push_back(Mb("b@x.y"));  // two authors, no sender
    SetBody(message, "Saved\r\n", "plain", "US-ASCII", 1);

    EXPECT_EQ(SaveMessage(message, nullptr, true), 0);
    EXPECT_EQ(message.status, status::kInvalidParameter);
    // Reset before each further call, so that the status checked next must have been set by that
    // call. A successful save leaves the 1 in place.
    message.status = 1;
    EXPECT_EQ(SaveMessage(message, "", true), 0);
    EXPECT_EQ(message.status, status::kInvalidParameter);

    const std::string path = Path("new.eml");
    message.status = 1;
    ASSERT_EQ(SaveMessage(message, path.c_str(), false), 1);
    EXPECT_EQ(message.status, 1);
    // Saving does not keep the rendered text in the message, so it has to be rendered again below
    // for the comparison with the file.
    EXPECT_TRUE(message.messageText.IsNone());
    const std::string saved = Read(path);
    ASSERT_EQ(RenderMessage(message, true), 1);
    EXPECT_EQ(saved, GetMessageText(message));
    // The file form leaves out Date and Message-ID. There is no Sender line either, even though
    // the message has two authors, because no sender was set.
    EXPECT_EQ(saved.find("Date:"), std::string::npos);
    EXPECT_EQ(saved.find("Message-ID:"), std::string::npos);
    EXPECT_EQ(saved.find("Sender:"), std::string::npos);
    ClearMessageText(message);
    EXPECT_TRUE(message.messageText.IsNone());

    // An existing file is kept unless overwrite is set.
    ASSERT_EQ(platform::WriteWholeFile(path.c_str(), "old", true), platform::FileResult::kOk);
    EXPECT_EQ(SaveMessage(message, path.c_str(), false), 0);
    EXPECT_EQ(message.status, status::kFailed);
    EXPECT_EQ(Read(path), "old");
    message.status = 1;
    ASSERT_EQ(SaveMessage(message, path.c_str(), true), 1);
    EXPECT_EQ(Read(path), saved);

    message.status = 1;
    EXPECT_EQ(SaveMessage(message, Path("missing/dir.eml").c_str(), true), 0);
    EXPECT_EQ(message.status, status::kFailed);

    // A FIFO nobody reads: the creation fails at once instead of waiting.
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    message.status = 1;
    EXPECT_EQ(SaveMessage(message, fifo.c_str(), true), 0);
    EXPECT_EQ(message.status, status::kFailed);
}

// Repeats the save with allocation n failing, for growing n. When the scope is no longer
// triggered, the save needed fewer than n allocations and the sweep is complete. A save may also
// succeed despite a failed allocation, so status and file content are checked only for result 0.
TEST_F(SaveMessageTest, MemoryExhaustionLeavesTheCreatedFileEmpty) {
    OutgoingMessage message = Addressed();
    SetBody(message, "Body\r\n", "plain", "US-ASCII", 2);
    message.attachments.push_back(Attachment(std::string(5000, 'z'), 2, "z.bin"));
    const std::string path = Path("nomem.eml");
    int failures = 0;
    for (std::size_t n = 1; n < 500; ++n) {
        message.status = 1;
        int result = 0;
        {
            testing::AllocFailureScope scope(n);
            result = SaveMessage(message, path.c_str(), true);
            if (!scope.Triggered()) {
                EXPECT_EQ(result, 1);
                break;
            }
        }
        if (result == 0) {
            ++failures;
            EXPECT_EQ(message.status, status::kNoMemory) << "allocation " << n;
            // The path is the same in each round and overwriting is on, so a failed save must
            // leave no content from an earlier round or from a partial write.
            EXPECT_EQ(Read(path), "") << "allocation " << n;
        }
        EXPECT_TRUE(message.messageText.IsNone()) << "allocation " << n;
        EXPECT_TRUE(message.attachments[0].encodedText.IsNone()) << "allocation " << n;
    }
    // Guards against a sweep that passes without a single failed save, for instance if the failure
    // hook had no effect.
    EXPECT_GT(failures, 0);
}

// Two messages cover different paths: the first has groups and entities, the second a body,
// attachments and an encapsulated message. A failed rendering returns 0 with kNoMemory, and one
// that succeeds must give the complete text.
TEST_F(Golden, MemoryExhaustionAtEveryStepGivesMinusOneOrTheWholeText) {
    std::vector<OutgoingMessage> messages;
    {
        OutgoingMessage m = Addressed();
        m.subject.Assign("S");
        m.toGroups.push_back(AddressGroup{MailString("G"), {Mb("g@x.y", "Gee")}, true});
        m.entities.push_back(Entity("Hello\r\n", "plain", nullptr, 3, {Field("X-A", "1")}));
        m.entities.push_back(Entity("abc", nullptr, nullptr, 2, {}, true));
        messages.push_back(std::move(m));
    }
    {
        OutgoingMessage m = Addressed();
        m.headers.push_back(Field("X-B", "2"));
        // The byte E9 is a single character in ISO-8859-1 and lies outside US-ASCII, so
        // quoted-printable has to escape it.
        SetBody(m, "caf\xE9\r\n", "plain", "ISO-8859-1", 3);
        m.attachments.push_back(Attachment("qp=data\r\n", 3, "q.txt", "Q"));
        m.attachments.push_back(Attachment(std::string(3000, 'b'), 2, "b.bin"));
        m.encapsulated.push_back(InnerMessage());
        messages.push_back(std::move(m));
    }
    for (std::size_t k = 0; k < messages.size(); ++k) {
        OutgoingMessage& message = messages[k];
        // This undisturbed rendering supplies the reference text. The same message is then used
        // for the whole sweep, so damage done by one failed round would show up in a later one.
        ASSERT_EQ(RenderMessage(message, false), 1) << k;
        const std::string reference = MaskMessageId(std::string(GetMessageText(message)));
        int failures = 0;
        for (std::size_t n = 1; n < 2000; ++n) {
            message.status = 1;
            int result = 0;
            {
                testing::AllocFailureScope scope(n);
                result = RenderMessage(message, false);
                if (!scope.Triggered()) break;
            }
            if (result == 0) {
                ++failures;
                EXPECT_EQ(message.status, status::kNoMemory) << k << " allocation " << n;
                // After a failure the text of an earlier successful rendering must be gone too, so
                // a caller cannot take it for the new result.
                EXPECT_TRUE(message.messageText.IsNone()) << k << " allocation " << n;
            } else {
                EXPECT_EQ(MaskMessageId(std::string(GetMessageText(message))), reference)
                    << k << " allocation " << n;
            }
            // Checked after failures and successes alike: the encoded copy is released and the
            // source data stays whole, which the next round needs.
            for (const FileAttachment& attachment : message.attachments) {
                EXPECT_TRUE(attachment.encodedText.IsNone()) << k << " allocation " << n;
                EXPECT_EQ(attachment.length, attachment.data.size()) << k << " allocation " << n;
            }
        }
        EXPECT_GT(failures, 0) << k;
    }
}

}  // namespace
}  // namespace eml
