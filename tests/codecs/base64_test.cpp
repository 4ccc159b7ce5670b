#include "codecs/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec_reference.h"
#include "support/alloc_failure.h"

namespace eml {
namespace {

std::string Encode(std::string_view data, bool noLineBreaks = false) {
    EncodedText out;
    EXPECT_EQ(Base64Encode(out, data.data(), static_cast<std::uint32_t>(data.size()), noLineBreaks),
              1);
    return std::string(out.view());
}

std::string Decode(std::string_view text) {
    DecodedData out;
    EXPECT_EQ(Base64Decode(out, text.data(), static_cast<std::uint32_t>(text.size())), 1);
    if (out.IsNone()) return "";
    EXPECT_EQ(out.data()[out.length()], '\0') << "terminator after the data";
    return std::string(out.data(), out.length());
}

TEST(Base64Index, AlphabetOnly) {
    struct Row {
        char c;
        int want;
    } rows[] = {{'A', 0},  {'Z', 25}, {'a', 26}, {'z', 51}, {'0', 52}, {'9', 61},  {'+', 62},
                {'/', 63}, {'=', -1}, {'-', -1}, {'_', -1}, {' ', -1}, {'\0', -1}, {'\xC0', -1}};
    for (const Row& row : rows) EXPECT_EQ(Base64Index(row.c), row.want) << "char " << int(row.c);
}

TEST(Base64Encode, Table) {
    std::string line57(57, 'x');
    std::string line76;
    for (int i = 0; i < 19; ++i) line76 += "eHh4";  // "xxx"
    struct Row {
        std::string data;
        bool noLineBreaks;
        std::string want;
    } rows[] = {
        {"", false, ""},
        {"a", false, "YQ=="},
        {"ab", false, "YWI="},
        {"abc", false, "YWJj"},
        {"abcd", false, "YWJjZA=="},
        {std::string("\0\xff\xfe", 3), false, "AP/+"},
        // 57 bytes fill one line exactly: no CR LF at the end.
        {line57, false, line76},
        {line57 + "x", false, line76 + "\r\neA=="},
        {line57 + line57, false, line76 + "\r\n" + line76},
        {line57 + line57 + "x", true, line76 + line76 + "eA=="},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        EXPECT_EQ(Encode(rows[r].data, rows[r].noLineBreaks), rows[r].want) << "row " << r;
    }
    EXPECT_EQ(line76.size(), 76u);
    EXPECT_EQ(line76.find('\r'), std::string::npos);
}

TEST(Base64Encode, NullDataLeavesNoBuffer) {
    EncodedText out;
    ASSERT_EQ(Base64Encode(out, "abc", 3, false), 1);
    EXPECT_EQ(Base64Encode(out, nullptr, 5, false), 1);
    EXPECT_TRUE(out.IsNone());
    EXPECT_STREQ(out.c_str(), "");
    ASSERT_EQ(Base64Encode(out, "", 0, false), 1);
    EXPECT_FALSE(out.IsNone());
    EXPECT_EQ(out.length(), 0u);
}

TEST(Base64Encode, LinesAreExactly76WithNoTrailingBreak) {
    for (std::size_t n : {0, 1, 56, 57, 58, 113, 114, 115, 171, 1000, 5701}) {
        std::string text = Encode(std::string(n, 'q'));
        std::size_t pos = 0;
        for (;;) {
            std::size_t eol = text.find("\r\n", pos);
            std::size_t lineLength = (eol == std::string::npos ? text.size() : eol) - pos;
            if (eol == std::string::npos) {
                EXPECT_LE(lineLength, 76u) << n;
                EXPECT_TRUE(n == 0 || lineLength > 0) << n << ": text ends in CR LF";
                break;
            }
            EXPECT_EQ(lineLength, 76u) << n;
            pos = eol + 2;
        }
    }
}

TEST(Base64Decode, Table) {
    struct Row {
        std::string text;
        std::string want;
    } rows[] = {
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"YWJjZA==", "abcd"},
        {"QUJD!", "ABC"},  // a lone fifth slot emits nothing
        {"QU!D", "A"},     // the pairs with "!" are dropped
        {"QUJD\r\nQUJD", "ABCABC"},
        {"QU\r\nJD", "ABC"},   // CR LF inside a group
        {"QQ==QUJD", "AABC"},  // groups after a padded one go on
        {"QQ==QQ", "A"},       // after a padded last group the rest is ignored
        {"QQ==Q", "A"},
        {"QQ==\r\nQQ", "A"},  // a CR LF between does not end the padded group's rule            //
                              // a padded last group: the rest is ignored
        {"QQ==QU", "A"},
        {"QQ==QUJ", "A"},
        {"QUJDQQ", "ABCA"},    // two slots left: one pair
        {"QUJDQUI", "ABCAB"},  // three slots left: two pairs
        // A lone LF or space takes a slot: later groups are read shifted.
        {"QU\nJD", "A"},
        {"Q UJD", "\x09"},
        {"QUJD\rQUJD", "ABC\x05\x09"},  // a lone CR is a slot too
        {"!!!!", ""},
        {"====", ""},
        {"\r\n\r\n", ""},
        {"\r\r\n\n", ""},  // the middle pair is skipped; the CR and LF take two slots
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        EXPECT_EQ(Decode(rows[r].text), rows[r].want) << "row " << r << ": " << rows[r].text;
        EXPECT_EQ(Decode(rows[r].text), reference::Base64Decode(rows[r].text)) << "row " << r;
    }
}

TEST(Base64Decode, EmptyAndNullLeaveNoBuffer) {
    DecodedData out;
    ASSERT_EQ(Base64Decode(out, "QUJD", 4), 1);
    EXPECT_EQ(Base64Decode(out, nullptr, 4), 1);
    EXPECT_TRUE(out.IsNone());
    EXPECT_EQ(out.length(), 0u);
    ASSERT_EQ(Base64Decode(out, "QUJD", 4), 1);
    EXPECT_EQ(Base64Decode(out, "QUJD", 0), 1);
    EXPECT_TRUE(out.IsNone());
    // Only non-alphabet characters: an empty text, not none.
    EXPECT_EQ(Base64Decode(out, "!?", 2), 1);
    EXPECT_FALSE(out.IsNone());
    EXPECT_EQ(out.length(), 0u);
    EXPECT_STREQ(out.c_str(), "");
}

TEST(Base64Decode, LineBreaksMakeNoDifference) {
    std::mt19937 rng(7);
    std::string data = reference::RandomBytes(rng, 1000);
    EXPECT_EQ(Decode(Encode(data, false)), Decode(Encode(data, true)));
}

TEST(Base64Decode, MatchesSlotRulesOnDamagedText) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 4000; ++round) {
        std::string data = reference::RandomBytes(rng, rng() % 200);
        std::string text = Encode(data, rng() % 2 == 0);
        text = reference::Damage(rng, text, "\r\n \t=!-_\r\n", static_cast<int>(rng() % 6));
        ASSERT_EQ(Decode(text), reference::Base64Decode(text)) << "round " << round;
    }
}

