// The C interface's texts in UTF-8 (each encoded word from its own charset,
// bodies from their charset parameter, the same under any locale), and
// messages in memory compared with the file-based paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine_api_test_util.h"
#include "parser/textual_body.h"
#include "zepo_email.h"

// glibc keeps the search path it builds from LOCPATH when it loads a locale;
// that is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its C name. The rule drops leaks with a matching frame in
    // their allocation stack; others are still reported.
    return "leak:__argz_add_sep\n";
}

namespace {

using eml::testing::HandlePtr;
using eml::testing::ScratchDir;
using eml::testing::TwoCall;

// One part a body: the bytes, its charset and transfer encoding.
struct BodyRow {
    // Goes unchanged into the quoted charset parameter that Message() writes.
    const char* charset;
    const char* encoding;
    std::string body;  // as written in the message
    // The expected text. Its length counts bytes, not characters: "Grüße" is 7, so a size query
    // must answer 8 with the terminator.
    std::string utf8;
};

// Tests pick rows by index as well as looping over them, so the order matters. In the last row,
// aABpAA== decodes to the bytes 68 00 69 00, and a conversion that stopped at the first NUL would
// lose the "i".
const BodyRow kBodies[] = {
    {"ISO-8859-1", "quoted-printable", "Gr=FC=DFe", "Grüße"},
    {"windows-1252", "8bit", "\x80 \x93q\x94", "€ “q”"},
    {"KOI8-R", "base64", "8NLJ18XU", "Привет"},
    {"ISO-2022-JP", "7bit", "\x1B$B$3$s$K$A$O\x1B(B", "こんにちは"},
    {"UTF-8", "8bit", "Grüße aus Köln", "Grüße aus Köln"},
    // UTF-16 holds NUL bytes: the decoded bytes are converted whole.
    {"UTF-16LE", "base64", "aABpAA==", "hi"},
};

// Each pair is the field as carried, then the expected text. In the Q encoding an underscore
// stands for a space, so =80_5 gives "€ 5". The last row, used by index too, is folded: its line
// break goes and the space after it stays.
const char* const kSubjects[][2] = {
    {"=?ISO-8859-1?Q?Gr=FC=DFe?=", "Grüße"},
    {"=?windows-1252?Q?=80_5?=", "€ 5"},
    {"=?KOI8-R?B?8NLJ18XU?=", "Привет"},
    {"=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "こんにちは"},
    {"=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=", "Grüße aus Köln"},
    {"Re: =?ISO-8859-1?Q?caf=E9?= and\r\n =?KOI8-R?B?8NLJ18XU?=", "Re: café and Привет"},
};

// The To field opens with a group and has the plain mailbox last, although mailbox queries number
// the plain one first. CheckUtf8Texts() relies on these names and positions. The subject is
// inserted raw, so it may bring its own folds or 8-bit bytes.
std::string Message(const std::string& subject, const BodyRow& body) {
    return "From: =?ISO-8859-1?Q?J=FCrgen?= <j@example.org>, =?KOI8-R?B?8NLJ18XU?= "
           "<p@example.org>\r\n"
           "To: Team =?UTF-8?Q?K=C3=B6ln?=: a@example.org, =?x-nope?Q?X?= <b@example.org>;, "
           "\"Plain\" <c@example.org>\r\n"
           "Subject: " +
           subject +
           "\r\n"
           "Content-Description: =?ISO-8859-1?Q?Beschreibung_=FC?=\r\n"
           "Content-Type: text/plain; charset=\"" +
           body.charset +
           "\"\r\n"
           "Content-Transfer-Encoding: " +
           body.encoding + "\r\n\r\n" + body.body;
}

// Pass an empty HandlePtr: out() hands over the address of the handle without releasing one
// already held. The length goes along explicitly, so NUL bytes in the text reach the library.
void Load(HandlePtr& message, const std::string& text) {
    EXPECT_EQ(EmlLoadMessageFromMemory(message.out(), text.data(),
                                       static_cast<std::int32_t>(text.size())),
              EML_S_SUCCESS);
}

// The status tells a failed conversion from a subject that happens to read "<failed>".
std::string SubjectUtf8(EmlHandle* m, EmlStatus* status = nullptr) {
    return TwoCall([&](char* b, std::int32_t* n) { return EmlGetSubjectUtf8(m, b, n); }, status);
}

std::string BodyUtf8(EmlHandle* m, EmlStatus* status = nullptr) {
    return TwoCall(
        [&](char* b, std::int32_t* n) { return EmlGetTextualBodyUtf8(m, 1, nullptr, b, n); },
        status);
}

std::string NameUtf8(EmlHandle* m, std::int32_t kind, std::int32_t index, EmlStatus* status) {
    EmlMailbox* record = nullptr;
    *status = EmlGetMailboxUtf8(m, kind, 1, index, &record);
    if (*status != EML_S_SUCCESS) return "<failed>";
    // Copied before the record is freed, because the name is reached through that record.
    std::string name = record->displayName != nullptr ? record->displayName : "<none>";
    EXPECT_EQ(EmlFreeMailboxes(&record, 1), EML_S_SUCCESS);
    return name;
}

// Every UTF-8 text of the test messages, checked under the locale the
// environment names at the time.
void CheckUtf8Texts() {
    // Six subjects by six bodies give 36 messages, so that a header in one charset meets bodies in
    // others and neither may influence the other.
    for (const auto& subject : kSubjects) {
        for (const BodyRow& body : kBodies) {
            SCOPED_TRACE(std::string(subject[0]) + " / " + body.charset);
            HandlePtr m;
            Load(m, Message(subject[0], body));
            EXPECT_EQ(SubjectUtf8(m.get()), subject[1]);
            EXPECT_EQ(BodyUtf8(m.get()), body.utf8);
            HandlePtr entity;
            // A failed ASSERT leaves only this function; the calling test still goes on to clear
            // the locale variables.
            ASSERT_EQ(EmlGetEntity(m.get(), 0, entity.out()), EML_S_SUCCESS);
            EXPECT_EQ(TwoCall([&](char* b, std::int32_t* n) {
                          return EmlGetDecodedTextUtf8(entity.get(), b, n);
                      }),
                      body.utf8);
        }
    }
    // The mailbox, group and description fields are the same in every test message, so one is
    // enough for them.
    HandlePtr m;
    Load(m, Message(kSubjects[0][0], kBodies[0]));
    EmlStatus status = 0;
    EXPECT_EQ(NameUtf8(m.get(), 1, 0, &status), "Jürgen");
    EXPECT_EQ(NameUtf8(m.get(), 1, 1, &status), "Привет");
    // To: the plain mailbox first, then the group's members; the one whose
    // charset the converter does not know fails alone.
    EXPECT_EQ(NameUtf8(m.get(), 4, 0, &status), "Plain");
    EXPECT_EQ(NameUtf8(m.get(), 4, 1, &status), "<none>");
    NameUtf8(m.get(), 4, 2, &status);
    EXPECT_EQ(status, EML_S_INVALID_CHARSET);
    // One past the end: the plain mailbox and two group members take indexes 0 to 2.
    NameUtf8(m.get(), 4, 3, &status);
    EXPECT_EQ(status, EML_S_INVALID_PARAMETER);
    EXPECT_EQ(
        TwoCall([&](char* b, std::int32_t* n) { return EmlGetGroupNameUtf8(m.get(), 4, 0, b, n); }),
        "Team Köln");
    EXPECT_EQ(
        TwoCall([&](char* b, std::int32_t* n) { return EmlGetDescriptionUtf8(m.get(), b, n); }),
        "Beschreibung ü");
}

TEST(EngineApiUtf8, ConvertsUnderAUtf8Locale) {
    setenv("LC_ALL", "C.UTF-8", 1);
    CheckUtf8Texts();
    unsetenv("LC_ALL");
}

TEST(EngineApiUtf8, ConvertsTheSameUnderALatin1Locale) {
    const std::string dir = std::string(::testing::TempDir()) + "/engine_utf8_locales";
    // The single quotes keep paths with spaces whole in the shell.
    const std::string command =
        std::string("sh '") + EML_SOURCE_DIR + "/tests/runtime/make_test_locales.sh' '" + dir + "'";
    // Skipping here comes before the environment is touched, so there is nothing to undo.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef made no Latin-1 locale";
    // LOCPATH makes glibc look for locales in the directory just filled; without it the name in
    // LC_ALL might not be found there.
    setenv("LOCPATH", dir.c_str(), 1);
    setenv("LC_ALL", "en_US.ISO-8859-1", 1);
    CheckUtf8Texts();
    unsetenv("LC_ALL");
    unsetenv("LOCPATH");
}

TEST(EngineApiUtf8, TextsThatDoNotConvertFailAndTheBytesStayAsCarried) {
    struct Row {
        std::string subject;
        BodyRow body;
    };
    // Two rows name a charset that is unknown or too small for E9. In UTF-8, E9 opens a three-byte
    // sequence that never continues. The third row has raw 8-bit bytes in its subject and 81,
    // unassigned in windows-1252, in its body. Its literals are split because a hex escape takes
    // in every hex digit that follows: \xDFe would be read as one escape.
    const Row rows[] = {
        {"=?x-unknown?Q?abc?=", {"x-unknown", "8bit", "abc", ""}},
        {"=?UTF-8?Q?caf=E9?=", {"UTF-8", "8bit", "caf\xE9", ""}},
        {"Gr\xFC\xDF"
         "e",
         {"windows-1252", "8bit",
          "a\x81"
          "b",
          ""}},
        {"=?us-ascii?Q?caf=E9?=", {"us-ascii", "8bit", "caf\xE9", ""}},
    };
    // Subject and body are checked separately, so each must fail by itself in every row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.subject);
        HandlePtr m;
        Load(m, Message(row.subject, row.body));
        EmlStatus status = 0;
        SubjectUtf8(m.get(), &status);
        EXPECT_EQ(status, EML_S_INVALID_CHARSET);
        BodyUtf8(m.get(), &status);
        EXPECT_EQ(status, EML_S_INVALID_CHARSET);
        // The 8-bit entry points are unchanged.
        EXPECT_NE(eml::testing::Subject(m.get()), "<failed>");
    }
    // Without a charset parameter a body is us-ascii.
    HandlePtr m;
    Load(m, "Subject: x\r\n\r\ncaf\xE9");
    EmlStatus status = 0;
    BodyUtf8(m.get(), &status);
    EXPECT_EQ(status, EML_S_INVALID_CHARSET);
    HandlePtr plain;
    Load(plain, "Subject: plain\r\n\r\nascii");
    EXPECT_EQ(BodyUtf8(plain.get()), "ascii");
    EXPECT_EQ(SubjectUtf8(plain.get()), "plain");
    HandlePtr empty;
    // No subject and no body still succeed with a size of 1, for the terminator alone. TwoCall()
    // would return "<failed>" for a size of 0.
    Load(empty, "X-Other: 1\r\n\r\n");
    EXPECT_EQ(SubjectUtf8(empty.get()), "");
    EXPECT_EQ(BodyUtf8(empty.get()), "");
}

// The size query decodes and converts the body and keeps the text for the
// copy call, which derives nothing; once copied it is let go, so the next
// size query derives it again.
TEST(EngineApiUtf8, TwoCallRuleDerivesTheBodyOnce) {
    using Accessor = EmlStatus (*)(EmlHandle * m, EmlHandle * entity, char* b, std::int32_t* n);
    // Both accessors take both handles and ignore the one they don't need, so that one loop can
    // drive them. The lambdas capture nothing, which lets them convert to plain function pointers.
    const struct {
        const char* name;
        Accessor get;
    } accessors[] = {
        {"textual body",
         [](EmlHandle* m, EmlHandle*, char* b, std::int32_t* n) {
             return EmlGetTextualBodyUtf8(m, 1, nullptr, b, n);
         }},
        {"decoded text", [](EmlHandle*, EmlHandle* entity, char* b,
                            std::int32_t* n) { return EmlGetDecodedTextUtf8(entity, b, n); }},
    };
    for (const auto& accessor : accessors) {
        for (const BodyRow& body : kBodies) {
            SCOPED_TRACE(std::string(accessor.name) + " / " + body.charset);
            HandlePtr m;
            Load(m, Message(kSubjects[0][0], body));
            HandlePtr entity;
            ASSERT_EQ(EmlGetEntity(m.get(), 0, entity.out()), EML_S_SUCCESS);
            // Only differences of this counter are compared, since earlier rows have already
            // raised it.
            std::uint64_t before = eml::DerivedBodyCount();
            std::int32_t needed = 0;
            ASSERT_EQ(accessor.get(m.get(), entity.get(), nullptr, &needed), EML_S_SUCCESS);
            ASSERT_EQ(needed, static_cast<std::int32_t>(body.utf8.size() + 1));
            EXPECT_GT(eml::DerivedBodyCount(), before);
            before = eml::DerivedBodyCount();
            // Too small for every row: even "hi" needs 3 bytes. The call still succeeds, and must
            // leave the kept text in place for the real copy.
            char small[2];
            std::int32_t size = sizeof small;
            ASSERT_EQ(accessor.get(m.get(), entity.get(), small, &size), EML_S_SUCCESS);
            EXPECT_EQ(size, needed) << "too small: the size again";
            // The filler shows up in the comparison if the copy leaves any byte unwritten.
            std::string text(static_cast<std::size_t>(needed), '#');
            size = needed;
            ASSERT_EQ(accessor.get(m.get(), entity.get(), text.data(), &size), EML_S_SUCCESS);
            // The counter was last read before the undersized call, so this covers both calls with
            // a buffer.
            EXPECT_EQ(eml::DerivedBodyCount(), before) << "the copy call derives nothing";
            ASSERT_EQ(size, needed - 1);
            text.resize(static_cast<std::size_t>(size));
            EXPECT_EQ(text, body.utf8);
            // With the text handed over, a fresh size query has to raise the counter again.
            size = 0;
            ASSERT_EQ(accessor.get(m.get(), entity.get(), nullptr, &size), EML_S_SUCCESS);
            EXPECT_GT(eml::DerivedBodyCount(), before) << "let go once copied";
        }
    }
}

TEST(EngineApiUtf8, DecodesAnyHeaderTextOfTheHost) {
    auto decode = [](const char* text, EmlStatus* status = nullptr) {
        return TwoCall(
            [&](char* b, std::int32_t* n) { return EmlDecodeHeaderTextUtf8(text, b, n); }, status);
    };
    // White space between two adjacent encoded words is dropped, fold included, while the space
    // before the plain "c" stays.
    EXPECT_EQ(decode("=?ISO-8859-1?Q?a=E9?=\r\n =?ISO-8859-1?Q?b?= c"), "aéb c");
    EXPECT_EQ(decode(nullptr), "");
    EmlStatus status = 0;
    decode("=?x-unknown?Q?a?=", &status);
    EXPECT_EQ(status, EML_S_INVALID_CHARSET);
}

// ---- Messages in memory ----

std::string Rendered(EmlHandle* m) {
    return TwoCall([&](char* b, std::int32_t* n) { return EmlRenderMessage(m, b, n); });
}

// Doesn't go through TwoCall(), because the size here is a plain byte count without a terminator:
// an empty message has size 0, which TwoCall() would report as a failure.
std::string Original(EmlHandle* m) {
    std::int32_t size = 0;
    if (EmlGetOriginalMessage(m, nullptr, &size) != EML_S_SUCCESS) return "<failed>";
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (EmlGetOriginalMessage(m, bytes.data(), &size) != EML_S_SUCCESS) return "<failed>";
    return bytes.substr(0, static_cast<std::size_t>(size));
}

TEST(EngineApiMemory, LoadsRendersAndKeepsTheBytesAsTheFilePathsDo) {
    const std::string browse = eml::testing::ReadBytes(eml::testing::EngineFixture("browse.eml"));
    // The length 30 in the NUL row is 12 for the field, 4 for two line ends, 6 for "before", 1 for
    // the NUL, 5 for "after" and 2 for the last line end. Without it the string would end at the
    // NUL.
    const std::string texts[] = {
        browse,
        Message(kSubjects[5][0], kBodies[2]),
        // A NUL ends the parsed text, as in a file; the original keeps it.
        std::string("Subject: nul\r\n\r\nbefore\0after\r\n", 30),
        "no header at all",
        "",
    };
    ScratchDir dir;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        const std::string path = dir.File("in.eml");
        eml::testing::WriteBytes(path, text);
        HandlePtr fromFile;
        ASSERT_EQ(EmlLoadMessage(fromFile.out(), path.c_str()), EML_S_SUCCESS);
        HandlePtr fromMemory;
        Load(fromMemory, text);
        ASSERT_NE(fromMemory.get(), nullptr);

        EXPECT_EQ(eml::testing::Subject(fromMemory.get()), eml::testing::Subject(fromFile.get()));
        // Different start values, so that two calls that wrote nothing could not compare equal.
        std::int32_t a = -1, b = -2;
        EXPECT_EQ(EmlEntityCount(fromMemory.get(), &a), EML_S_SUCCESS);
        EXPECT_EQ(EmlEntityCount(fromFile.get(), &b), EML_S_SUCCESS);
        EXPECT_EQ(a, b);

        // Rendering gives the bytes saving writes.
        const std::string saved = dir.File("saved.eml");
        ASSERT_EQ(EmlSaveMessage(fromFile.get(), saved.c_str(), 1), EML_S_SUCCESS);
        EXPECT_EQ(Rendered(fromMemory.get()), eml::testing::ReadBytes(saved));
        EXPECT_EQ(Rendered(fromFile.get()), eml::testing::ReadBytes(saved));

        // The original is every byte as read.
        EXPECT_EQ(Original(fromMemory.get()), text);
        EXPECT_EQ(Original(fromFile.get()), text);
    }
}

