#include "codecs/encoded_words.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/alloc_failure.h"

namespace eml {
namespace {

std::string EncodeText(const std::string& text, const char* charset, WordEncoding mode, int room) {
    EncodedText out;
    EXPECT_EQ(EncodeHeaderText(out, text.c_str(), charset, mode, room), 1);
    return std::string(out.view());
}

std::string DecodeText(const std::string& text) {
    DecodedData out;
    EXPECT_EQ(DecodeHeaderText(out, text.c_str()), 1) << text;
    EXPECT_FALSE(out.IsNone());
    return std::string(out.data(), out.length());
}

std::vector<std::string> Words(const std::string& encoded) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    for (;;) {
        std::size_t next = encoded.find("\r\n ", pos);
        words.push_back(
            encoded.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) return words;
        pos = next + 3;
    }
}

// Callers unfold header text before decoding: every CR LF pair goes, the
// space after it stays.
std::string Unfold(std::string text) {
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 2);
    return text;
}

// n copies of text.
std::string Repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

TEST(EncodeHeaderText, Table) {
    const std::string w = "=?ISO-8859-1?B?";
    const std::string kGo = "\xE8\xAA\x9E";  // one character of three bytes
    struct Row {
        std::string text;
        const char* charset;
        WordEncoding mode;
        int room;
        std::string want;
    } rows[] = {
        {"", "UTF-8", WordEncoding::kB, 55, ""},
        {"abc", "UTF-8", WordEncoding::kB, 55, "=?UTF-8?B?YWJj?="},
        {"abc", " UTF-8 ", WordEncoding::kB, 55, "=?UTF-8?B?YWJj?="},
        {"abc", "ISO 8859-1", WordEncoding::kB, 55, w + "YWJj?="},
        {"abc", "latin.1", WordEncoding::kB, 55, w + "YWJj?="},
        {"abc", "", WordEncoding::kB, 55, w + "YWJj?="},
        {"abc", nullptr, WordEncoding::kB, 55, w + "YWJj?="},
        {"abc", "utf\x7F", WordEncoding::kB, 55, w + "YWJj?="},
        {"a b", "UTF-8", WordEncoding::kQ, 55, "=?UTF-8?Q?a=20b?="},
        {"caf\xE9", "ISO-8859-1", WordEncoding::kQ, 55, "=?ISO-8859-1?Q?caf=E9?="},
        // 27 bytes make 36 Base64 characters: the whole first word with room 55.
        {std::string(27, 'x'), nullptr, WordEncoding::kB, 55,
         w + "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4?="},
        {std::string(28, 'x'), nullptr, WordEncoding::kB, 55,
         w + "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4?=\r\n " + w + "eA==?="},
        // UTF-8 words end between characters: 30 bytes would fit the first
        // word, the character e8 aa 9e at bytes 28-30 goes to the next one.
        {"a" + Repeat(kGo, 10), "UTF-8", WordEncoding::kB, 55,
         "=?UTF-8?B?Yeiqnuiqnuiqnuiqnuiqnuiqnuiqnuiqnuiqng==?=\r\n =?UTF-8?B?6Kqe?="},
        {"ab" + Repeat(kGo, 5), "utf-8", WordEncoding::kQ, 55,
         "=?utf-8?Q?ab=E8=AA=9E=E8=AA=9E=E8=AA=9E=E8=AA=9E?=\r\n =?utf-8?Q?=E8=AA=9E?="},
        {"ab" + Repeat(kGo, 5), "UTF8", WordEncoding::kQ, 55,
         "=?UTF8?Q?ab=E8=AA=9E=E8=AA=9E=E8=AA=9E=E8=AA=9E?=\r\n =?UTF8?Q?=E8=AA=9E?="},
        // a first word too small for one character takes the whole character
        {"\xF0\x9D\x84\x9E", "UTF-8", WordEncoding::kB, 16, "=?UTF-8?B?8J2Eng==?="},
        {"\xC3\xA9x", "UTF-8", WordEncoding::kQ, 15, "=?UTF-8?Q?=C3=A9?=\r\n =?UTF-8?Q?x?="},
        // other charsets are cut by groups as before
        {"a" + Repeat(kGo, 10), "ISO-8859-1", WordEncoding::kB, 55,
         w + "Yeiqnuiqnuiqnuiqnuiqnuiqnuiqnuiqnuiq?=\r\n " + w + "nuiqng==?="},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const Row& row = rows[r];
        EXPECT_EQ(EncodeText(row.text, row.charset, row.mode, row.room), row.want) << "row " << r;
    }
}

