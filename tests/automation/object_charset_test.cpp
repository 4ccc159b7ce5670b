// Decoded texts of received messages under a UTF-8 and a Latin-1 locale:
// where the code page cannot hold a text's bytes it reaches the host
// converted from the charsets the message declares (each encoded word's,
// the body's charset parameter); elsewhere the code page's conversion
// applies unchanged, so every byte it can hold is kept as it is. Texts that
// do not convert from their charset either fall back to the code page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lc_all_scope.h"
#include "object_test_util.h"

namespace eml::automation {
namespace {

using namespace testing;

struct Row {
    const char* charset;
    const char* subject;      // the Subject field as written
    const char* body;         // the 8bit body in that charset
    std::u16string inUtf8;    // what the host reads under a UTF-8 locale
    std::u16string inLatin1;  // ... and under a Latin-1 locale
};

const Row kRows[] = {
    {"ISO-8859-1", "=?ISO-8859-1?Q?Gr=FC=DFe?=",
     "Gr\xFC\xDF"
     "e",
     u"Gr\u00FC\u00DF"
     u"e",
     u"Gr\u00FC\u00DF"
     u"e"},
    {"windows-1252", "=?windows-1252?Q?=80uro?=", "\x80uro", u"\u20ACuro", u"\u0080uro"},
    {"KOI8-R", "=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?=", "\xF0\xD2\xC9\xD7\xC5\xD4",
     u"\u041F\u0440\u0438\u0432\u0435\u0442", u"\u00F0\u00D2\u00C9\u00D7\u00C5\u00D4"},
    // Seven bits only: every code page holds them, so they stay as carried.
    {"ISO-2022-JP", "=?ISO-2022-JP?Q?=1B$B$F$9$H=1B(B?=", "\x1B$B$F$9$H\x1B(B",
     u"\x1B$B$F$9$H\x1B(B", u"\x1B$B$F$9$H\x1B(B"},
    {"UTF-8", "=?UTF-8?Q?caf=C3=A9?=", "caf\xC3\xA9", u"caf\u00E9", u"caf\u00C3\u00A9"},
    // Invalid in its own charset too, and a charset nobody knows: the code
    // page's conversion, "?" for what it cannot read.
    {"UTF-8", "=?UTF-8?Q?bad=FF?=", "bad\xFF", u"bad?", u"bad\u00FF"},
    {"x-unknown", "=?x-unknown?Q?=E9t=E9?=", "\xE9t\xE9", u"?t?", u"\u00E9t\u00E9"},
};

std::string Base64(const std::string& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

// The display name is written as a B word: the words of a structured field
// may not hold what a comment would take.
std::string MessageText(const Row& row) {
    return std::string("From: =?") + row.charset + "?B?" + Base64(row.body) +
           "?= <a@example.org>\r\nSubject: " + row.subject +
           "\r\nContent-Type: text/plain; charset=" + row.charset +
           "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + row.body;
}

class Locale : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { setenv("LC_ALL", GetParam(), 1); }

  private:
    SavedLcAll savedLcAll_;
};

TEST_P(Locale, SubjectsNamesAndBodies) {
    const bool utf8 = runtime::DefaultCodePage() == "UTF-8";
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.subject);
        Ref<IZEPOMessageEx> m = MessageOf(MessageText(row));
        const std::u16string& want = utf8 ? row.inUtf8 : row.inLatin1;
        EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_Subject), want);
        EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBody), want);
        Ref<IZMailboxes> authors;
        ASSERT_EQ(m->get_Authors(authors.Put()), runtime::kOk);
        ASSERT_EQ(CountOf(authors.get()), 1);
        EXPECT_EQ(Read(ItemAt<IZMailbox>(authors.get(), 0).get(), &IZMailbox::get_DisplayName),
                  want);
        // The charset is named beside the text, as written.
        EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBodyCharSet), Wide(row.charset));
    }
}

INSTANTIATE_TEST_SUITE_P(Objects, Locale, ::testing::Values("C.UTF-8", "de_DE.ISO-8859-1"));

}  // namespace
}  // namespace eml::automation
