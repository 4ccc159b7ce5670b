// Identities and automation strings.
#include <gtest/gtest.h>

#include "zepo_runtime.h"

namespace eml::runtime {
namespace {

TEST(Guid, ParsesWithAndWithoutBracesAndFormatsUpperCase) {
    // The refused rows each break one rule: closing brace missing, one digit short, a dash moved
    // to the end (the length of 36 is still right), a G among the hex digits, and no text.
    struct Row {
        const char* text;
        bool ok;
    } rows[] = {
        {"{9463C31F-E763-403D-83A9-3A529A2E27B8}", true},
        {"9463c31f-e763-403d-83a9-3a529a2e27b8", true},
        {"{9463C31F-E763-403D-83A9-3A529A2E27B8", false},
        {"9463C31F-E763-403D-83A9-3A529A2E27B", false},
        {"9463C31F-E763-403D-83A93A529A2E27B8-", false},
        {"9463C31G-E763-403D-83A9-3A529A2E27B8", false},
        {"", false},
    };
    for (const Row& row : rows) {
        Guid g;
        EXPECT_EQ(ParseGuid(row.text, &g), row.ok) << row.text;
        // The guid is read only where parsing should succeed. Both accepted rows spell the same
        // identity, so one expected text serves for them.
        if (row.ok) {
            EXPECT_EQ(FormatGuid(g), "{9463C31F-E763-403D-83A9-3A529A2E27B8}") << row.text;
            EXPECT_EQ(FormatGuid(g, false), "9463C31F-E763-403D-83A9-3A529A2E27B8") << row.text;
        }
    }
    constexpr Guid literal = GuidLiteral("9463C31F-E763-403D-83A9-3A529A2E27B8");
    // Checked while compiling, which also proves that GuidLiteral works in constant expressions.
    // The fields looked at are the first two groups and the very last byte.
    static_assert(literal.data1 == 0x9463C31F && literal.data2 == 0xE763 &&
                  literal.data4[7] == 0xB8);
    EXPECT_FALSE(literal == Guid{});
}

TEST(Status, FamiliarValues) {
    EXPECT_EQ(static_cast<std::uint32_t>(kNoInterface), 0x80004002u);
    EXPECT_EQ(static_cast<std::uint32_t>(kClassNotRegistered), 0x80040154u);
    EXPECT_EQ(static_cast<std::uint32_t>(kChangedMode), 0x80010106u);
    // The method's number fills the low 16 bits below 0x800A: 20001 is 0x4E21, which gives
    // 0x800A4E21.
    EXPECT_EQ(static_cast<std::uint32_t>(MethodFailure(20001)), 0x800A4E21u);
    EXPECT_EQ(static_cast<std::uint32_t>(MethodFailure(20005)), 0x800A4E25u);
    EXPECT_TRUE(Failed(MethodFailure(20005)));
    // kFalse counts as success, so code that must tell it from kOk has to compare the value and
    // not just call Succeeded.
    EXPECT_TRUE(Succeeded(kFalse));
}

TEST(String, LengthPrefixedAndTerminated) {
    String s = AllocString(u"abc\u00E9");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(StringLength(s), 4u);
    // The terminator sits one past the counted units: four units at 0 to 3, the NUL at index 4.
    EXPECT_EQ(s[4], u'\0');
    EXPECT_EQ(StringView(s), u"abc\u00E9");
    FreeString(s);

    String empty = AllocString(u"");
    ASSERT_NE(empty, nullptr);  // empty, but a real string
    EXPECT_EQ(StringLength(empty), 0u);
    FreeString(empty);

    // A null string reads as an empty one, and freeing it is allowed, so callers need no check of
    // their own.
    EXPECT_EQ(StringLength(nullptr), 0u);
    EXPECT_TRUE(StringView(nullptr).empty());
    FreeString(nullptr);

    // A string may hold a NUL unit; the length still counts it.
    std::u16string withNul(u"a\0b", 3);
    // The explicit length 3 used for withNul matters: without it the text would end at the first
    // NUL and hold only "a".
    String n = AllocString(withNul);
    EXPECT_EQ(StringLength(n), 3u);
    FreeString(n);
}

TEST(String, ShrinksToWhatWasFilled) {
    // Cut by a little (kept in place), by much (given back), not at all.
    for (std::uint32_t length : {9u, 2u, 0u, 10u, 12u}) {
        String s = AllocStringOfLength(10);
        ASSERT_NE(s, nullptr);
        for (std::uint32_t i = 0; i < 10; ++i) s[i] = static_cast<char16_t>(u'a' + i);
        // The returned pointer replaces s, and the old one is not used again.
        s = ShrinkString(s, length);
        // Shrinking never lengthens: asking for 12 of 10 units leaves all 10.
        const std::uint32_t kept = length < 10 ? length : 10;
        EXPECT_EQ(StringLength(s), kept);
        EXPECT_EQ(s[kept], u'\0');
        EXPECT_EQ(StringView(s), std::u16string(u"abcdefghij").substr(0, kept));
        FreeString(s);
    }
    EXPECT_EQ(ShrinkString(nullptr, 3), nullptr);
}

}  // namespace
}  // namespace eml::runtime