TEST(EncodeHeaderText, NullTextLeavesNoBuffer) {
    EncodedText out;
    EXPECT_EQ(EncodeHeaderText(out, nullptr, "UTF-8", WordEncoding::kB, 55), 1);
    EXPECT_TRUE(out.IsNone());
}

TEST(EncodeHeaderText, ChunkSizesFollowTheRoom) {
    // With the default charset: room 58; first = 58 + firstLineRoom - 75,
    // taken as room when below the minimum or above room.
    struct Row {
        WordEncoding mode;
        int firstLineRoom;
        std::size_t firstChunk;
        std::size_t laterChunk;
    } rows[] = {
        {WordEncoding::kB, 55, 36, 56},
        {WordEncoding::kQ, 55, 38, 58},
        {WordEncoding::kB, 66, 48, 56},
        {WordEncoding::kQ, 66, 49, 58},
        {WordEncoding::kB, 75, 56, 56},
        {WordEncoding::kQ, 75, 58, 58},
        {WordEncoding::kB, 21, 4, 56},
        {WordEncoding::kQ, 20, 3, 58},
        {WordEncoding::kB, 20, 56, 56},
        {WordEncoding::kQ, 19, 58, 58},  // too small: room
        {WordEncoding::kB, 100, 56, 56},
        {WordEncoding::kQ, 100, 58, 58},
        {WordEncoding::kB, -2147483647 - 1, 56, 56},
        {WordEncoding::kB, 2147483647, 56, 56},
    };
    const std::string text(300, 'Z');  // literal in Q: one character per byte
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const Row& row = rows[r];
        std::vector<std::string> words =
            Words(EncodeText(text, nullptr, row.mode, row.firstLineRoom));
        ASSERT_GE(words.size(), 3u);
        EXPECT_EQ(words[0].size(), row.firstChunk + 17) << "row " << r;
        EXPECT_EQ(words[1].size(), row.laterChunk + 17) << "row " << r;
    }
}

TEST(EncodeHeaderText, LongCharsetsFallBack) {
    struct Row {
        std::size_t length;
        WordEncoding mode;
        bool kept;
    } rows[] = {
        {64, WordEncoding::kB, true},
        {65, WordEncoding::kB, false},
        {65, WordEncoding::kQ, true},
        {66, WordEncoding::kQ, false},
    };
    for (const Row& row : rows) {
        std::string charset(row.length, 'c');
        std::string encoded = EncodeText("hello world", charset.c_str(), row.mode, 75);
        EXPECT_EQ(encoded.find(charset) != std::string::npos, row.kept) << row.length;
        EXPECT_EQ(encoded.find("ISO-8859-1") != std::string::npos, !row.kept) << row.length;
        for (const std::string& word : Words(encoded)) EXPECT_LE(word.size(), 75u) << row.length;
        EXPECT_EQ(DecodeText(Unfold(encoded)), "hello world");
    }
}

TEST(EncodeHeaderText, QChunksNeverSplitAnEscape) {
    // Escapes at every alignment against the chunk boundaries.
    for (int lead = 0; lead < 6; ++lead) {
        std::string text = std::string(lead, 'a') + std::string(120, ' ');
        for (const std::string& word : Words(EncodeText(text, "UTF-8", WordEncoding::kQ, 55))) {
            std::string chunk = word.substr(10, word.size() - 12);  // "=?UTF-8?Q?" ... "?="
            for (std::size_t p = chunk.find('='); p != std::string::npos;
                 p = chunk.find('=', p + 1)) {
                ASSERT_LE(p + 3, chunk.size()) << "lead " << lead << ": " << word;
            }
            EXPECT_EQ(word.find('_'), std::string::npos);
        }
    }
}

