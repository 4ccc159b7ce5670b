/*
 * Tests the quoted-printable encoder and decoder in content, text and header modes. Tables fix the
 * exact output for chosen inputs, while random and damaged texts are compared with a separate
 * reference implementation. The two directions also meet in round trips, and the decoder's length
 * count and its decoding into a caller's buffer are held to the ordinary decoder's result. Other
 * tests follow the state of the output holder: a null input, an empty input or a failed allocation
 * must leave it without a buffer, even if it held data before.
 */
#include "codecs/quoted_printable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec_reference.h"
#include "support/alloc_failure.h"

namespace eml {
namespace {

std::string Encode(std::string_view data, bool textMode, bool headerMode) {
    EncodedText out;
    EXPECT_EQ(
        QpEncode(out, data.data(), static_cast<std::uint32_t>(data.size()), textMode, headerMode),
        1);
    return std::string(out.view());
}

std::string Decode(std::string_view text, bool headerMode) {
    DecodedData out;
    EXPECT_EQ(QpDecode(out, text.data(), static_cast<std::uint32_t>(text.size()), headerMode), 1);
    if (out.IsNone()) return text.empty() ? "" : "<none>";
    EXPECT_EQ(out.data()[out.length()], '\0') << "terminator after the data";
    return std::string(out.data(), out.length());
}

// The rejected characters sit just outside the valid ranges: '/' and ':' around the digits, '@'
// before 'A', 'G' and 'g' after the letters. The byte 0xB0 is '0' with the high bit set and
// catches a lookup that ignores that bit.
TEST(HexDigitValue, BothCases) {
    struct Row {
        char c;
        int want;
    } rows[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                {'G', -1}, {'g', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'\xB0', -1}};
    for (const Row& row : rows) EXPECT_EQ(HexDigitValue(row.c), row.want) << row.c;
}

TEST(QpEncode, LiteralAndEscapedBytes) {
    // Every byte alone, in content and header mode.
    const std::string contentEscaped = "!\"#$-@[\\]^`{|}~= \t";
    for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        // Four bytes hold exactly "=", two upper-case hex digits and the terminator.
        char escape[4];
        std::snprintf(escape, sizeof escape, "=%2.2X", b);
        bool contentLiteral = b >= 0x21 && b <= 0x7E &&
                              contentEscaped.find(static_cast<char>(b)) == std::string::npos;
        EXPECT_EQ(Encode(one, false, false), contentLiteral ? one : std::string(escape))
            << "byte " << b;
        // The b < 0x80 test keeps the expectation to ASCII, since isalnum may accept higher bytes
        // in some locales.
        bool headerLiteral = std::isalnum(b) && b < 0x80;
        headerLiteral = headerLiteral || b == '*' || b == '+' || b == '/';
        EXPECT_EQ(Encode(one, false, true), headerLiteral ? one : std::string(escape))
            << "byte " << b;
    }
}

// A line may reach 76 characters only if a hard break or the end of the data does not force a soft
// break's "=" into that space; 76 letters before CR LF stay whole, but without the CR LF they
// split into 75 plus "=" and one more. Escapes are never split, so 25 of them fill 75 columns and
// the 26th moves to the next line.
TEST(QpEncode, Table) {
    std::string letters80(80, 'a');
    std::string letters76(76, 'b');
    std::string escapes25;  // 25 escapes: 75 characters
    for (int i = 0; i < 25; ++i) escapes25 += "=3D";
    struct Row {
        std::string data;
        bool textMode;
        bool headerMode;
        std::string want;
    } rows[] = {
        {"", true, false, ""},
        {"a b", true, false, "a=20b"},
        {"a b", false, true, "a=20b"},
        {"-", true, false, "=2D"},
        {"x=y", true, false, "x=3Dy"},
        {"x=y", false, true, "x=3Dy"},
        {"a_b", false, true, "a=5Fb"},
        {"\r\n", true, false, "\r\n"},
        {"\r\n", false, false, "=0D=0A"},
        {"a\rb\nc", true, false, "a=0Db=0Ac"},  // lone CR and LF are bytes
        {"\r\n", true, true, "=0D=0A"},         // header mode never breaks lines
        {letters80 + "\r\n", true, false, std::string(75, 'a') + "=\r\n" + "aaaaa\r\n"},
        {letters76 + "\r\n", true, false, letters76 + "\r\n"},
        {letters76, true, false, std::string(75, 'b') + "=\r\nb"},
        {letters76 + "\r\n", false, false, std::string(75, 'b') + "=\r\nb=0D=0A"},
        // An escape fits while it ends by column 75; at column 73 a hard
        // break right after lets it reach 76.
        {std::string(72, 'c') + "=", true, false, std::string(72, 'c') + "=3D"},
        {std::string(73, 'c') + "=", true, false, std::string(73, 'c') + "=\r\n=3D"},
        {std::string(73, 'c') + "=\r\n", true, false, std::string(73, 'c') + "=3D\r\n"},
        {std::string(74, 'c') + "=\r\n", true, false, std::string(74, 'c') + "=\r\n=3D\r\n"},
        {std::string(75, 'c') + "x\r\n", true, false, std::string(75, 'c') + "x\r\n"},
        {std::string(75, 'c') + "x\r", true, false, std::string(75, 'c') + "=\r\nx=0D"},
        {"==========================", true, false, escapes25 + "=\r\n=3D"},
        {std::string(200, 'd'), false, true, std::string(200, 'd')},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const Row& row = rows[r];
        EXPECT_EQ(Encode(row.data, row.textMode, row.headerMode), row.want) << "row " << r;
    }
}

// The first call fills the holder, so the null input, which still returns 1, must also discard old
// text.
TEST(QpEncode, NullDataLeavesNoBuffer) {
    EncodedText out;
    ASSERT_EQ(QpEncode(out, "abc", 3, true, false), 1);
    EXPECT_EQ(QpEncode(out, nullptr, 3, true, false), 1);
    EXPECT_TRUE(out.IsNone());
}

TEST(QpEncode, MatchesTheStepsAndKeepsLinesShort) {
    std::mt19937 rng(2024);
    // CR LF and the space appear twice to make line breaks and escapes frequent, while the lone
    // picks of CR and LF also yield unpaired ones.
    const std::string alphabet = "abcdefgh  \t=-\r\n\r\n\xE9\x01";
    for (int round = 0; round < 3000; ++round) {
        std::string data(rng() % 400, ' ');
        for (auto& ch : data) ch = alphabet[rng() % alphabet.size()];
        // Mode 0 is text, mode 1 is binary content and mode 2 is header; the line limit applies to
        // the first two.
        for (int mode = 0; mode < 3; ++mode) {
            bool textMode = mode == 0;
            bool headerMode = mode == 2;
            std::string text = Encode(data, textMode, headerMode);
            ASSERT_EQ(text, reference::QpEncode(data, textMode, headerMode))
                << "round " << round << " mode " << mode;
            if (headerMode) {
                ASSERT_EQ(text.find('\r'), std::string::npos);
                continue;
            }
            std::size_t pos = 0;
            for (std::size_t eol; (eol = text.find("\r\n", pos)) != std::string::npos;
                 pos = eol + 2) {
                // The count includes the "=" of a soft break but not the CR LF.
                ASSERT_LE(eol - pos, 76u) << "round " << round;
            }
            // The last line has no break after it, so the loop above never measures it.
            ASSERT_LE(text.size() - pos, 76u);
        }
    }
}

// The decoder is lenient: one hex digit after "=" is a value of its own, so "=4g" gives byte 4 and
// then "g", and an "=" that starts no escape is kept. Lone CR or LF, control bytes other than tab,
// and bytes above 0x7E are dropped, except that a CR or LF right after a kept "=" stays. An
// underscore turns into a space in header mode only, and "=5F" still gives a real underscore
// there.
TEST(QpDecode, Table) {
    struct Row {
        std::string text;
        bool headerMode;
        std::string want;
    } rows[] = {
        {"=41=42", false, "AB"},
        {"=4a", false, "J"},
        {"=4g", false, std::string("\x04g")},
        {"=4", false, std::string("\x04")},
        {"=zz", false, "=zz"},
        {"abc=", false, "abc="},
        {"soft=\r\nbreak", false, "softbreak"},
        {"a=\rb", false, "a=\rb"},  // "=" and the lone CR kept as written
        {"a=\nb", false, "a=\nb"},
        {"a==41", false, "a==41"},  // "==" kept, then "41" read normally
        {"line\r\nnext", false, "line\r\nnext"},
        {"lone\rcr", false, "lonecr"},
        {"lone\nlf", false, "lonelf"},
        {"trail \t\r\n", false, "trail \t\r\n"},
        {"caf\xE9", false, "caf"},
        {"x\x7Fy\x01z", false, "xyz"},
        {"a_b", true, "a b"},
        {"a_b", false, "a_b"},
        {"=5F", true, "_"},
        {"=20", true, " "},
        {"\r\n", false, "\r\n"},
        {"\xE9", false, ""},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const Row& row = rows[r];
        EXPECT_EQ(Decode(row.text, row.headerMode), row.want) << "row " << r << ": " << row.text;
    }
}

// The null and zero-length calls each follow a successful decode, so leftovers from it would be
// noticed. Input that is present but wholly dropped differs: it leaves a buffer of length 0.
TEST(QpDecode, EmptyAndNullLeaveNoBuffer) {
    DecodedData out;
    ASSERT_EQ(QpDecode(out, "abc", 3, false), 1);
    EXPECT_EQ(QpDecode(out, nullptr, 3, false), 1);
    EXPECT_TRUE(out.IsNone());
    ASSERT_EQ(QpDecode(out, "abc", 3, false), 1);
    EXPECT_EQ(QpDecode(out, "abc", 0, false), 1);
    EXPECT_TRUE(out.IsNone());
    EXPECT_EQ(QpDecode(out, "\n", 1, false), 1);  // everything dropped: empty text
    EXPECT_FALSE(out.IsNone());
    EXPECT_EQ(out.length(), 0u);
}

TEST(QpDecode, MatchesTheRulesOnDamagedText) {
    std::mt19937 rng(777);
    for (int round = 0; round < 4000; ++round) {
        std::string data = reference::RandomBytes(rng, rng() % 200);
        std::string text = Encode(data, rng() % 2 == 0, rng() % 3 == 0);
        text = reference::Damage(rng, text, "=\r\n_ \tG4a\x7F", static_cast<int>(rng() % 8));
        // Each text is decoded in both modes, whichever mode encoded it, so mismatched settings
        // are covered too.
        for (bool headerMode : {false, true}) {
            ASSERT_EQ(Decode(text, headerMode), reference::QpDecode(text, headerMode))
                << "round " << round << " header " << headerMode;
        }
    }
}

// Long literal runs, escapes and stop bytes at every offset of a block or
// window, through each run scanner: the same bytes as the rules give.
TEST(QpDecode, EveryRunScannerMatchesTheRules) {
    std::mt19937 rng(778);
    for (RunScanner scanner :
         {RunScanner::kWord, RunScanner::kSse2, RunScanner::kAvx2, RunScanner::kBest}) {
        for (int round = 0; round < 1500; ++round) {
            std::string text(rng() % 300, 'x');
            // The range 0x20 to 0x7E includes "=" and "_", so even the rounds that skip the
            // encoder contain stray escapes.
            for (char& c : text) c = static_cast<char>(0x20 + rng() % 0x5F);
            // Half the rounds: our encoder's text, dense with escapes.
            if (round % 2 == 1) text = Encode(text, true, false);
            text = reference::Damage(rng, text, "=\r\n_ \tG4a\x7F\x80\xFF",
                                     static_cast<int>(rng() % 12));
            for (bool headerMode : {false, true}) {
                DecodedData out;
                ASSERT_EQ(QpDecodeWith(out, text.data(), static_cast<std::uint32_t>(text.size()),
                                       headerMode, scanner),
                          1);
                ASSERT_EQ(std::string(out.view()), reference::QpDecode(text, headerMode))
                    << "round " << round << " header " << headerMode;
            }
        }
    }
}

// The count is the decoder's, and decoding into a buffer of exactly that
// size gives its bytes: on damaged short texts, and on texts of several MB
// that go in pieces, with escapes, soft breaks and CRs near the seams.
TEST(QpDecodedLength, CountAndDecodeIntoMatchTheDecoder) {
    std::mt19937 rng(9191);
    // Each entry pairs a text with the header mode to decode it in.
    std::vector<std::pair<std::string, bool>> texts;
    for (int round = 0; round < 3000; ++round) {
        std::string data = reference::RandomBytes(rng, rng() % 200);
        std::string text = Encode(data, rng() % 2 == 0, false);
        texts.emplace_back(
            reference::Damage(rng, text, "=\r\n_ \tG4a\x7F", static_cast<int>(rng() % 8)),
            rng() % 3 == 0);
    }
    for (int big = 0; big < 3; ++big) {
        std::string text = Encode(reference::RandomBytes(rng, 1200000), true, false);
        for (std::size_t seam = 1024 * 1024; seam + 2 < text.size(); seam += 1024 * 1024) {
            // Overwrites the two bytes before the seam and the one after it, so "=\r\n" has its LF
            // in the next piece and "\r=4" is cut between "=" and its digit. Replacing three bytes
            // with three keeps later seams in place.
            text.replace(seam - 2, 3, big == 0 ? "=\r\n" : big == 1 ? "==\r" : "\r=4");
        }
        texts.emplace_back(reference::Damage(rng, text, "=\r\n", 40), false);
    }
    for (std::size_t t = 0; t < texts.size(); ++t) {
        const auto& [text, headerMode] = texts[t];
        const std::string expected = Decode(text, headerMode);
        ASSERT_EQ(QpDecodedLength(text, headerMode), expected.size()) << "text " << t;
        // Sized to the decoded length with no spare byte, so decoding here must not depend on room
        // for a terminator.
        std::string into(expected.size(), '#');
        ASSERT_EQ(QpDecodeInto(into.data(), into.size(), text, headerMode), 1);
        // Compares inside ASSERT_TRUE because ASSERT_EQ would print both strings on failure, and
        // some run to megabytes.
        ASSERT_TRUE(into == expected) << "text " << t;
    }
}

TEST(QuotedPrintable, RoundTripEveryLength) {
    std::mt19937 rng(4242);
    std::vector<std::size_t> lengths;
    // Every length up to 300 puts the end of the data at many positions within a line; the longer
    // ones follow as single samples.
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {4097, 100000, 1000001});
    for (std::size_t n : lengths) {
        std::string data = reference::RandomBytes(rng, n);
        // Every mode keeps every byte: in text mode only CR LF pairs stand
        // as themselves, everything else that is not literal is escaped.
        ASSERT_EQ(Decode(Encode(data, false, false), false), data) << n;
        ASSERT_EQ(Decode(Encode(data, true, false), false), data) << n;
        ASSERT_EQ(Decode(Encode(data, false, true), true), data) << n;
        // Text with lines, spaces and a few 8-bit bytes.
        std::string text;
        // May end one byte past n, because a line break adds two bytes at once.
        while (text.size() < n) {
            unsigned r = rng() % 50;
            text += r == 0   ? std::string("\r\n")
                    : r < 8  ? std::string(" ")
                    : r == 8 ? std::string("\xE9")
                             : std::string(1, static_cast<char>(0x21 + rng() % 0x5E));
        }
        ASSERT_EQ(Decode(Encode(text, true, false), false), text) << n;
    }
}

