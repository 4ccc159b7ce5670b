// The objects' text conversion against the runtime's code-page converter:
// byte for byte the same host strings, for ASCII, UTF-8 (valid, broken,
// overlong, surrogates, beyond U+10FFFF, cut short) and random bytes, under
// a UTF-8 and a Latin-1 code page.
#include "automation/object_text.h"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lc_all_scope.h"
#include "zepo_runtime.h"

namespace eml::automation {
namespace {

std::u16string Converted(runtime::Status (*convert)(std::string_view, runtime::String*),
                         std::string_view text) {
    runtime::String s = nullptr;
    EXPECT_EQ(convert(text, &s), runtime::kOk);
    std::u16string out(runtime::StringView(s));
    runtime::FreeString(s);
    return out;
}

void ExpectSameAsConverter(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(Converted(TextToHostFast, text), Converted(runtime::FromCodePage, text));
    }
}

std::vector<std::string> Cases() {
    std::vector<std::string> texts = {
        "",
        "plain ASCII",
        std::string(100, 'a') + "\xC3\xA9" + std::string(70, 'b'),  // past the vector steps
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",                // 2, 3 and 4 bytes
        "Gr\xFC\xDF"
        "e",                                           // Latin-1, not UTF-8
        "\xC0\x80 \xE0\x80\x80 \xF0\x80\x80\x80",      // overlong forms
        "\xED\xA0\x80 \xED\xBF\xBF",                   // surrogates
        "\xF4\x90\x80\x80 \xF5\x80\x80\x80 \xFF\xFE",  // beyond U+10FFFF, never bytes
        "cut \xE2\x82",                                // cut short at the end
        "\xE2\x82 then ASCII",
        "\x80\x80\xBF lone continuations",
        "esc \x1B$B in the middle",
    };
    std::mt19937 random(16);
    const char pieces[] = {'a',    ' ',    '\r',   '\n',   '\x1B', '\x7F', '\x80',
                           '\xBF', '\xC2', '\xC3', '\xDF', '\xE0', '\xE2', '\xED',
                           '\xEF', '\xF0', '\xF4', '\xF8', '\xFF'};
    for (int n = 0; n < 400; ++n) {
        std::string text;
        const int length = static_cast<int>(random() % 90);
        for (int i = 0; i < length; ++i) text += pieces[random() % sizeof pieces];
        texts.push_back(text);
    }
    return texts;
}

class CodePage : public ::testing::Test {
  private:
    testing::SavedLcAll savedLcAll_;
};

TEST_F(CodePage, Utf8LikeTheConverter) {
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_EQ(runtime::DefaultCodePage(), "UTF-8");
    ExpectSameAsConverter(Cases());
    EXPECT_EQ(Converted(TextToHostFast, "caf\xC3\xA9"), u"caf\u00E9");
}

TEST_F(CodePage, Latin1LikeTheConverter) {
    setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
    ExpectSameAsConverter(Cases());
    EXPECT_EQ(Converted(TextToHostFast,
                        "Gr\xFC\xDF"
                        "e"),
              u"Gr\u00FC\u00DF"
              u"e");
}

// Long texts, mostly ASCII, with stray 8-bit bytes and sequences falling on
// every offset of the vector blocks, also through the strict conversion.
TEST_F(CodePage, SparseEightBitLikeTheConverter) {
    const char* const inserts[] = {"\xE9",     "\xC3\xA9",     "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                   "\xE2\x82", "\xED\xA0\x80", "\xC0\x80",     "\xE9\xE9"};
    std::mt19937 random(61);
    std::vector<std::string> texts;
    for (int n = 0; n < 300; ++n) {
        std::string text(static_cast<std::size_t>(random() % 300), 'a');
        const int count = static_cast<int>(random() % 6);
        for (int k = 0; k < count && !text.empty(); ++k)
            text.insert(random() % text.size(), inserts[random() % std::size(inserts)]);
        texts.push_back(text);
    }
    for (const char* locale : {"C.UTF-8", "de_DE.ISO-8859-1"}) {
        setenv("LC_ALL", locale, 1);
        ExpectSameAsConverter(texts);
        for (const std::string& text : texts) {
            runtime::String ours = nullptr, theirs = nullptr;
            const runtime::Status s = TextToHostStrict(text, &ours);
            EXPECT_EQ(s, runtime::FromCodePageStrict(text, &theirs)) << locale;
            EXPECT_EQ(runtime::StringView(ours), runtime::StringView(theirs));
            runtime::FreeString(ours);
            runtime::FreeString(theirs);
        }
    }
}

}  // namespace
}  // namespace eml::automation
