// Display names in UTF-8: the UTF-8 parse of an address field keeps the same
// items in the same places as the byte parse, a name that does not convert
// failing alone.
#include "parser/unicode_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/address_lists.h"
#include "parser/textual_body.h"

namespace eml {
namespace {

std::string Show(const std::vector<Utf8Name>& names) {
    std::string out;
    for (const Utf8Name& name : names) {
        out += !name.present ? "~" : !name.converted ? "!" : name.text;
        out += "|";
    }
    return out;
}

TEST(MailboxNamesUtf8, ListsEveryMailboxOnceInMailboxAtOrder) {
    struct Row {
        const char* field;
        bool members;
        const char* expected;
    } rows[] = {
        {"=?ISO-8859-1?Q?J=FCrgen?= <j@x>, <k@x>, \"=?KOI8-R?B?8NLJ18XU?=\" <p@x>", true,
         "Jürgen|~|Привет|"},
        // Group members come after the plain mailboxes.
        {"G: =?UTF-8?Q?K=C3=B6ln?= <a@x>, b@x;, Plain <c@x>", true, "Plain|Köln|~|"},
        {"G: =?UTF-8?Q?K=C3=B6ln?= <a@x>, b@x;, Plain <c@x>", false, "Plain|"},
        // Not convertible: an unknown charset, raw Latin-1 bytes.
        {"=?x-nope?Q?a?= <a@x>, Gr\xFC\xDF"
         "e <b@x>, Ok <c@x>",
         true, "!|!|Ok|"},
        // A name that decodes to nothing leaves only the address; one with
        // neither is dropped by both parses.
        {"=?UTF-8?Q?\?= <a@x>, =?UTF-8?Q?\?= <>, <b@x>", true, "~|~|"},
        {"", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        ParsedMessage message;
        message.to.fieldText.Assign(row.field);
        ASSERT_TRUE(ParseAddressList(message.to));
        std::vector<Utf8Name> names;
        ASSERT_EQ(MailboxNamesUtf8(message, 4, row.members, names), 1);
        EXPECT_EQ(Show(names), row.expected);
        EXPECT_EQ(static_cast<std::int32_t>(names.size()), MailboxCount(message, 4, row.members));
    }
}

TEST(MailboxNamesUtf8, RefusesABadKindOrIndex) {
    ParsedMessage message;
    std::vector<Utf8Name> names;
    EXPECT_EQ(MailboxNamesUtf8(message, 7, true, names), -1);
    EXPECT_EQ(message.status, status::kInvalidParameter);
    Utf8Name name;
    message.status = status::kSuccess;
    EXPECT_EQ(MailboxNameUtf8(message, 1, true, 0, name), -1);
    EXPECT_EQ(message.status, status::kInvalidParameter);
    std::string out;
    EXPECT_EQ(GroupNameUtf8(message, 1, 0, out), -1);
}

TEST(SenderNameUtf8, ReadsSenderNeverFrom) {
    ParsedMessage message;
    message.from.fieldText.Assign("=?ISO-8859-1?Q?J=FCrgen?= <j@x>");
    ASSERT_TRUE(ParseAddressList(message.from));
    std::string out = "old";
    EXPECT_EQ(SenderNameUtf8(message, out), 1);
    EXPECT_EQ(out, "");
    message.sender.fieldText.Assign("=?ISO-8859-1?Q?J=FCrgen?= <j@x>");
    ASSERT_TRUE(ParseAddressList(message.sender));
    EXPECT_EQ(SenderNameUtf8(message, out), 1);
    EXPECT_EQ(out, "Jürgen");
}

ParsedMessage Parsed(const std::string& text) {
    ParsedMessage message;
    EXPECT_EQ(ParseMessageText(message, text), 1);
    return message;
}

std::string OneBody(const char* charset, const char* encoding, const std::string& body) {
    return std::string("Content-Type: text/plain; charset=") + charset +
           "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body;
}

// The UTF-8 body is derived once and kept with the message, or the entity,
// until it is let go or the message is parsed again; a size query of the
// plain accessor leaves bytes that the conversion takes without decoding.
TEST(KeptUtf8Texts, DerivedOnceUntilReleasedOrParsedAgain) {
    struct Row {
        const char* name;
        std::string text;
        const char* utf8;
        unsigned derivations;  // a first view's passes: decode and convert
    } rows[] = {
        {"qp latin-1", OneBody("ISO-8859-1", "quoted-printable", "Gr=FC=DFe=\r\n!"), "Grüße!", 2},
        {"base64 koi8-r", OneBody("KOI8-R", "base64", "8NLJ18XU"), "Привет", 2},
        // UTF-16 holds NUL bytes: the decoded bytes are converted whole.
        {"base64 utf-16", OneBody("UTF-16LE", "base64", "aABpAA=="), "hi", 2},
        {"8bit utf-8", OneBody("UTF-8", "8bit", "K\xC3\xB6ln"), "Köln", 1},
    };
    const std::string other = OneBody("ISO-8859-1", "quoted-printable", "caf=E9");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ParsedMessage message = Parsed(row.text);
        std::string_view text;
        std::uint64_t before = DerivedBodyCount();
        ASSERT_EQ(TextualBodyUtf8View(message, 1, nullptr, text), 1);
        EXPECT_EQ(text, row.utf8);
        EXPECT_EQ(DerivedBodyCount() - before, row.derivations);
        before = DerivedBodyCount();
        std::string_view again;
        ASSERT_EQ(TextualBodyUtf8View(message, 1, nullptr, again), 1);
        EXPECT_EQ(again.data(), text.data()) << "the kept text";
        EXPECT_EQ(DerivedBodyCount(), before);
        std::string whole;
        ASSERT_EQ(TextualBodyUtf8(message, 1, nullptr, whole), 1);
        EXPECT_EQ(whole, text);

        // Kept bytes of the plain accessor are converted, not decoded again.
        message.keptTextualUtf8.Release();
        std::string_view bytes;
        ASSERT_EQ(TextualBodyView(message, 1, nullptr, bytes), 1);
        before = DerivedBodyCount();
        ASSERT_EQ(TextualBodyUtf8View(message, 1, nullptr, text), 1);
        EXPECT_EQ(text, row.utf8);
        EXPECT_EQ(DerivedBodyCount() - before, 1u);

        // The entity keeps its own, until let go.
        MimeEntityNode& entity = message.entities[0];
        ASSERT_EQ(DecodedTextUtf8View(entity, text), 1);
        EXPECT_EQ(text, row.utf8);
        before = DerivedBodyCount();
        ASSERT_EQ(DecodedTextUtf8View(entity, again), 1);
        EXPECT_EQ(again.data(), text.data());
        EXPECT_EQ(DerivedBodyCount(), before);
        ReleaseDecodedTextUtf8(entity);
        ASSERT_EQ(DecodedTextUtf8View(entity, text), 1);
        EXPECT_EQ(text, row.utf8);
        EXPECT_EQ(DerivedBodyCount() - before, row.derivations);

        // Parsed again, the message gives its new text.
        ASSERT_EQ(ParseMessageText(message, other), 1);
        EXPECT_EQ(message.keptTextualBody.entity, -1);
        EXPECT_EQ(message.keptTextualUtf8.entity, -1);
        ASSERT_EQ(TextualBodyUtf8View(message, 1, nullptr, text), 1);
        EXPECT_EQ(text, "café");
    }
}

// Each alternative replaces the one kept before; a text that does not
// convert is not kept.
TEST(KeptUtf8Texts, OneTextPerMessageAndNoneForWhatDoesNotConvert) {
    ParsedMessage message = Parsed(
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nPlain =E9\r\n"
        "--b\r\nContent-Type: text/html; charset=x-nope\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nPGI+aDwvYj4=\r\n"
        "--b\r\nContent-Type: text/enriched; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nPGI+ZTwvYj4=\r\n--b--\r\n");
    std::string_view text;
    ASSERT_EQ(TextualBodyUtf8View(message, 1, nullptr, text), 1);
    EXPECT_EQ(text, "Plain é");
    EXPECT_EQ(message.keptTextualUtf8.entity, 0);
    ASSERT_EQ(TextualBodyUtf8View(message, 3, nullptr, text), 1);
    EXPECT_EQ(text, "<b>e</b>");
    EXPECT_EQ(message.keptTextualUtf8.entity, 2);
    EXPECT_EQ(TextualBodyUtf8View(message, 2, nullptr, text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(message.keptTextualUtf8.entity, -1);
    EXPECT_EQ(message.status, status::kSuccess);
    ASSERT_EQ(TextualBodyUtf8View(message, 1, nullptr, text), 1);
    EXPECT_EQ(text, "Plain é");
}

}  // namespace
}  // namespace eml
