// SecretText: converted like every host text (null and empty are none, a
// NUL ends it), replaced whole, and kept when nothing new could be made.
#include "automation/secret_text.h"

#include <string>

#include <gtest/gtest.h>

#include "zepo_runtime_string.h"

namespace eml::automation {
namespace {

TEST(SecretText, ConvertsReplacesAndClears) {
    // One object goes through all the rows, so each text replaces the previous one: a short one by
    // a long one, then a long one by a short one, and a present one by none. The two texts with a
    // NUL are built with an explicit length, as they would otherwise end at it.
    SecretText secret;
    EXPECT_FALSE(secret.IsPresent());
    EXPECT_EQ(secret.OrNull(), nullptr);
    const struct {
        std::u16string text;
        bool present;
        std::string stored;
    } rows[] = {
        {u"s3cret pass", true, "s3cret pass"},
        {u"a much longer password than before, past the short-string room", true,
         "a much longer password than before, past the short-string room"},
        {u"pw", true, "pw"},
        {std::u16string(u"cut\0here", 8), true, "cut"},
        {std::u16string(u"\0rest", 5), false, ""},
        {u"", false, ""},
    };
    for (const auto& row : rows) {
        runtime::String host = runtime::AllocString(row.text);
        ASSERT_EQ(secret.FromHost(host), 1);
        // The host's string is freed before the stored text is read, so SecretText must hold a
        // copy of its own.
        runtime::FreeString(host);
        EXPECT_EQ(secret.IsPresent(), row.present) << row.stored;
        EXPECT_EQ(secret.view(), row.stored);
        if (row.present) {
            EXPECT_STREQ(secret.OrNull(), row.stored.c_str());
        }
    }
    ASSERT_EQ(secret.FromHost(nullptr), 1);
    EXPECT_FALSE(secret.IsPresent());
    runtime::String host = runtime::AllocString(u"again");
    ASSERT_EQ(secret.FromHost(host), 1);
    runtime::FreeString(host);
    secret.Clear();
    EXPECT_FALSE(secret.IsPresent());
    EXPECT_EQ(secret.view(), "");
}

TEST(SecretText, WipeEmptiesAndKeepsTheStorage) {
    // 100 characters exceed the room inside common string objects, so the text lies in separate
    // storage whose address and capacity can be compared after the wipe.
    std::string text(100, 'p');
    const std::size_t capacity = text.capacity();
    const char* storage = text.data();
    Wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.capacity(), capacity);
    EXPECT_EQ(text.data(), storage) << "wiped in place, never moved first";
}

}  // namespace
}  // namespace eml::automation
