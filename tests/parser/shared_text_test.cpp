/*
 * Checks how texts hold their bytes: a view cut from a text and a copy of that view point into one
 * counted buffer, while appending to or assigning one text leaves the others as they were. The
 * table of the second test keeps apart a text that is none and one that is present but empty. The
 * last test makes a parsed field from an outgoing one, then changes the source.
 */
#include "parser/shared_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace eml {
namespace {

// Views share the buffer they were cut from and keep it alive; copies share
// it too; replacing a text never reaches its copies.
TEST(SharedText, ViewsAndCopiesShareOneBuffer) {
    SharedText whole = SharedText::Adopted(std::string("Subject: hello\r\n\r\nbody"));
    const char* bytes = whole.view().data();
    // "Subject: hello" takes 14 bytes and the two line ends 4, so the body starts at byte 18.
    SharedText body = whole.Sub(whole.view().substr(18));
    SharedText copy = body;
    EXPECT_EQ(body.view(), "body");
    EXPECT_EQ(body.view().data(), bytes + 18);
    EXPECT_EQ(copy.view().data(), body.view().data());
    EXPECT_EQ(copy.buffer(), whole.buffer());

    whole.Clear();  // the views keep the buffer
    EXPECT_EQ(body.str(), "body");
    // The two holders left are body and copy, as whole gave up its share in Clear.
    EXPECT_EQ(body.buffer().use_count(), 2);

    copy.Append(" and more");
    EXPECT_EQ(copy.view(), "body and more");
    EXPECT_EQ(body.view(), "body");
    EXPECT_NE(copy.buffer(), body.buffer());
    body.Assign("new");
    EXPECT_EQ(body.view(), "new");
    EXPECT_EQ(copy.view(), "body and more");
}

TEST(SharedText, NoneEmptyAndNul) {
    struct Row {
        const char* name;
        SharedText text;
        bool none;
        std::string view;
    } rows[] = {
        {"default", SharedText(), true, ""},
        {"null pointer",
         [] {
             SharedText t("x");
             // A null pointer turns even a text that held "x" into none, while the default
             // string_view of the next row gives a present text of length 0.
             t.Assign(static_cast<const char*>(nullptr));
             return t;
         }(),
         true, ""},
        {"empty", SharedText(std::string_view()), false, ""},
        {"cut at NUL", SharedText(std::string_view("ab\0cd", 5)), false, "ab"},
        {"adopted cut at NUL", SharedText::Adopted(std::string("x\0y", 3)), false, "x"},
        {"from none MailString", SharedText(MailString()), true, ""},
        {"from MailString", SharedText(MailString("owned")), false, "owned"},
        {"appended to none",
         [] {
             SharedText t;
             t.Append("a");
             return t;
         }(),
         false, "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text.IsNone(), row.none);
        EXPECT_EQ(row.text.IsPresent(), !row.none);
        EXPECT_EQ(row.text.view(), row.view);
    }
    EXPECT_EQ(SharedText("a"), SharedText::Adopted("a"));
    // Equality looks at presence too, not just at the characters.
    EXPECT_FALSE(SharedText() == SharedText(""));
}

// A parsed field made from an outgoing one, as messages built by hand are.
TEST(ParsedField, FromHeaderField) {
    HeaderField outgoing;
    outgoing.name.Assign("X-Test");
    outgoing.body.Assign("value");
    ParsedField field = outgoing;
    outgoing.body.Assign("changed");
    EXPECT_EQ(field.name.view(), "X-Test");
    EXPECT_EQ(field.body.view(), "value");
}

}  // namespace
}  // namespace eml