// The count is the decoder's, and decoding into a buffer of exactly that
// size gives its bytes: on damaged short texts, and on texts of several MB
// that go in pieces, damage and line ends at the pieces' seams included.
TEST(Base64DecodedLength, CountAndDecodeIntoMatchTheDecoder) {
    std::mt19937 rng(9090);
    std::vector<std::string> texts;
    for (int round = 0; round < 3000; ++round) {
        std::string data = reference::RandomBytes(rng, rng() % 200);
        std::string text = reference::Base64Encode(data, rng() % 4 == 0);
        texts.push_back(
            reference::Damage(rng, text, "\r\n \t=!-_\r\n\r", static_cast<int>(rng() % 6)));
    }
    for (int big = 0; big < 3; ++big) {
        std::string text = reference::Base64Encode(reference::RandomBytes(rng, 2500000), false);
        for (std::size_t seam = 1024 * 1024; seam < text.size(); seam += 1024 * 1024) {
            text.replace(seam - 1, 2, big == 0 ? "\r\n" : big == 1 ? "\r=" : "=\r");
        }
        texts.push_back(reference::Damage(rng, text, "\r\n=!", 40));
    }
    for (std::size_t t = 0; t < texts.size(); ++t) {
        const std::string expected = Decode(texts[t]);
        ASSERT_EQ(Base64DecodedLength(texts[t]), expected.size()) << "text " << t;
        std::string into(expected.size(), '#');
        ASSERT_EQ(Base64DecodeInto(into.data(), into.size(), texts[t]), 1);
        ASSERT_TRUE(into == expected) << "text " << t;
    }
}