// The holder is filled before the scope opens, so the failure strikes the second call, and
// Triggered confirms that an allocation was really refused. The result must be 0 with the old
// contents gone, not left to pass for new output.
TEST(QuotedPrintable, MemoryExhaustionEmptiesTheHolder) {
    {
        EncodedText out;
        ASSERT_EQ(QpEncode(out, "abc", 3, true, false), 1);
        testing::AllocFailureScope scope(1);
        EXPECT_EQ(QpEncode(out, "a b", 3, true, false), 0);
        EXPECT_TRUE(scope.Triggered());
        EXPECT_TRUE(out.IsNone());
    }
    {
        DecodedData out;
        ASSERT_EQ(QpDecode(out, "abc", 3, false), 1);
        testing::AllocFailureScope scope(1);
        EXPECT_EQ(QpDecode(out, "=41", 3, false), 0);
        EXPECT_TRUE(scope.Triggered());
        EXPECT_TRUE(out.IsNone());
        EXPECT_EQ(out.length(), 0u);
    }
}

// Only one byte stands behind the claimed length of 4294967295, so the decoder must give up at its
// allocation before reading further into the text. A change that scans the input first would run
// past that byte.
TEST(QuotedPrintable, LargestLengthsFailCleanlyWhenMemoryRunsOut) {
    static const char byte = 'Q';
    DecodedData data;
    testing::AllocFailureScope scope(1);
    EXPECT_EQ(QpDecode(data, &byte, 0xFFFFFFFFu, false), 0);
    EXPECT_TRUE(data.IsNone());
}

}  // namespace
}  // namespace eml
