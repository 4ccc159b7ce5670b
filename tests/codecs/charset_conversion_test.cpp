// Strict conversion to UTF-8, and header text decoded with each encoded word
// converted from its own charset.
#include "codecs/charset_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "codecs/encoded_words.h"

namespace eml {
namespace {

struct ConversionRow {
    const char* charset;
    std::string bytes;
    Utf8Conversion expected;
    std::string utf8;  // when converted
};

TEST(ConvertToUtf8, ConvertsWholeTextsOrNothing) {
    const ConversionRow rows[] = {
        {"ISO-8859-1",
         "Gr\xFC\xDF"
         "e",
         Utf8Conversion::kConverted, "Grüße"},
        {"iso-8859-1", "caf\xE9", Utf8Conversion::kConverted, "café"},
        {"windows-1252", "\x80 \x93q\x94", Utf8Conversion::kConverted, "€ “q”"},
        {"windows-1252",
         "a\x81"
         "b",
         Utf8Conversion::kInvalidBytes, ""},  // 0x81 unassigned
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", Utf8Conversion::kConverted, "Привет"},
        {"ISO-2022-JP", "\x1B$B$3$s$K$A$O\x1B(B", Utf8Conversion::kConverted, "こんにちは"},
        {"ISO-2022-JP", "\x1B$B$", Utf8Conversion::kInvalidBytes, ""},  // cut inside a character
        {"UTF-8", "Grüße", Utf8Conversion::kConverted, "Grüße"},
        {"utf8",
         "Gr\xFC"
         "e",
         Utf8Conversion::kInvalidBytes, ""},
        {"us-ascii", "plain", Utf8Conversion::kConverted, "plain"},
        {"us-ascii", "caf\xE9", Utf8Conversion::kInvalidBytes, ""},
        {"UTF-16LE", std::string("h\0i\0", 4), Utf8Conversion::kConverted, "hi"},
        {"x-no-such-charset", "abc", Utf8Conversion::kUnknownCharset, ""},
        // Options for the converter are not taken from a message.
        {"UTF-8//IGNORE", "abc", Utf8Conversion::kUnknownCharset, ""},
        {"ISO-8859-1//TRANSLIT", "abc", Utf8Conversion::kUnknownCharset, ""},
        {"", "abc", Utf8Conversion::kUnknownCharset, ""},
        // RFC 2231 section 5: a language after "*".
        {"ISO-8859-1*de", "\xFC", Utf8Conversion::kConverted, "ü"},
        {"x-no-such-charset", "", Utf8Conversion::kConverted, ""},
    };
    for (const ConversionRow& row : rows) {
        SCOPED_TRACE(std::string(row.charset) + ": " + row.bytes);
        std::string out = "old";
        EXPECT_EQ(ConvertToUtf8(row.bytes, row.charset, out), row.expected);
        EXPECT_EQ(out, row.utf8);
    }
}

TEST(ConvertToUtf8, StartsEachTextInTheInitialShiftState) {
    // A text that ends shifted must not leave the next one shifted.
    std::string out;
    ASSERT_EQ(ConvertToUtf8("\x1B$BF|K\\", "ISO-2022-JP", out), Utf8Conversion::kConverted);
    EXPECT_EQ(out, "日本");
    ASSERT_EQ(ConvertToUtf8("F|", "ISO-2022-JP", out), Utf8Conversion::kConverted);
    EXPECT_EQ(out, "F|");
}

TEST(IsValidUtf8, RefusesEveryIllFormedSequence) {
    const std::pair<std::string, bool> rows[] = {
        {"", true},
        {"ascii", true},
        {"é€😀", true},
        {"\xC3", false},              // cut
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},
        {"\xE2\x82x", false},
    };
    for (const auto& [bytes, valid] : rows) {
        EXPECT_EQ(IsValidUtf8(bytes), valid) << bytes;
    }
}

struct HeaderRow {
    const char* text;
    bool converts;
    std::string utf8;
};

TEST(DecodeHeaderTextToUtf8, ConvertsEachWordFromItsOwnCharset) {
    const HeaderRow rows[] = {
        {"=?ISO-8859-1?Q?Gr=FC=DFe?=", true, "Grüße"},
        {"=?windows-1252?Q?=80_5?=", true, "€ 5"},
        {"=?KOI8-R?B?8NLJ18XU?=", true, "Привет"},
        {"=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", true, "こんにちは"},
        {"=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=", true, "Grüße aus Köln"},
        // Words of different charsets in one text; the space between two
        // words goes, the text around them stays.
        {"Re: =?ISO-8859-1?Q?caf=E9?= =?KOI8-R?B?8NLJ18XU?= !", true, "Re: caféПривет !"},
        // A character split between two words of one charset.
        {"=?UTF-8?Q?a=C3?= =?UTF-8?Q?=A9b?=", true, "aéb"},
        {"no words at all", true, "no words at all"},
        // U+0000 ends a UTF-16 word's text as a NUL byte ends another's.
        {"=?UTF-16BE?B?AGEAAABi?= c", true, "a c"},
        {"=?bad word stays", true, "=?bad word stays"},
        {"", true, ""},
        // Raw 8-bit text outside the words is UTF-8 already or nothing.
        {"Grüße =?ISO-8859-1?Q?=FC?=", true, "Grüße ü"},
        {"Gr\xFC\xDF"
         "e",
         false, ""},
        {"=?x-unknown?Q?abc?=", false, ""},
        {"=?x-unknown?Q?\?=", true, ""},  // an empty word decodes to nothing
        {"=?UTF-8?Q?caf=E9?=", false, ""},
        {"=?windows-1252?Q?=81?=", false, ""},
    };
    for (const HeaderRow& row : rows) {
        SCOPED_TRACE(row.text);
        std::string out = "old";
        EXPECT_EQ(DecodeHeaderTextToUtf8(row.text, out), row.converts);
        EXPECT_EQ(out, row.utf8);
    }
}

TEST(DecodeHeaderTextToUtf8, WalksTheTextAsTheByteDecoderDoes) {
    // Texts of ASCII words in ASCII charsets decode to the same bytes either
    // way: one walk serves both.
    const char* texts[] = {
        "=?us-ascii?Q?a?= b =?us-ascii?Q?c?=",
        "=?us-ascii?Q?a?=\t=?us-ascii?Q?b?=",
        "x=?us-ascii?Q?a?=y",
        "=?us-ascii?Q?a?= =?broken =?us-ascii?B?Yg==?=",
        "=?us-ascii?X?a?= =?us-ascii?Q?b?=",
        "a =?us-ascii?Q?b_c?= d",
        // A decoded NUL ends its word's text in both.
        "x =?us-ascii?Q?=0iiss?= y",
        "=?us-ascii?Q?a=00b?= =?us-ascii?Q?c?=",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        DecodedData bytes;
        ASSERT_EQ(DecodeHeaderText(bytes, text), 1);
        std::string utf8;
        ASSERT_TRUE(DecodeHeaderTextToUtf8(text, utf8));
        EXPECT_EQ(utf8, bytes.view());
    }
}

}  // namespace
}  // namespace eml
