// Conversion between automation strings and the default code page, in a
// UTF-8 locale and in a Latin-1 locale that the test compiles itself.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

#include "runtime/code_page.h"
#include "zepo_runtime.h"

// glibc keeps the search path it builds from LOCPATH when it loads a locale;
// that is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}

namespace eml::runtime {
namespace {

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnv {
  public:
    explicit LocaleEnv(const char* lcAll) {
        Save("LC_ALL", lcAll);
        Save("LC_CTYPE", nullptr);
        Save("LANG", nullptr);
    }
    ~LocaleEnv() {
        for (auto& [name, value, had] : saved_) {
            if (had)
                setenv(name.c_str(), value.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    void Save(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? old : "", old != nullptr});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

std::string Narrow(std::u16string_view text) {
    std::string out;
    EXPECT_EQ(ToCodePage(text, &out), kOk);
    return out;
}

std::u16string Widen(std::string_view text) {
    String s = nullptr;
    EXPECT_EQ(FromCodePage(text, &s), kOk);
    std::u16string out(StringView(s));
    FreeString(s);
    return out;
}

TEST(CodePage, NamedByTheEnvironment) {
    struct Row {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        const char* expected;
    } rows[] = {
        {nullptr, nullptr, nullptr, "UTF-8"},
        {"C", nullptr, nullptr, "UTF-8"},
        {"POSIX", nullptr, nullptr, "UTF-8"},
        {"C.UTF-8", nullptr, nullptr, "UTF-8"},
        {nullptr, nullptr, "C.UTF-8", "UTF-8"},
        // Not installed: the code set the name carries.
        {"xx_YY.ISO-8859-15@euro", nullptr, nullptr, "ISO-8859-15"},
        {nullptr, "xx_YY.KOI8-R", "C.UTF-8", "KOI8-R"},
        {"", "", "xx_YY.CP1252", "CP1252"},
    };
    for (const Row& row : rows) {
        LocaleEnv env(row.lcAll);
        if (row.lcCtype) setenv("LC_CTYPE", row.lcCtype, 1);
        if (row.lang) setenv("LANG", row.lang, 1);
        EXPECT_EQ(DefaultCodePage(), row.expected)
            << (row.lcAll ? row.lcAll : "-") << " " << (row.lcCtype ? row.lcCtype : "-") << " "
            << (row.lang ? row.lang : "-");
    }
}

TEST(CodePage, Utf8RoundTrips) {
    LocaleEnv env("C.UTF-8");
    ASSERT_EQ(DefaultCodePage(), "UTF-8");
    struct Row {
        std::u16string wide;
        std::string narrow;
    } rows[] = {
        {u"plain", "plain"},
        {u"Gr\u00FC\u00DFe \u20AC",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
        {u"\U0001F600!", "\xF0\x9F\x98\x80!"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Narrow(row.wide), row.narrow);
        EXPECT_EQ(Widen(row.narrow), row.wide);
    }
    // What cannot be converted becomes "?": a lone surrogate, a broken sequence.
    EXPECT_EQ(Narrow(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");
    EXPECT_EQ(Widen("a\xFF"
                    "b"),
              u"a?b");
    EXPECT_EQ(Widen("ab\xC3"), u"ab?");
}

TEST(CodePage, EmptyTextIsNone) {
    String old = AllocString(u"x");
    String s = old;
    EXPECT_EQ(FromCodePage("", &s), kOk);
    EXPECT_EQ(s, nullptr);
    FreeString(old);
    std::string out = "old";
    EXPECT_EQ(ToCodePage(u"", &out), kOk);
    EXPECT_EQ(out, "");
    EXPECT_EQ(FromCodePage("x", nullptr), kNullPointer);
}

class Latin1 : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::string(::testing::TempDir()) + "/runtime_locales";
        std::string command = std::string("sh '") + EML_SOURCE_DIR +
                              "/tests/runtime/make_test_locales.sh' '" + dir_ + "'";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "localedef could not compile a Latin-1 locale";
        const char* old = std::getenv("LOCPATH");
        hadLocpath_ = old != nullptr;
        if (old) oldLocpath_ = old;
        setenv("LOCPATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadLocpath_)
            setenv("LOCPATH", oldLocpath_.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    std::string dir_, oldLocpath_;
    bool hadLocpath_ = false;
};

TEST_F(Latin1, RoundTripsAndReplacesWhatItCannotHold) {
    LocaleEnv env("en_US.ISO-8859-1");
    ASSERT_EQ(DefaultCodePage(), "ISO-8859-1");
    EXPECT_EQ(Narrow(u"Gr\u00FC\u00DFe"),
              "Gr\xFC\xDF"
              "e");
    EXPECT_EQ(Widen("Gr\xFC\xDF"
                    "e"),
              u"Gr\u00FC\u00DFe");
    // The euro sign is not in Latin-1; a surrogate pair is one "?".
    EXPECT_EQ(Narrow(u"5 \u20AC"), "5 ?");
    EXPECT_EQ(Narrow(u"\U0001F600x"), "?x");
    // Every byte of the code page comes back unchanged.
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(Narrow(Widen(all)), all);
}

TEST_F(Latin1, CharsetComesFromTheLocaleNotItsName) {
    // "en_US" here is the compiled Latin-1 locale: only reading it tells.
    LocaleEnv env("en_US");
    EXPECT_EQ(DefaultCodePage(), "ISO-8859-1");
    EXPECT_EQ(Narrow(u"\u00E9"), "\xE9");
}

TEST(CodePage, UnknownCharsetIsRefused) {
    std::string out;
    EXPECT_EQ(WideToCharset(u"x", "NO-SUCH-CHARSET", &out), kInvalidArgument);
    std::u16string wide;
    EXPECT_EQ(CharsetToWide("x", "NO-SUCH-CHARSET", &wide), kInvalidArgument);
}

}  // namespace
}  // namespace eml::runtime

namespace eml::runtime {
namespace {

// The strict conversion: the same text where the code page holds every
// byte, kFailure (and nothing) where the replacing one would put "?".
struct StrictRow {
    std::string bytes;
    Status expected;
    std::u16string wide;
};

void CheckStrict(const StrictRow& row) {
    String s = AllocString(u"old");
    String old = s;
    EXPECT_EQ(FromCodePageStrict(row.bytes, &s), row.expected) << row.bytes;
    EXPECT_EQ(std::u16string(StringView(s)), row.wide) << row.bytes;
    FreeString(s);
    FreeString(old);
}

TEST(CodePageStrict, RefusesBytesTheUtf8CodePageCannotHold) {
    LocaleEnv env("C.UTF-8");
    const StrictRow rows[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         kOk, u"Gr\u00FC\u00DFe"},
        {"Gr\xFC\xDF"
         "e",
         kFailure, u""},
        {"ab\xC3", kFailure, u""},
        {"", kOk, u""},
    };
    for (const StrictRow& row : rows) CheckStrict(row);
    std::u16string wide;
    EXPECT_EQ(CharsetToWideStrict("abc", "x-no-such-charset", &wide), kInvalidArgument);
    EXPECT_EQ(FromCodePageStrict("x", nullptr), kNullPointer);
}

TEST_F(Latin1, StrictConversionTakesEveryByteOfLatin1) {
    LocaleEnv env("en_US.ISO-8859-1");
    ASSERT_EQ(DefaultCodePage(), "ISO-8859-1");
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    String s = nullptr;
    ASSERT_EQ(FromCodePageStrict(all, &s), kOk);
    EXPECT_EQ(std::u16string(StringView(s)), Widen(all));
    FreeString(s);
    CheckStrict(
        {"Gr\xFC\xDF"
         "e",
         kOk, u"Gr\u00FC\u00DFe"});
    // UTF-8 texts convert as UTF-8 under any code page.
    String s8 = nullptr;
    ASSERT_EQ(FromUtf8("Gr\xC3\xBC\xC3\x9F"
                       "e \xE2\x82\xAC",
                       &s8),
              kOk);
    EXPECT_EQ(std::u16string(StringView(s8)), u"Gr\u00FC\u00DFe \u20AC");
    FreeString(s8);
    EXPECT_EQ(FromUtf8("Gr\xFC", &s8), kFailure);
    EXPECT_EQ(s8, nullptr);
}

}  // namespace
}  // namespace eml::runtime
