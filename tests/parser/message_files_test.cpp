/*
 * Checks the way of a message between file, text and parsed form: loading, parsing, rendering back
 * to text and saving. The file tests share one temporary path, which the fixture clears before and
 * after each test. Rendering is judged by its exact bytes and by parsing the output again, which
 * must give the same entities. The last three tests move an injected allocation failure through
 * loading, rendering and parsing, and accept a complete result or a reported failure, with the
 * entity index lists staying within range.
 */
#include "parser/message_files.h"
#include "writer/parsed_message_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "parser/header_fields.h"
#include "parser/parser_test_util.h"
#include "parser/textual_body.h"
#include "platform/files.h"
#include "support/alloc_failure.h"

namespace eml {
namespace {

using testing::Crlf;
using testing::ReadFixture;

// The preamble that rendering puts before the first delimiter of a split multipart. The comparison
// is byte for byte, so a change to the writer's text has to be made here too.
constexpr std::string_view kNote =
    "Note: This message is in MIME format. If you are reading this note,\r\n"
    "then your mail reader doesn't understand messages in this format, and\r\n"
    "so, some or all of this message may not be readable.\r\n";

// The process id in the path keeps parallel runs apart. Tests within one process reuse the path,
// which is why it is deleted on both sides of each test.
class MessageFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = platform::TemporaryDirectory() + "/eml_message_files_" + std::to_string(::getpid());
        platform::DeleteFileAt(path_.c_str());
    }
    void TearDown() override { platform::DeleteFileAt(path_.c_str()); }
    void Write(std::string_view bytes) {
        ASSERT_EQ(platform::WriteWholeFile(path_.c_str(), bytes, true), platform::FileResult::kOk);
    }
    std::string Read() {
        std::string bytes;
        EXPECT_EQ(platform::ReadWholeFile(path_.c_str(), bytes), platform::FileResult::kOk);
        return bytes;
    }
    std::string path_;
};

// Reports a failed rendering without stopping, so the caller goes on to compare whatever text it
// got.
std::string Render(ParsedMessage& message) {
    std::string text;
    EXPECT_EQ(RenderMessageText(message, text), 1);
    return text;
}

ParsedMessage Parse(const std::string& text) {
    ParsedMessage message;
    EXPECT_EQ(ParseMessageText(message, text), 1);
    return message;
}

TEST_F(MessageFilesTest, LoadFailuresAndEdgeFiles) {
    // Starts from a filled message to show that a failed load also clears what was there before.
    ParsedMessage message = Parse(Crlf("Subject: old\n\nold body"));
    EXPECT_EQ(LoadMessage(message, nullptr), 0);
    EXPECT_EQ(message.status, status::kInvalidParameter);
    EXPECT_TRUE(message.fields.empty());
    EXPECT_TRUE(message.entities.empty());

    // The status is reset by hand before each call, so that the value checked afterwards comes
    // from that call.
    message.status = status::kSuccess;
    EXPECT_EQ(LoadMessage(message, (path_ + ".missing").c_str()), 0);
    EXPECT_EQ(message.status, status::kFailed);

    Write("");
    message.status = status::kSuccess;
    // An empty file is a valid message without fields or entities, not a failure.
    EXPECT_EQ(LoadMessage(message, path_.c_str()), 1);
    EXPECT_TRUE(message.fields.empty());
    EXPECT_TRUE(message.entities.empty());

    // The explicit length of 26 carries the text past its null byte: 14 for the header, 6 for
    // "before", 1 for the null and 5 for "after". The body must end at that null.
    Write(std::string("Subject: a\r\n\r\nbefore\0after", 26));
    EXPECT_EQ(LoadMessage(message, path_.c_str()), 1);
    ASSERT_EQ(message.entities.size(), 1u);
    EXPECT_EQ(message.entities[0].body.str(), "before");
}

TEST_F(MessageFilesTest, SinglePartRoundTrip) {
    const std::string text = ReadFixture("plain.eml");
    Write(text);
    ParsedMessage message;
    ASSERT_EQ(LoadMessage(message, path_.c_str()), 1);
    // Holds because the fixture is already in the form the writer produces; RenderShapes shows the
    // inputs that come back changed.
    EXPECT_EQ(Render(message), text);
    ASSERT_EQ(SaveMessage(message, (path_ + ".out").c_str(), true), 1);
    ParsedMessage again;
    ASSERT_EQ(LoadMessage(again, (path_ + ".out").c_str()), 1);
    // TearDown removes path_ alone, so this second file is deleted before further checks can end
    // the test.
    platform::DeleteFileAt((path_ + ".out").c_str());
    ASSERT_EQ(again.fields.size(), message.fields.size());
    for (std::size_t i = 0; i < again.fields.size(); ++i) {
        EXPECT_EQ(again.fields[i].name, message.fields[i].name);
        EXPECT_EQ(again.fields[i].body, message.fields[i].body);
    }
    EXPECT_EQ(again.entities[0].body, message.entities[0].body);
}