TEST(EncodeHeaderText, WordsFitAndDecodeBack) {
    std::mt19937 rng(31337);
    for (int round = 0; round < 1500; ++round) {
        std::string text(rng() % 400, ' ');
        for (auto& ch : text) ch = static_cast<char>(1 + rng() % 255);  // no NUL
        std::string charset(1 + rng() % 70, 'u');
        int firstLineRoom = static_cast<int>(rng() % 120) - 20;
        WordEncoding mode = rng() % 2 ? WordEncoding::kB : WordEncoding::kQ;
        std::string encoded = EncodeText(text, charset.c_str(), mode, firstLineRoom);
        if (text.empty()) {
            ASSERT_EQ(encoded, "");
            continue;
        }
        std::vector<std::string> words = Words(encoded);
        for (std::size_t k = 0; k < words.size(); ++k) {
            ASSERT_LE(words[k].size(), 75u) << "round " << round << " word " << k;
            ASSERT_GT(words[k].size(), 7u);
        }
        // A first word that fits the given room keeps to it.
        std::size_t minimum = 7 + (words[0].find('?', 2) - 2) + (mode == WordEncoding::kB ? 4 : 3);
        if (firstLineRoom >= static_cast<int>(minimum)) {
            ASSERT_LE(words[0].size(), static_cast<std::size_t>(firstLineRoom))
                << "round " << round;
        }
        ASSERT_EQ(DecodeText(Unfold(encoded)), text) << "round " << round;
    }
}

TEST(DecodeHeaderText, Table) {
    struct Row {
        std::string text;
        std::string want;
    } rows[] = {
        {"", ""},
        {"plain text, no words", "plain text, no words"},
        {"=?ISO-8859-1?Q?caf=E9?=", "caf\xE9"},
        {"=?ISO-8859-1?Q?=E9t=E9?=", "\xE9t\xE9"},
        {"=?X?Q?a?= =?X?Q?b?=", "ab"},
        {"=?X?Q?a?=\t \t=?X?Q?b?=", "ab"},
        {"=?X?Q?a?= and =?X?Q?b?=", "a and b"},
        {"Re: =?X?B?QUI=?=", "Re: AB"},
        {"a =?X?Z?b?= c", "a =?X?Z?b?= c"},
        {"=?X?Q?"
         "?=",
         ""},
        {"=?X?Q?a?=  ", "a"},    // white space after the last word goes
        {"  =?X?Q?a?=", "  a"},  // before the first it stays
        {"=?X?Q?a?=b", "ab"},
        {"=?X?Q?a?b?=", "a?b"},  // "?" inside the encoded text
        {"=?X?q?a_b?=", "a b"},
        {"=?X?b?QUI=?=", "AB"},
        {"=?X? b ?QUI=?=", "AB"},  // encoding trimmed of spaces
        {"=?X?BB?QUI=?=", "=?X?BB?QUI=?="},
        {"=? X ?Q?a?=", "a"},            // charset trimmed
        {"=?IS O?Q?a?=", "a"},           // inner space accepted
        {"=?a.b?Q?x?=", "=?a.b?Q?x?="},  // especial in the charset
        {"=?a\x01?Q?x?=", "=?a\x01?Q?x?="},
        {"=??Q?x?=", "=??Q?x?="},
        {"=?UNKNOWN-CHARSET?Q?x?=", "x"},  // no charset is converted or refused
        {"=?X?Q?a=00b?=", "a"},            // bytes up to the first NUL
        {"=?X?Q?a", "=?X?Q?a"},            // no end
        {"=?", "=?"},
        {"=", "="},
        {"?=", "?="},
        {"=?a =?X?Q?b?=", "=?a b"},  // a word starts inside a non-word
        // "=?" with no end after a decoded word is text, not white space.
        {"=?X?Q?a?= =?", "a =?"},
        {"=?X?Q?a?= =?x", "a =?x"},
        // The stretch re-read from an inner "=?" is kept when it holds no word.
        {"=?x(=?a?b?=", "=?x(=?a?b?="},
        {"=?x(=?a?b?= tail", "=?x(=?a?b?= tail"},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        EXPECT_EQ(DecodeText(rows[r].text), rows[r].want) << "row " << r << ": " << rows[r].text;
    }
}