TEST(EngineApiMemory, EncapsulatedMessagesKeepTheirOwnText) {
    const std::string inner = "Subject: inner\r\n\r\ninner body\r\n";
    const std::string outer =
        "Subject: outer\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nouter body\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\n" +
        inner + "--b--\r\n";
    HandlePtr m;
    Load(m, outer);
    HandlePtr encapsulated;
    ASSERT_EQ(EmlGetEncapsulated(m.get(), 0, encapsulated.out()), EML_S_SUCCESS);
    EXPECT_EQ(eml::testing::Subject(encapsulated.get()), "inner");
    // The line end before a boundary belongs to the boundary, so the inner message loses its last
    // two bytes.
    EXPECT_EQ(Original(encapsulated.get()), inner.substr(0, inner.size() - 2));
    EXPECT_EQ(Original(m.get()), outer);
}

TEST(EngineApiMemory, RefusesMissingOrNegativeInput) {
    // A bare handle, to see that a refused load leaves it null.
    EmlHandle* m = nullptr;
    EXPECT_EQ(EmlLoadMessageFromMemory(&m, "x", -1), EML_S_INVALID_PARAMETER);
    // A null pointer is refused even with length 0, whereas the empty string in the test above
    // loads.
    EXPECT_EQ(EmlLoadMessageFromMemory(&m, nullptr, 0), EML_S_INVALID_PARAMETER);
    EXPECT_EQ(m, nullptr);
    HandlePtr outgoing;
    ASSERT_EQ(EmlCreateMessage(outgoing.out()), EML_S_SUCCESS);
    std::int32_t size = 0;
    // A message made for composing has no parsed source, so both queries refuse the handle itself.
    EXPECT_EQ(EmlRenderMessage(outgoing.get(), nullptr, &size), EML_S_INVALID_HANDLE);
    EXPECT_EQ(EmlGetOriginalMessage(outgoing.get(), nullptr, &size), EML_S_INVALID_HANDLE);
}

}  // namespace