// The writer puts a colon and one space after each name, the counterpart of the one space that
// parsing removes. "Subject:s" therefore gains a space, while "X:  two spaces" keeps both of its
// own. In the boundary "xy " the trailing space is not part of the delimiters, "--XY" matches
// despite its case, and the output uses "--xy" throughout.
TEST_F(MessageFilesTest, RenderShapes) {
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    } rows[] = {
        {"fields only", Crlf("Subject: s\nX:  two spaces\n"),
         Crlf("Subject: s\nX:  two spaces\n\n")},
        {"one space after colon", Crlf("Subject:s\nFolded: a\n  b\n\nbody"),
         Crlf("Subject: s\nFolded: a\n  b\n\nbody")},
        {"three parts, preamble and epilogue dropped",
         Crlf("Content-Type: multipart/mixed; boundary=\"xy \"\n\npre\n--xy\nA: "
              "1\n\none\n--XY\n\ntwo\n"
              "--xy\nB:2\n\nthree\n--xy--\nepi\n"),
         Crlf("Content-Type: multipart/mixed; boundary=\"xy \"\n\n") + std::string(kNote) +
             Crlf("\n--xy\nA: 1\n\none\n--xy\n\ntwo\n--xy\nB: 2\n\nthree\n--xy--\n")},
        // A multipart that split into one part keeps its delimiters.
        {"one part",
         Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nA: 1\n\nonly\n--b--\n"),
         Crlf("Content-Type: multipart/mixed; boundary=b\n\n") + std::string(kNote) +
             Crlf("\n--b\nA: 1\n\nonly\n--b--\n")},
        // A multipart body without any part is written back unchanged.
        {"no delimiter", Crlf("Content-Type: multipart/mixed; boundary=b\n\njust text\n"),
         Crlf("Content-Type: multipart/mixed; boundary=b\n\njust text\n")},
        {"close delimiter only", Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b--\n"),
         Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b--\n")},
        {"unsplittable multipart is one entity",
         Crlf("Content-Type: multipart/mixed\n\n--b\n\nx\n--b--\n"),
         Crlf("Content-Type: multipart/mixed\n\n--b\n\nx\n--b--\n")},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        ParsedMessage message = Parse(row.in);
        // The output must itself be a stable form: it is parsed again below and has to give equal
        // bodies and field counts.
        std::string out = Render(message);
        EXPECT_EQ(out, row.out);
        // What was written parses to the same entities.
        ParsedMessage again = Parse(out);
        ASSERT_EQ(again.entities.size(), message.entities.size());
        for (std::size_t i = 0; i < again.entities.size(); ++i) {
            EXPECT_EQ(again.entities[i].body, message.entities[i].body) << "entity " << i;
            EXPECT_EQ(again.entities[i].fields.size(), message.entities[i].fields.size());
        }
    }
}

TEST_F(MessageFilesTest, SaveRespectsOverwrite) {
    Write("existing");
    ParsedMessage message = Parse(Crlf("Subject: s\n\nbody"));
    // Without overwrite an existing file makes the save fail, and its content must be left as it
    // was.
    EXPECT_EQ(SaveMessage(message, path_.c_str(), false), 0);
    EXPECT_EQ(message.status, status::kFailed);
    EXPECT_EQ(Read(), "existing");
    message.status = status::kSuccess;
    EXPECT_EQ(SaveMessage(message, path_.c_str(), true), 1);
    EXPECT_EQ(Read(), Crlf("Subject: s\n\nbody"));
    // Overwriting replaces a file but creates no directory, so this path fails in spite of the
    // flag.
    EXPECT_EQ(SaveMessage(message, "/nonexistent-dir/x.eml", true), 0);
    EXPECT_EQ(message.status, status::kFailed);
}