TEST(DecodeHeaderText, NullTextSucceedsWithNoBuffer) {
    DecodedData out;
    ASSERT_EQ(DecodeHeaderText(out, "x"), 1);
    EXPECT_EQ(DecodeHeaderText(out, nullptr), 1);
    EXPECT_TRUE(out.IsNone());
    EXPECT_EQ(out.length(), 0u);
}

TEST(DecodeHeaderText, LongDamagedTextsComeBackWhole) {
    // Many "=?" without an end, and many ends without a start: each would
    // cost a rescan of the rest of the text if the search were not resumed.
    std::string starts;
    for (int i = 0; i < 50000; ++i) starts += "=?a";
    EXPECT_EQ(DecodeText(starts), starts);
    std::string mixed;
    for (int i = 0; i < 20000; ++i) mixed += "=?(?x?y ";
    mixed += "?=";
    EXPECT_EQ(DecodeText(mixed), mixed);
}

TEST(DecodeEncodedWord, Results) {
    struct Row {
        std::string text;
        int want;
        std::string appended;
    } rows[] = {
        {"=?X?Q?a?=", kWordDecoded, "a"},
        {"=?X?B?QUI=?=", kWordDecoded, "AB"},
        {"=?X?Q?"
         "?=",
         kWordDecoded, ""},
        {"=?X?Y?a?=", kNotAnEncodedWord, ""},
        {"=?X?Q?=", kNotAnEncodedWord, ""},
        {"=??Q?a?=", kNotAnEncodedWord, ""},
        {"=?X??a?=", kNotAnEncodedWord, ""},
        {"=?  ?Q?a?=", kNotAnEncodedWord, ""},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        std::string result = "pre";
        EXPECT_EQ(DecodeEncodedWord(rows[r].text, 0, rows[r].text.size() - 1, result), rows[r].want)
            << "row " << r;
        EXPECT_EQ(result, "pre" + rows[r].appended) << "row " << r;
    }
    std::string result;
    EXPECT_EQ(DecodeEncodedWord("=?X?Q?a?=", 0, 20, result), kNotAnEncodedWord);  // end outside
}

TEST(EncodedWords, MemoryExhaustionEmptiesTheHolder) {
    const std::string text = "Re: =?X?Q?caf=E9?= =?X?B?QUJD?= tail";
    for (std::size_t n = 1; n < 100; ++n) {
        DecodedData out;
        ASSERT_EQ(DecodeHeaderText(out, "old"), 1);
        testing::AllocFailureScope scope(n);
        int ok = DecodeHeaderText(out, text.c_str());
        if (!scope.Triggered()) {
            EXPECT_EQ(ok, 1);
            break;
        }
        EXPECT_EQ(ok, 0) << n;
        EXPECT_TRUE(out.IsNone()) << n;
    }
    const std::string accents(200, '\xE9');
    for (std::size_t n = 1; n < 100; ++n) {
        EncodedText out;
        testing::AllocFailureScope scope(n);
        int ok = EncodeHeaderText(out, accents.c_str(), "UTF-8", WordEncoding::kQ, 55);
        if (!scope.Triggered()) {
            EXPECT_EQ(ok, 1);
            break;
        }
        EXPECT_EQ(ok, 0) << n;
        EXPECT_TRUE(out.IsNone()) << n;
    }
}

}  // namespace
}  // namespace eml
