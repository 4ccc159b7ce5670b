// Host strings to engine texts and back: none for null and empty strings,
// a null string for none, and the default code page in between.
#include "automation/host_text.h"

#include <gtest/gtest.h>

#include "zepo_runtime.h"

namespace eml::automation {
namespace {

TEST(HostText, NullAndEmptyAreNoneBothWays) {
    MailString text("old");
    runtime::String empty = runtime::AllocString(u"");
    for (const char16_t* given :
         {static_cast<const char16_t*>(nullptr), static_cast<const char16_t*>(empty)}) {
        // Refilled in each round, so that a leftover none from the round before cannot pass for a
        // result.
        text.Set("old");
        EXPECT_EQ(TextFromHost(given, &text), runtime::kOk);
        EXPECT_TRUE(text.IsNone());
    }
    runtime::FreeString(empty);
    // After the free, out still holds a stale address that is not null. A null afterwards must
    // have been written by TextToHost, which may neither read nor free the old value.
    runtime::String out = runtime::AllocString(u"stale");
    runtime::FreeString(out);
    EXPECT_EQ(TextToHost(MailString(), &out), runtime::kOk);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(TextToHost(std::string_view(""), &out), runtime::kOk);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(TextToHost(MailString("x"), nullptr), runtime::kNullPointer);
    EXPECT_EQ(TextFromHost(u"x", nullptr), runtime::kNullPointer);
}

TEST(HostText, TextsRoundTripThroughTheDefaultCodePage) {
    std::u16string samples[] = {u"Subject line", u"a\tb c"};
    for (const std::u16string& sample : samples) {
        runtime::String host = runtime::AllocString(sample);
        MailString text;
        EXPECT_EQ(ArgumentFromHost(host, &text), 1);
        runtime::FreeString(host);
        // Widening byte by byte is right only because the samples are plain ASCII, where each
        // character is one byte.
        EXPECT_EQ(std::u16string(text.view().begin(), text.view().end()), sample);
        runtime::String back = nullptr;
        ASSERT_EQ(TextToHost(text, &back), runtime::kOk);
        EXPECT_EQ(runtime::StringView(back), sample);
        runtime::FreeString(back);
    }
    // The expected bytes hold for UTF-8 only, where U+00E9 becomes the two bytes C3 A9. Under
    // another code page this part is skipped.
    if (runtime::DefaultCodePage() == "UTF-8") {
        runtime::String host = runtime::AllocString(u"caf\u00e9");
        MailString text;
        EXPECT_EQ(TextFromHost(host, &text), runtime::kOk);
        runtime::FreeString(host);
        EXPECT_EQ(text.str(), "caf\xc3\xa9");
    }
}

}  // namespace
}  // namespace eml::automation