// Every allocation of loading and parsing a multipart message may fail:
// each failure ends in status -1 with an empty message, or in success with
// the complete message. Leaks are caught by the sanitizer build.
TEST_F(MessageFilesTest, AllocationFailureDuringLoad) {
    Write(ReadFixture("multipart_mixed.eml"));
    ParsedMessage reference;
    // A load with full memory provides the text that any surviving round has to reproduce.
    ASSERT_EQ(LoadMessage(reference, path_.c_str()), 1);
    std::string referenceText = Render(reference);

    std::size_t failures = 0;
    for (std::size_t n = 1; n < 100000; ++n) {
        ParsedMessage message;
        int result;
        bool triggered;
        {
            eml::testing::AllocFailureScope scope(n);
            result = LoadMessage(message, path_.c_str());
            triggered = scope.Triggered();
        }
        // Once n lies beyond the last allocation the load runs undisturbed, must succeed, and ends
        // the loop.
        if (!triggered) {
            EXPECT_EQ(result, 1);
            break;
        }
        ++failures;
        if (result == 0) {
            EXPECT_EQ(message.status, status::kNoMemory) << "allocation " << n;
            EXPECT_TRUE(message.fields.empty()) << "allocation " << n;
            EXPECT_TRUE(message.entities.empty()) << "allocation " << n;
            EXPECT_TRUE(message.textual.empty() && message.attachments.empty());
        } else {
            // Succeeded although an allocation failed (a growth that was
            // retried smaller, say): then nothing may be missing.
            EXPECT_EQ(Render(message), referenceText) << "allocation " << n;
        }
        // Every index refers to an existing entity in any case.
        for (auto* list : {&message.textual, &message.attachments, &message.encapsulated}) {
            for (std::int32_t index : *list) {
                // The three lists hold positions in entities, so an index left behind after its
                // entity was dropped would read past the end.
                EXPECT_LT(static_cast<std::size_t>(index), message.entities.size());
            }
        }
    }
    // Guards the harness itself: if the injected failures hardly reached the loading code, the
    // loop would end early and prove little.
    EXPECT_GT(failures, 20u);
}

// Rendering under memory exhaustion gives the whole text or 0 with status
// -1; a boundary lost while reading it never writes bare "--" delimiters.
TEST(RenderMessageMemory, WholeTextOrFailure) {
    const ParsedMessage original =
        Parse(Crlf("Content-Type: multipart/mixed; charset=x; boundary=\"=_Outer\"\n\n"
                   "--=_Outer\n\none\n--=_Outer\n\ntwo\n--=_Outer--\n"));
    ParsedMessage reference = original;
    const std::string want = Render(reference);
    // Makes sure that the reference really contains its delimiters, since a faulty reference would
    // make the comparisons below meaningless.
    ASSERT_NE(want.find("\r\n--=_Outer\r\n"), std::string::npos);
    for (std::size_t n = 1; n < 1000; ++n) {
        // Rendering takes a modifiable message and sets its status, so each round works on its own
        // copy, made before failures are switched on.
        ParsedMessage message = original;
        std::string text;
        int result;
        bool triggered;
        {
            eml::testing::AllocFailureScope scope(n);
            result = RenderMessageText(message, text);
            triggered = scope.Triggered();
        }
        SCOPED_TRACE(n);
        if (result == 0) {
            EXPECT_EQ(message.status, status::kNoMemory);
            // A failed rendering must hand back no partial text, which a caller could otherwise
            // save as a shortened message.
            EXPECT_TRUE(text.empty());
        } else {
            EXPECT_EQ(text, want);
        }
        if (!triggered) return;
    }
    FAIL() << "never ran to the end";
}

// The same harness over ParseMessage alone: items may be dropped, but the
// message stays consistent and the result tells that it is incomplete.
TEST(ParseMessageMemory, DropsItemsConsistently) {
    const std::string text = ReadFixture("multipart_mixed.eml");
    for (std::size_t n = 1; n < 100000; ++n) {
        ParsedMessage message;
        // Fills the text directly, so the allocations counted are those of ParseMessage, without
        // file reading or the clearing that LoadMessage does on failure.
        message.text.Assign(text);
        int result;
        bool triggered;
        {
            eml::testing::AllocFailureScope scope(n);
            result = ParseMessage(message, true);
            triggered = scope.Triggered();
        }
        if (!triggered) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(message.entities.size(), 3u);
            return;
        }
        // After a failure the message may keep the entities it managed to parse, so only the
        // status is checked here; a result of 1 promises all three.
        if (result == 0) {
            EXPECT_EQ(message.status, status::kNoMemory);
        } else {
            EXPECT_EQ(message.entities.size(), 3u) << "allocation " << n;
        }
        for (auto* list : {&message.textual, &message.attachments, &message.encapsulated}) {
            for (std::int32_t index : *list) {
                EXPECT_LT(static_cast<std::size_t>(index), message.entities.size());
            }
        }
        // An entity belongs to the textual parts or to the attachments, so the two lists together
        // cannot outnumber the entities.
        EXPECT_LE(message.textual.size() + message.attachments.size(), message.entities.size());
    }
    FAIL() << "never ran to the end";
}

}  // namespace
}  // namespace eml
