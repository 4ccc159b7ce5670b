// Display names in UTF-8: the UTF-8 parse of an address field keeps the same
// items in the same places as the byte parse, a name that does not convert
// failing alone.
#include "parser/unicode_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/address_lists.h"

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

}  // namespace
}  // namespace eml