TEST(Base64, RoundTripEveryLength) {
    std::mt19937 rng(99);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {4095, 65536, 1000003});
    for (std::size_t n : lengths) {
        std::string data = reference::RandomBytes(rng, n);
        for (bool noLineBreaks : {false, true}) {
            std::string text = Encode(data, noLineBreaks);
            if (n <= 300) {
                ASSERT_EQ(text, reference::Base64Encode(data, noLineBreaks)) << n;
            }
            ASSERT_EQ(Decode(text), data) << n << " noLineBreaks " << noLineBreaks;
        }
    }
}

TEST(Base64, MemoryExhaustionEmptiesTheHolder) {
    {
        EncodedText out;
        ASSERT_EQ(Base64Encode(out, "abc", 3, false), 1);
        testing::AllocFailureScope scope(1);
        EXPECT_EQ(Base64Encode(out, "abcdef", 6, false), 0);
        EXPECT_TRUE(scope.Triggered());
        EXPECT_TRUE(out.IsNone());
    }
    {
        DecodedData out;
        ASSERT_EQ(Base64Decode(out, "QUJD", 4), 1);
        testing::AllocFailureScope scope(1);
        EXPECT_EQ(Base64Decode(out, "QUJD", 4), 0);
        EXPECT_TRUE(scope.Triggered());
        EXPECT_TRUE(out.IsNone());
        EXPECT_EQ(out.length(), 0u);
    }
}

TEST(Base64EncodedLength, ExactAndWithoutOverflowNear32Bits) {
    struct Row {
        std::uint32_t length;
        bool noLineBreaks;
        std::uint64_t want;
    } rows[] = {
        {0, false, 0},
        {1, false, 4},
        {57, false, 76},
        {58, false, 82},
        {114, false, 154},
        {58, true, 80},
        // 4294967295 bytes: 5726623060 characters, 75350303 line breaks.
        {0xFFFFFFFFu, true, 5726623060ull},
        {0xFFFFFFFFu, false, 5726623060ull + 2 * 75350303ull},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Base64EncodedLength(row.length, row.noLineBreaks), row.want) << row.length;
    }
    std::mt19937 rng(3);
    for (int n = 0; n < 400; ++n) {
        std::string data = reference::RandomBytes(rng, static_cast<std::size_t>(n));
        ASSERT_EQ(Base64EncodedLength(static_cast<std::uint32_t>(n), false),
                  Encode(data, false).size());
        ASSERT_EQ(Base64EncodedLength(static_cast<std::uint32_t>(n), true),
                  Encode(data, true).size());
    }
}

TEST(Base64, LargestLengthsFailCleanlyWhenMemoryRunsOut) {
    // Only the sizes are computed before the allocation is refused; nothing
    // is read from the (short) input.
    static const char byte = 'Q';
    EncodedText text;
    DecodedData data;
    testing::AllocFailureScope scope(1);
    EXPECT_EQ(Base64Encode(text, &byte, 0xFFFFFFFFu, false), 0);
    EXPECT_TRUE(text.IsNone());
    EXPECT_EQ(Base64Decode(data, &byte, 0xFFFFFFFFu), 0);
    EXPECT_TRUE(data.IsNone());
}

TEST(Base64, ViewsBeyond32BitsAreRefused) {
    // Only the length is looked at before refusing; nothing is read.
    static const char byte = 'Q';
    std::string_view huge(&byte, std::size_t{1} << 32);
    EncodedText text;
    EXPECT_EQ(Base64Encode(text, huge, false), 0);
    DecodedData data;
    EXPECT_EQ(Base64Decode(data, huge), 0);
}

}  // namespace
}  // namespace eml
