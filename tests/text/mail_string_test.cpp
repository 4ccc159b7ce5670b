/*
 * Tests the string type that holds mail text, which tells an absent text from an empty one. The
 * cases cover setting, appending, trimming, copying and giving the text away, on short strings and
 * on texts of several megabytes. AllocFailureScope makes chosen allocations fail, to fix what the
 * string holds afterwards. Two ways of failing are told apart: Assign and Append return false and
 * lose the old text, while Set throws and keeps it.
 */
#include "text/mail_string.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "support/alloc_failure.h"

namespace eml {
namespace {

// OrNull keeps the difference by giving null for an absent text; c_str() hides it and gives "" for
// both.
TEST(MailString, NoneAndEmptyDiffer) {
    MailString none;
    MailString empty("");
    EXPECT_TRUE(none.IsNone());
    EXPECT_FALSE(empty.IsNone());
    EXPECT_EQ(none.OrNull(), nullptr);
    EXPECT_STREQ(empty.OrNull(), "");
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_TRUE(MailString(static_cast<const char*>(nullptr)).IsNone());
}

// The views carry explicit lengths that reach past the NUL, so the cut is made by the string: "ab"
// is kept, then "x" is added.
TEST(MailString, CutAtNulOnAssignAndAppend) {
    MailString s;
    ASSERT_TRUE(s.Assign(std::string_view("ab\0cd", 5)));
    EXPECT_EQ(s.view(), "ab");
    ASSERT_TRUE(s.Append(std::string_view("x\0y", 3)));
    EXPECT_EQ(s.view(), "abx");
}

// Trimming stops at the first byte that is not a space, so " \t x" loses one space and keeps the
// one after the tab. A text of spaces becomes empty but stays present.
TEST(MailString, TrimRemovesSpacesNotTabs) {
    struct Row {
        const char* in;
        const char* want;
    } rows[] = {{"  a b  ", "a b"}, {"\ta\t", "\ta\t"}, {"    ", ""}, {"", ""}, {" \t x", "\t x"}};
    for (const Row& row : rows) {
        MailString s(row.in);
        s.Trim();
        EXPECT_EQ(s.view(), row.want) << "input '" << row.in << "'";
        EXPECT_TRUE(s.IsPresent());
    }
}

TEST(MailString, CopiesAreIndependent) {
    MailString a("hello");
    MailString b = a;
    b.Append(" world");
    EXPECT_EQ(a.view(), "hello");
    EXPECT_EQ(b.view(), "hello world");
}

TEST(MailString, AllocationFailureLeavesEmptyText) {
    // Long enough to need memory of its own, so that the first allocation after arming belongs to
    // the string.
    const std::string big(1000, 'x');
    MailString s("old");
    {
        // The inner block disarms the failure before the next string is made and the result is
        // looked at.
        testing::AllocFailureScope scope(1);
        EXPECT_FALSE(s.Assign(big));
        EXPECT_TRUE(scope.Triggered());
    }
    EXPECT_TRUE(s.IsNone());
    EXPECT_TRUE(s.empty());
    MailString t("x");
    {
        testing::AllocFailureScope scope(1);
        EXPECT_FALSE(t.Append(big));
    }
    EXPECT_TRUE(t.empty());
}

// Every way of setting a text keeps its bytes exactly, up to a NUL where
// one may be; a refused buffer leaves the old text.
TEST(MailString, SetKeepsTheBytes) {
    std::string long_(100 * 1024 + 7, 'a');
    // Scatters the letters b to u at every 97th byte, so that a shifted or repeated stretch would
    // not compare equal.
    for (std::size_t i = 0; i < long_.size(); i += 97) long_[i] = static_cast<char>('b' + i % 20);
    std::string withNul = long_;
    withNul[5000] = '\0';
    MailString s;
    s.Set(std::string_view(long_));
    EXPECT_EQ(s.view(), long_);
    s.Set(withNul.c_str());
    EXPECT_EQ(s.view(), long_.substr(0, 5000));
    // The caller promises here that there is no NUL, which holds for long_; withNul goes through
    // Set, which has to find its NUL at 5000.
    s.SetNulFree(long_);
    EXPECT_EQ(s.view(), long_);
    s.Set(std::string_view(withNul));
    EXPECT_EQ(s.view(), long_.substr(0, 5000));
    EXPECT_TRUE(s.IsPresent());

    MailString old("old");
    {
        testing::AllocFailureScope scope(1);
        EXPECT_THROW(old.Set(long_.c_str()), std::bad_alloc);
    }
    EXPECT_EQ(old.view(), "old");
}

// A text of megabytes (a message body) is held apart from the string; it
// may be set from a part of itself, and a refused copy leaves the old text.
TEST(MailString, BigTextsKeepTheirBytes) {
    std::string big((5u << 20) + 3, 'a');
    for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('b' + i % 20);
    MailString s;
    s.Set(std::string_view(big));
    EXPECT_EQ(s.view(), big);
    EXPECT_EQ(s.c_str()[s.size()], '\0');
    // The source is the string's own buffer, so it must not be released before the bytes are
    // copied.
    s.Set(s.view());
    EXPECT_EQ(s.view(), big);
    s.Set(s.view().substr(1, (4u << 20) + 1));
    EXPECT_EQ(s.view(), big.substr(1, (4u << 20) + 1));
    MailString copy = s;
    EXPECT_EQ(copy, s);
    ASSERT_TRUE(s.Append("!"));
    EXPECT_EQ(s.view(), big.substr(1, (4u << 20) + 1) + "!");
    // Going from four megabytes to ten bytes, the source again lies in the buffer being replaced.
    s.Set(s.view().substr(0, 10));
    EXPECT_EQ(s.view(), big.substr(1, 10));
    {
        testing::AllocFailureScope scope(1);
        EXPECT_THROW(copy.Set(std::string_view(big)), std::bad_alloc);
    }
    EXPECT_EQ(copy.view(), big.substr(1, (4u << 20) + 1));
    copy.Wipe();
    EXPECT_TRUE(copy.IsNone());
}

// A received buffer taken over, short (moved into a string) or long (kept
// as it is), behaves as any text.
TEST(MailString, AdoptedBufferActsAsText) {
    // With the three spaces added, the buffers hold 8, 40003 and 3145731 bytes, to reach both ways
    // of taking one over.
    for (std::size_t size : {std::size_t{5}, std::size_t{40000}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        const std::string expected = "  " + std::string(size, 'r') + " ";
        platform::ByteBuffer bytes;
        ASSERT_TRUE(bytes.Reserve(expected.size()));
        // std::string::copy writes no terminating NUL, so the one checked below has to come from
        // the string.
        expected.copy(bytes.data(), expected.size());
        bytes.SetSize(expected.size());
        MailString s;
        s.AdoptNulFree(std::move(bytes));
        EXPECT_TRUE(s.IsPresent());
        EXPECT_EQ(s.view(), expected);
        EXPECT_EQ(s.size(), expected.size());
        EXPECT_EQ(s.c_str()[s.size()], '\0');
        EXPECT_EQ(std::string(s.OrNull()), expected);

        MailString copy = s;
        EXPECT_EQ(copy, s);
        s.Trim();
        EXPECT_EQ(s.view(), std::string(size, 'r'));
        EXPECT_EQ(copy.view(), expected);
        ASSERT_TRUE(s.Append("!"));
        // Growing may move the text while the argument still points into it; for size 5 the result
        // must be "rrrrr!rr".
        ASSERT_TRUE(s.Append(s.view().substr(0, 2)));  // a part of itself
        EXPECT_EQ(s.view(), std::string(size, 'r') + "!rr");
        EXPECT_EQ(s.Take(), std::string(size, 'r') + "!rr");
        EXPECT_TRUE(s.IsNone());
        copy.Wipe();
        EXPECT_TRUE(copy.IsNone());
        EXPECT_STREQ(copy.c_str(), "");
    }
}

TEST(EqualsNoCase, AsciiOnly) {
    EXPECT_TRUE(EqualsNoCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(EqualsNoCase("abc", "abd"));
    EXPECT_FALSE(EqualsNoCase("abc", "ab"));
    // These two bytes differ only in bit 0x20, like an ASCII letter pair, so folding by flipping
    // that bit alone would wrongly match them.
    EXPECT_FALSE(EqualsNoCase("\xC9", "\xE9"));  // no folding beyond ASCII
}

}  // namespace
}  // namespace eml
