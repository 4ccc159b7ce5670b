/*
 * Checks how a message's text is chosen, decoded and handed to the host, and how a single entity's
 * body is read raw, decoded or saved to a file. The tests parse literal mail text or fixtures and
 * then follow the two-call rule: a null buffer asks for the size, a second call copies. The
 * textual calls count the closing NUL in that size, while GetDecodedBody gives the bare number of
 * bytes. The tests that fail or count allocations share one failure point and counter, so their
 * own buffers are set up before it is armed.
 */
#include "parser/textual_body.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/parsed_text_out.h"
#include "parser/parser_test_util.h"
#include "platform/files.h"
#include "support/alloc_failure.h"

#include <unistd.h>

namespace eml {
namespace {

using testing::Crlf;
using testing::ReadFixture;
using testing::TwoCall;

// A failed parse is reported but does not stop the test, as EXPECT_EQ lets the helper go on and
// return the message it has.
ParsedMessage Parse(const std::string& text) {
    ParsedMessage message;
    EXPECT_EQ(ParseMessageText(message, text), 1);
    return message;
}

struct Textual {
    std::string body, format, charset;
};

// Each member comes from its own size query and copy call, run in the order body, format, charset.
// The copy call lets the kept body go, so a message comes out of Get with no decoded body kept. A
// call that fails with -1 shows up as the text "<-1>".
Textual Get(ParsedMessage& message, std::int32_t preferred, const char* other = nullptr) {
    return {TwoCall([&](char* b, std::int64_t s) {
                return TextualBody(message, preferred, other, b, s);
            }),
            TwoCall([&](char* b, std::int64_t s) {
                return TextualBodyFormat(message, preferred, other, b, s);
            }),
            TwoCall([&](char* b, std::int64_t s) {
                return TextualBodyCharSet(message, preferred, other, b, s);
            })};
}

TEST(TextualBody, ChoiceByPreferredFormat) {
    const std::string alternative = ReadFixture("alternative.eml");
    // The first part has no Content-Type and so counts as text/plain in us-ascii; the third spells
    // its subtype and charset in mixed case to show that matching ignores case but the answer
    // keeps the spelling.
    const std::string three = Crlf(
        "Content-Type: multipart/alternative; boundary=b\n\n"
        "--b\n\nno content type\n"
        "--b\nContent-Type: text/enriched\n\n<bold>e</bold>\n"
        "--b\nContent-Type: Text/HTML; charset=\"ISO-8859-2\"\n\n<p>h</p>\n--b--\n");
    struct Row {
        const char* name;
        // A reference, so the strings it names must outlive the table; both are locals declared
        // before it.
        const std::string& text;
        std::int32_t preferred;
        const char* other;
        const char* body;
        const char* format;
        const char* charset;
    } rows[] = {
        {"html wanted", alternative, 2, nullptr, "<p>HTML version</p>=", "html", "utf-8"},
        {"plain wanted", alternative, 1, nullptr, "Plain version.", "plain", "us-ascii"},
        {"no preference takes the last", alternative, 0, nullptr, "<p>HTML version</p>=", "html",
         "utf-8"},
        {"other without match takes the last", alternative, 4, "richtext",
         "<p>HTML version</p>=", "html", "utf-8"},
        {"other without text wants nothing", alternative, 4, nullptr,
         "<p>HTML version</p>=", "html", "utf-8"},
        {"other matches ignoring case", three, 4, "ENRICHED", "<bold>e</bold>", "enriched",
         "us-ascii"},
        {"plain matches a part without content type", three, 1, nullptr, "no content type", "plain",
         "us-ascii"},
        {"subtype and charset as written", three, 2, nullptr, "<p>h</p>", "HTML", "ISO-8859-2"},
        {"out of range format", three, 99, nullptr, "<p>h</p>", "HTML", "ISO-8859-2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Parsed anew for each row, so neither a kept body nor a status carries over from the row
        // before.
        ParsedMessage message = Parse(row.text);
        Textual got = Get(message, row.preferred, row.other);
        EXPECT_EQ(got.body, row.body);
        EXPECT_EQ(got.format, row.format);
        EXPECT_EQ(got.charset, row.charset);
    }
}

TEST(TextualBody, SingleAndMissingTextualEntity) {
    ParsedMessage plain = Parse(Crlf("Subject: x\n\nJust text.\n"));
    // HTML is asked for, but the only textual entity is plain, so that one is taken. Its body
    // keeps the closing line end.
    Textual got = Get(plain, 2);
    EXPECT_EQ(got.body, "Just text.\r\n");
    EXPECT_EQ(got.format, "plain");
    EXPECT_EQ(got.charset, "us-ascii");

    ParsedMessage latin = Parse(Crlf("Content-Type: text/plain; charset=iso-8859-2\n\nx"));
    EXPECT_EQ(Get(latin, 1).charset, "iso-8859-2");
    // "text/" gives no subtype: the charset falls back too.
    ParsedMessage noSubtype = Parse(Crlf("Content-Type: text/; charset=koi8-r\n\nx"));
    EXPECT_EQ(Get(noSubtype, 1).format, "plain");
    EXPECT_EQ(Get(noSubtype, 1).charset, "us-ascii");

    ParsedMessage none = Parse(Crlf("Content-Type: image/png\n\nPNG"));
    // Without a textual entity the three calls still succeed: the size query answers 1, for the
    // NUL alone, and the copy call returns length 0.
    got = Get(none, 1);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.format, "");
    EXPECT_EQ(got.charset, "");
    EXPECT_EQ(none.status, status::kSuccess);
}

// A charset parameter lost for lack of memory fails (-1, status -1); it is
// never replaced by the "us-ascii" default.
TEST(TextualBody, CharSetLostToMemoryIsReported) {
    const ParsedMessage original =
        Parse(Crlf("Content-Type: text/plain; format=flowed; charset=iso-8859-2\n\nx"));
    // Round n lets the nth allocation of the call fail. The loop ends at the first n that the call
    // no longer reaches, when each of its allocations has failed once; 1000 is only a bound that
    // keeps a runaway loop from hanging.
    for (std::size_t n = 1; n < 1000; ++n) {
        // A fresh copy per round, so the status checked below was set by this round's call.
        ParsedMessage message = original;
        char buffer[64];
        std::int32_t got;
        bool triggered;
        {
            // Only the call itself runs inside the scope. SCOPED_TRACE and the checks allocate
            // too, and within it they could take the failure meant for the call.
            testing::AllocFailureScope scope(n);
            got = TextualBodyCharSet(message, 1, nullptr, buffer, sizeof buffer);
            triggered = scope.Triggered();
        }
        SCOPED_TRACE(n);
        if (got == -1) {
            EXPECT_EQ(message.status, status::kNoMemory);
        } else {
            // Anything but -1 has to come with the whole name. A result of 0 or another negative
            // number becomes an empty string here and fails the comparison.
            EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "iso-8859-2");
        }
        if (!triggered) return;
    }
    FAIL() << "never ran to the end";
}

// The size query decodes the chosen body and keeps it with the message; the
// copy call after it copies that out without decoding again and lets it go.
// A call that chooses another entity, or a copy of the message, decodes its
// own.
TEST(TextualBody, SizeQueryKeepsTheDecodedBodyForTheCopyCall) {
    ParsedMessage message =
        Parse(Crlf("Content-Type: multipart/alternative; boundary=b\n\n"
                   "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" +
                   std::string(4000, 'c') +
                   "\n--b\nContent-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n"
                   "<p>h=3D1</p>=\n\n--b--\n"));
    // 4000 base64 characters, four for every three bytes, decode to 3000 bytes, which makes the
    // size query below answer 3001.
    const std::string plainText = Get(message, 1).body;
    ASSERT_EQ(plainText.size(), 3000u);
    EXPECT_EQ(message.keptTextualBody.entity, -1);

    const std::int32_t needed = TextualBody(message, 1, nullptr, nullptr, 0);
    ASSERT_EQ(needed, 3001);
    EXPECT_EQ(message.keptTextualBody.entity, 0);
    char small[8];
    // A buffer of 8 bytes cannot take the text, so the call answers the needed size again, and the
    // host can retry without a second decoding.
    EXPECT_EQ(TextualBody(message, 1, nullptr, small, sizeof small), needed);
    EXPECT_EQ(message.keptTextualBody.entity, 0) << "kept while the buffer is too small";

    // A failure point this far off is not reached; arming it just restarts the count. Choosing the
    // entity allocates by itself, so its count is taken first as the baseline for the copy call.
    testing::FailAllocationAt(1000000);
    ChooseTextualEntity(message, 1, nullptr);
    const std::size_t choosing = testing::AllocationCount();
    // Allocated before the count restarts, or the test's own buffer would be added to the copy
    // call's allocations.
    std::string buffer(static_cast<std::size_t>(needed), '#');
    testing::FailAllocationAt(1000000);
    EXPECT_EQ(TextualBody(message, 1, nullptr, buffer.data(), needed), needed - 1);
    EXPECT_EQ(testing::AllocationCount(), choosing) << "the copy call decodes nothing";
    testing::FailAllocationAt(0);
    buffer.resize(static_cast<std::size_t>(needed - 1));
    EXPECT_EQ(buffer, plainText);
    EXPECT_EQ(message.keptTextualBody.entity, -1) << "let go once copied";

    // A size query for one entity, then calls that choose the other.
    ASSERT_EQ(TextualBody(message, 1, nullptr, nullptr, 0), needed);
    char html[64];
    // No size query came before this call for the HTML part, and the body kept for entity 0 must
    // not be handed out in its place. The result is the length without the NUL: "=3D" becomes "=",
    // the soft break at the end vanishes, and 10 characters remain.
    EXPECT_EQ(TextualBody(message, 2, nullptr, html, sizeof html), 10);
    EXPECT_STREQ(html, "<p>h=1</p>");
    EXPECT_EQ(Get(message, 2).body, "<p>h=1</p>");
    ASSERT_EQ(TextualBody(message, 1, nullptr, nullptr, 0), needed);
    // Taken while entity 0 is kept, to show the difference: a copy starts with nothing kept and
    // decodes for itself, while the move below carries the kept body along.
    ParsedMessage copy = message;
    EXPECT_EQ(copy.keptTextualBody.entity, -1);
    EXPECT_EQ(Get(copy, 1).body, plainText);
    ParsedMessage moved = std::move(message);
    EXPECT_EQ(moved.keptTextualBody.entity, 0);
    EXPECT_EQ(Get(moved, 1).body, plainText);
}

TEST(DecodedBodies, TextAndBytes) {
    struct Row {
        const char* name;
        std::string text;
        // An encoding that is not recognised gives -1 for text, yet GetDecodedBody still hands out
        // the bytes as they stand.
        int textResult;
        std::string decodedText;
        std::string decodedBytes;
    } rows[] = {
        {"quoted-printable soft breaks",
         Crlf("Content-Transfer-Encoding: quoted-printable\n\n<p>a=\nb</p>=3D"), 1,
         "<p>ab</p>=", "<p>ab</p>="},
        {"base64 with NUL", Crlf("Content-Transfer-Encoding: base64\n\nYWIAY2Q="), 1, "ab",
         std::string("ab\0cd", 5)},
        {"identity encodings", Crlf("Content-Transfer-Encoding: 8bit\n\nraw \xE9"), 1, "raw \xE9",
         "raw \xE9"},
        {"unrecognised encoding", Crlf("Content-Transfer-Encoding: x-custom\n\n=41 raw"), -1, "",
         "=41 raw"},
        {"no body", Crlf("Content-Transfer-Encoding: base64\n"), 1, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MimeEntityNode entity = testing::NodeFrom(row.text);
        std::string text;
        EXPECT_EQ(DecodedText(entity, text), row.textResult);
        EXPECT_EQ(text, row.decodedText);
        std::int32_t count = GetDecodedBody(entity, nullptr, 0);
        // No NUL is counted here, and a NUL inside the data does not end it: the second row gives
        // 5 bytes, though its text stops after "ab".
        ASSERT_EQ(count, static_cast<std::int32_t>(row.decodedBytes.size()));
        std::string bytes(static_cast<std::size_t>(count), '#');
        char small = '#';
        // The size offered is one short of the need, 9 for the 10 bytes of the first row and -1
        // for the row without a body. Nothing at all may be written, as only one byte is really
        // there.
        EXPECT_EQ(GetDecodedBody(entity, &small, count - 1), count);
        EXPECT_EQ(small, '#');  // too small: nothing copied
        EXPECT_EQ(GetDecodedBody(entity, bytes.data(), count), count);
        EXPECT_EQ(bytes, row.decodedBytes);
    }
}

// The size query of the two-call rule counts without decoding and the copy
// call decodes straight into the host's buffer: apart from reading the
// encoding's name, neither allocates anything, whatever the body's size.
TEST(DecodedBodies, SizeIsCountedWithoutDecoding) {
    const std::string base64Body =
        "Content-Transfer-Encoding: base64\n\n" + std::string(4000, 'Q') + "YWIAY2Q=\n";
    const std::string qpBody =
        "Content-Transfer-Encoding: quoted-printable\n\n" + std::string(4000, 'q') + "a=3Db=\nc\n";
    const std::string texts[] = {base64Body, qpBody, "Content-Transfer-Encoding: 8bit\n\nplain\n"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        MimeEntityNode entity = testing::NodeFrom(Crlf(text));
        DecodedData holder;
        std::string_view view;
        // The view may point into the holder or the entity, so the expected bytes are copied out
        // of it before anything is counted.
        ASSERT_EQ(DecodeBody(entity, holder, view), 1);
        const std::string expected(view);
        std::string bytes(expected.size(), '#');
        testing::FailAllocationAt(1000000);
        // Reading the encoding's name is the one step allowed to allocate. Its count is the
        // baseline: the size query must match it once, the copy call twice, since that reads the
        // name again when it counts.
        GetTransferEncoding(entity);
        const std::size_t nameAllocations = testing::AllocationCount();
        testing::FailAllocationAt(1000000);
        EXPECT_EQ(GetDecodedBody(entity, nullptr, 0), static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(testing::AllocationCount(), nameAllocations) << "size query";
        testing::FailAllocationAt(1000000);
        EXPECT_EQ(GetDecodedBody(entity, bytes.data(), static_cast<std::int64_t>(bytes.size())),
                  static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(testing::AllocationCount(), 2 * nameAllocations)
            << "copy call, which counts first";
        testing::FailAllocationAt(0);
        EXPECT_TRUE(bytes == expected);
    }
}

TEST(DecodedBodies, TextualBodyCutAtNul) {
    ParsedMessage message =
        Parse(Crlf("Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nYWIAY2Q="));
    // The size query has to stop at the NUL as well and answer 3; with 6, for all five bytes,
    // TwoCall would return "<length mismatch>".
    EXPECT_EQ(Get(message, 1).body, "ab");
}

TEST(RawBody, StillEncoded) {
    MimeEntityNode entity =
        testing::NodeFrom(Crlf("Content-Transfer-Encoding: base64\n\nYWIAY2Q=\n"));
    EXPECT_EQ(TwoCall([&](char* b, std::int64_t s) { return RawBody(entity, b, s); }),
              "YWIAY2Q=\r\n");
}

class SaveToFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test runs that go on at the same time from sharing a file.
        path_ = platform::TemporaryDirectory() + "/eml_save_to_file_" + std::to_string(::getpid());
        // A file left by an earlier run would make the first save, which may not overwrite, fail.
        platform::DeleteFileAt(path_.c_str());
    }
    void TearDown() override { platform::DeleteFileAt(path_.c_str()); }
    std::string Read() {
        std::string bytes;
        // This check proves that the file exists even when its bytes are empty, as after saving an
        // entity without a body.
        EXPECT_EQ(platform::ReadWholeFile(path_.c_str(), bytes), platform::FileResult::kOk);
        return bytes;
    }
    std::string path_;
};

TEST_F(SaveToFileTest, WritesDecodedBytesAndRespectsOverwrite) {
    ParsedMessage message = Parse(ReadFixture("nested.eml"));
    MimeEntityNode image = message.entities[1];
    ASSERT_EQ(SaveToFile(image, path_.c_str(), false), 1);
    EXPECT_EQ(Read(), std::string("\x89PNG\r\n\x1a\n", 8));

    MimeEntityNode other = testing::NodeFrom(Crlf("X: y\n\nother"));
    EXPECT_EQ(SaveToFile(other, path_.c_str(), false), 0);
    EXPECT_EQ(other.status, status::kFailed);
    EXPECT_EQ(Read(), std::string("\x89PNG\r\n\x1a\n", 8));  // unchanged

    other.status = status::kSuccess;
    EXPECT_EQ(SaveToFile(other, path_.c_str(), true), 1);
    EXPECT_EQ(Read(), "other");

    MimeEntityNode empty = testing::NodeFrom(Crlf("X: y\n"));
    // An entity without a body still writes a file, and the five bytes of "other" must be gone
    // from it.
    EXPECT_EQ(SaveToFile(empty, path_.c_str(), true), 1);
    EXPECT_EQ(Read(), "");

    EXPECT_EQ(SaveToFile(empty, nullptr, true), 0);
    EXPECT_EQ(empty.status, status::kFailed);
    // Set back by hand, so that the kFailed seen below comes from the path that cannot be opened
    // and not from the null path before.
    empty.status = status::kSuccess;
    EXPECT_EQ(SaveToFile(empty, "/nonexistent-dir/x/y", true), 0);
    EXPECT_EQ(empty.status, status::kFailed);
}

}  // namespace
}  // namespace eml
