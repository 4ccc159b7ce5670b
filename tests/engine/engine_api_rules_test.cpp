// The entry points' own rules: the last SMTP response copied into a small
// buffer, mailbox records and groups, handle release, saving composed
// messages, the two-call rule, and how format and encoding numbers are
// translated.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/engine_api_test_util.h"
#include "engine/engine_handle.h"
#include "platform/host_name.h"
#include "transport/script_server.h"
#include "zepo_email.h"

namespace {

using namespace eml::testing;

// --- EmlSmtpGetLastResponse -------------------------------------------------

class EngineApiLastResponseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Checked first because the port used below is only of use once the server listens.
        ASSERT_TRUE(server_.Listening());
        // Fixes the name the client takes for its own host, so the test does not depend on the
        // machine it runs on.
        eml::platform::SetHostNameForTesting("client.test");
        ASSERT_EQ(EmlSmtpOpen(&client_, "127.0.0.1", server_.Port()), EML_S_SUCCESS);
        // Bounds the waiting: if the script and the client disagree, the test fails instead of
        // hanging.
        ASSERT_EQ(EmlSetTimeout(client_, 5), EML_S_SUCCESS);
    }
    void TearDown() override {
        // Null when the setup stopped before the open. The client has to close before the server
        // is finished, because the script ends by waiting for that close.
        if (client_ != nullptr) {
            EXPECT_EQ(EmlSmtpClose(&client_), EML_S_SUCCESS);
        }
        server_.Finish();
        eml::platform::SetHostNameForTesting("");
    }
    ScriptServer server_;
    EmlSmtpClient* client_ = nullptr;
};

// This call differs from the other text getters: a short buffer is filled with as much as fits and
// a NUL, where the two-call rule would write nothing and return the size needed.
TEST_F(EngineApiLastResponseTest, ShortBuffersGetTheBeginningOfTheResponse) {
    // Before any response: size 1 without a buffer, an empty text with one.
    std::int32_t size = 5;
    // Without a buffer the size given is only checked for being positive; 5 goes in and 1 comes
    // back, the room for an empty text and its NUL.
    EXPECT_EQ(EmlSmtpGetLastResponse(client_, nullptr, &size), EML_S_SUCCESS);
    EXPECT_EQ(size, 1);
    char empty[4] = {'x', 'x', 'x', 'x'};
    size = sizeof empty;
    // With a buffer the size coming back is the length without the NUL, hence 0 here and 1 above.
    EXPECT_EQ(EmlSmtpGetLastResponse(client_, empty, &size), EML_S_SUCCESS);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(empty[0], '\0');

    const std::string reply = "250 2.0.0 Ok: nothing to do\r\n";
    // The first Hear takes the client's greeting and the second takes the NOOP. The reply to the
    // NOOP is therefore the last response when the rows are read.
    server_.Play({Say("220 mx.test ready\r\n"), Hear(), Say("250 mx.test\r\n"), Hear(), Say(reply),
                  WaitForClose()});
    ASSERT_EQ(EmlSmtpConnect(client_), EML_S_SUCCESS);
    ASSERT_EQ(EmlSmtpSendCommand(client_, "NOOP"), EML_S_SUCCESS);

    // The reply has 29 characters, since its CR and LF are kept as part of the response.
    const auto length = static_cast<std::int32_t>(reply.size());
    struct Row {
        bool withBuffer;
        std::int32_t size;
        EmlStatus expected;
        std::int32_t sizeAfter;  // when it succeeds
    };
    // Sizes below 1 are refused with or without a buffer. Without one, any other size yields 30,
    // the full text and its NUL. With one, at most size - 1 characters are copied: size 4 gives
    // "250" and 3, size 29 loses only the LF and gives 28, and 30 or more gives all 29.
    const Row rows[] = {
        {false, 0, EML_S_INVALID_PARAMETER, 0},
        {false, -3, EML_S_INVALID_PARAMETER, 0},
        {true, 0, EML_S_INVALID_PARAMETER, 0},
        {true, -1, EML_S_INVALID_PARAMETER, 0},
        {false, 1, EML_S_SUCCESS, length + 1},
        {false, 500, EML_S_SUCCESS, length + 1},
        {true, 1, EML_S_SUCCESS, 0},
        {true, 4, EML_S_SUCCESS, 3},
        {true, length, EML_S_SUCCESS, length - 1},
        {true, length + 1, EML_S_SUCCESS, length},
        {true, 200, EML_S_SUCCESS, length},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "buffer " << row.withBuffer << " size " << row.size);
        // Filled with 'x' so that any byte written shows, and larger than the largest size in the
        // table, so the look past the NUL below stays inside it.
        std::vector<char> buffer(256, 'x');
        // Carries the buffer size in and the length or needed size out, so it is set afresh for
        // each row.
        std::int32_t inOut = row.size;
        ASSERT_EQ(EmlSmtpGetLastResponse(client_, row.withBuffer ? buffer.data() : nullptr, &inOut),
                  row.expected);
        if (row.expected != EML_S_SUCCESS) {
            EXPECT_EQ(inOut, row.size) << "size untouched";
            EXPECT_EQ(buffer[0], 'x') << "buffer untouched";
            continue;
        }
        EXPECT_EQ(inOut, row.sizeAfter);
        if (row.withBuffer) {
            // The string is read up to the first NUL, so this comparison also proves that the
            // terminator sits right after the copied part.
            EXPECT_EQ(std::string(buffer.data()), reply.substr(0, static_cast<std::size_t>(inOut)));
            // For size 4 the text fills bytes 0 to 2 and the NUL byte 3, so byte 4 must still be
            // 'x'.
            EXPECT_EQ(buffer[static_cast<std::size_t>(inOut) + 1], 'x') << "nothing beyond the NUL";
        } else {
            EXPECT_EQ(buffer[0], 'x');
        }
    }
    EXPECT_EQ(EmlSmtpGetLastResponse(client_, nullptr, nullptr), EML_S_INVALID_PARAMETER);
}

// --- Mailbox records and groups ---------------------------------------------

TEST(EngineApiMailboxesTest, RecordsAndGroupMembersAreFreedAndCleared) {
    HandlePtr message;
    ASSERT_EQ(EmlLoadMessage(message.out(), EngineFixture("browse.eml").c_str()), EML_S_SUCCESS);

    EXPECT_EQ(EmlFreeMailboxes(nullptr, 1), EML_S_INVALID_PARAMETER);
    EmlMailbox* cleared = nullptr;
    // The count does not matter when the pointer is already null. Freeing sets the pointer to
    // null, so freeing the same variable twice does no harm.
    EXPECT_EQ(EmlFreeMailboxes(&cleared, 3), EML_S_SUCCESS) << "a cleared pointer succeeds";

    // To: the plain mailbox first, then the members of the groups.
    struct Expected {
        const char* address;
        const char* displayName;  // null: none
    };
    // In the order the indexes must give. Both kinds of mailbox are present, with and without a
    // display name.
    const Expected to[] = {
        {"carl@example.org", nullptr}, {"ann@example.org", nullptr}, {"ben@example.org", "Ben"}};
    std::int32_t count = 0;
    // The third argument chooses whether group members are counted: with 1 it is the plain mailbox
    // and the two members of "Team", 3 in all, and with 0 the plain one alone.
    ASSERT_EQ(EmlGetMailboxCount(message.get(), 4, 1, &count), EML_S_SUCCESS);
    ASSERT_EQ(count, 3);
    ASSERT_EQ(EmlGetMailboxCount(message.get(), 4, 0, &count), EML_S_SUCCESS);
    EXPECT_EQ(count, 1);
    for (std::int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EmlMailbox* record = nullptr;
        ASSERT_EQ(EmlGetMailbox(message.get(), 4, 1, i, &record), EML_S_SUCCESS);
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->address, to[i].address);
        // A missing display name is a null pointer, not an empty text, so a caller has to test for
        // it before reading.
        if (to[i].displayName == nullptr) {
            EXPECT_EQ(record->displayName, nullptr);
        } else {
            EXPECT_STREQ(record->displayName, to[i].displayName);
        }
        EXPECT_EQ(EmlFreeMailboxes(&record, 1), EML_S_SUCCESS);
        // The call takes the address of the pointer so that it can clear it, which leaves the
        // caller no stale record.
        EXPECT_EQ(record, nullptr);
    }
    EmlMailbox* untouched = nullptr;
    // Index 3 is the first one past the three mailboxes, and kind 7 is one above the last valid
    // kind. Both refusals must leave the out pointer as it was.
    EXPECT_EQ(EmlGetMailbox(message.get(), 4, 1, 3, &untouched), EML_S_INVALID_PARAMETER);
    EXPECT_EQ(EmlGetMailbox(message.get(), 7, 1, 0, &untouched), EML_S_INVALID_PARAMETER);
    EXPECT_EQ(untouched, nullptr);

    // Groups: {kind, index, status, name, members}.
    struct GroupRow {
        std::int32_t kind;
        std::int32_t index;
        EmlStatus expected;
        const char* name;
        std::vector<std::string> members;
    };
    // An empty group is still a group: "Undisclosed recipients" succeeds with no members, while
    // index 2 is past the end and refused. Kind 5 can have groups but has none here, so index 0 is
    // out of range; kinds 1 and 2 are refused because they take no groups.
    const GroupRow groups[] = {
        {4, 0, EML_S_SUCCESS, "Team", {"ann@example.org", "ben@example.org"}},
        {4, 1, EML_S_SUCCESS, "Undisclosed recipients", {}},
        {3, 0, EML_S_SUCCESS, "Helpers", {"help@example.org"}},
        {4, 2, EML_S_INVALID_PARAMETER, "", {}},
        {4, -1, EML_S_INVALID_PARAMETER, "", {}},
        {5, 0, EML_S_INVALID_PARAMETER, "", {}},
        {1, 0, EML_S_INVALID_PARAMETER, "", {}},
        {2, 0, EML_S_INVALID_PARAMETER, "", {}},
    };
    for (const GroupRow& row : groups) {
        SCOPED_TRACE(::testing::Message() << "kind " << row.kind << " index " << row.index);
        EmlStatus status = 0;
        // The status comes back through the second argument, since the return value is the text.
        // On a refused row only the status is looked at.
        std::string name = TwoCall(
            [&](char* b, std::int32_t* n) {
                return EmlGetGroupName(message.get(), row.kind, row.index, b, n);
            },
            &status);
        EXPECT_EQ(status, row.expected);
        if (row.expected == EML_S_SUCCESS) {
            EXPECT_EQ(name, row.name);
        }
        EmlMailbox* members = nullptr;
        // Starts at a count that cannot occur, which shows on the refused rows that nothing was
        // written.
        std::int32_t memberCount = -1;
        EXPECT_EQ(EmlGetGroupMembers(message.get(), row.kind, row.index, &members, &memberCount),
                  row.expected);
        if (row.expected != EML_S_SUCCESS) {
            EXPECT_EQ(members, nullptr);
            EXPECT_EQ(memberCount, -1);
            continue;
        }
        // Fatal on a mismatch, because the loop below indexes both lists with this count.
        ASSERT_EQ(memberCount, static_cast<std::int32_t>(row.members.size()));
        for (std::int32_t i = 0; i < memberCount; ++i)
            EXPECT_EQ(members[i].address, row.members[i]);
        // Also runs for the empty group, with a count of 0, and must succeed and leave a null
        // pointer there too.
        EXPECT_EQ(EmlFreeMailboxes(&members, memberCount), EML_S_SUCCESS);
        EXPECT_EQ(members, nullptr);
    }
    struct CountRow {
        std::int32_t kind;
        EmlStatus expected;
        std::int32_t count;
    };
    // Having no groups and taking no groups are told apart here: kinds 5 and 6 succeed with 0,
    // while kinds 1 and 7 are refused and leave the -7 in place.
    for (const CountRow& row :
         {CountRow{3, EML_S_SUCCESS, 1}, CountRow{4, EML_S_SUCCESS, 2},
          CountRow{5, EML_S_SUCCESS, 0}, CountRow{6, EML_S_SUCCESS, 0},
          CountRow{1, EML_S_INVALID_PARAMETER, -7}, CountRow{7, EML_S_INVALID_PARAMETER, -7}}) {
        std::int32_t groupCount = -7;
        EXPECT_EQ(EmlGetGroupCount(message.get(), row.kind, &groupCount), row.expected) << row.kind;
        EXPECT_EQ(groupCount, row.count) << row.kind;
    }
}

// --- EmlReleaseHandle -------------------------------------------------------

TEST(EngineApiReleaseTest, ReleasingAnEntityLeavesItsMessageUntouched) {
    HandlePtr message;
    ASSERT_EQ(EmlLoadMessage(message.out(), EngineFixture("browse.eml").c_str()), EML_S_SUCCESS);
    const std::string attachedBytes("\x00\x01\x02\x03\xff", 5);

    // Attachment 0 is the multipart/alternative part, 1 the file.
    EmlHandle* attachment = nullptr;
    // Plain pointers are used in this test instead of HandlePtr, because the order of the releases
    // is what is being tested and each must be seen to null its pointer.
    ASSERT_EQ(EmlGetAttachment(message.get(), 1, &attachment), EML_S_SUCCESS);
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(attachment->kind, EML_KIND_ENTITY);
    // The three values are joined with OR, so the result is 0 only if each of them is 0.
    EXPECT_EQ(attachment->reserved[0] | attachment->reserved[1] | attachment->reserved[2], 0);
    EXPECT_EQ(DecodedBody(attachment), attachedBytes);
    ASSERT_EQ(EmlReleaseHandle(&attachment), EML_S_SUCCESS);
    EXPECT_EQ(attachment, nullptr);

    // A child of an entity, released before its parent and then after.
    EmlHandle* alternative = nullptr;
    ASSERT_EQ(EmlGetEntity(message.get(), 0, &alternative), EML_S_SUCCESS);
    EmlHandle* html = nullptr;
    ASSERT_EQ(EmlGetEntity(alternative, 1, &html), EML_S_SUCCESS);
    EXPECT_EQ(RawBody(html), "<p>menu</p>");
    ASSERT_EQ(EmlReleaseHandle(&html), EML_S_SUCCESS);
    std::int32_t children = 0;
    // The parent must still find both children after one child handle was released, so a handle is
    // a view of the child and not the child itself.
    EXPECT_EQ(EmlEntityCount(alternative, &children), EML_S_SUCCESS);
    EXPECT_EQ(children, 2);
    // The release above set the variable to null, so it can take the same child again. This time
    // the parent goes first.
    ASSERT_EQ(EmlGetEntity(alternative, 1, &html), EML_S_SUCCESS);
    ASSERT_EQ(EmlReleaseHandle(&alternative), EML_S_SUCCESS);
    EXPECT_EQ(RawBody(html), "<p>menu</p>") << "a child handle owns its own copy";
    ASSERT_EQ(EmlReleaseHandle(&html), EML_S_SUCCESS);

    // The message still answers as before.
    std::int32_t count = 0;
    EXPECT_EQ(EmlGetAttachmentCount(message.get(), &count), EML_S_SUCCESS);
    EXPECT_EQ(count, 2);
    // Three entities but two attachments: the two counts run over different lists, so an index for
    // one must not be used with the other.
    EXPECT_EQ(EmlEntityCount(message.get(), &count), EML_S_SUCCESS);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(EmlGetAttachment(message.get(), 1, &attachment), EML_S_SUCCESS);
    EXPECT_EQ(DecodedBody(attachment), attachedBytes);
    // The raw body is the base64 text as it stands in the message: "AAEC" carries the bytes 00 01
    // 02, and "A/8=" carries 03 ff.
    EXPECT_EQ(RawBody(attachment), "AAECA/8=");
    ASSERT_EQ(EmlReleaseHandle(&attachment), EML_S_SUCCESS);
    EXPECT_EQ(Subject(message.get()), "Caf\xE9 menu");
}

TEST(EngineApiReleaseTest, PointersAndUnknownKinds) {
    // Two different mistakes with two different answers: no address to clear is an invalid
    // parameter, while an address that holds null is an invalid handle.
    EXPECT_EQ(EmlReleaseHandle(nullptr), EML_S_INVALID_PARAMETER);
    EmlHandle* none = nullptr;
    EXPECT_EQ(EmlReleaseHandle(&none), EML_S_INVALID_HANDLE);
    // An unknown kind frees the record and destroys nothing (the object here
    // lives on the stack, so destroying it would be caught).
    int object = 42;
    // Kind 9 belongs to no known object type, so the release has no way of knowing how to destroy
    // what the record points to.
    EmlHandle* unknown = eml::NewHandle(&object, 9);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(EmlReleaseHandle(&unknown), EML_S_SUCCESS);
    EXPECT_EQ(unknown, nullptr);
    // Read after the release to show that the object was left alone.
    EXPECT_EQ(object, 42);
}

// --- EmlSaveMessage -----------------------------------------------------------

TEST(EngineApiSaveTest, EverySaveOfAComposedMessageAddsOneXUnsentField) {
    ScratchDir dir;
    HandlePtr composed;
    ASSERT_EQ(EmlCreateMessage(composed.out()), EML_S_SUCCESS);
    const EmlMailbox author{const_cast<char*>("ann@example.org"), const_cast<char*>("Ann")};
    ASSERT_EQ(EmlAddAuthor(composed.get(), &author), EML_S_SUCCESS);
    ASSERT_EQ(EmlSetSubject(composed.get(), "Saved"), EML_S_SUCCESS);
    ASSERT_EQ(EmlSetTextualBody(composed.get(), "Text.\r\n", 1, nullptr, nullptr, 0),
              EML_S_SUCCESS);

    struct Step {
        const char* file;  // null: no file name
        std::int32_t overwrite;
        EmlStatus expected;
        std::size_t fieldsInFile;
    };
    // The field is added to the message itself and not just to the file, so the saves add up: one
    // field in the first file, two in the second. The refused call in between adds none, which is
    // why the next file has three and not four.
    const Step steps[] = {
        {"first.eml", 0, EML_S_SUCCESS, 1},
        {"second.eml", 0, EML_S_SUCCESS, 2},
        {nullptr, 1, EML_S_INVALID_PARAMETER, 0},  // refused before adding a field
        {"third.eml", 1, EML_S_SUCCESS, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file != nullptr ? step.file : "(none)");
        const std::string path = step.file != nullptr ? dir.File(step.file) : std::string();
        EXPECT_EQ(EmlSaveMessage(composed.get(), step.file != nullptr ? path.c_str() : nullptr,
                                 step.overwrite),
                  step.expected);
        // A refused save without a name has left no file to load.
        if (step.file == nullptr) continue;
        HandlePtr loaded;
        ASSERT_EQ(EmlLoadMessage(loaded.out(), path.c_str()), EML_S_SUCCESS);
        // Expects the value "1" as many times as the row counts fields, so a wrong value fails as
        // well as a wrong number.
        EXPECT_EQ(FieldBodies(loaded.get(), "X-Unsent"),
                  std::vector<std::string>(step.fieldsInFile, "1"));
        EXPECT_EQ(Subject(loaded.get()), "Saved");
    }

    // A refused save still adds its field first; the existing file stays.
    EXPECT_EQ(EmlSaveMessage(composed.get(), dir.File("first.eml").c_str(), 0), EML_S_FAILED);
    {
        HandlePtr kept;
        ASSERT_EQ(EmlLoadMessage(kept.out(), dir.File("first.eml").c_str()), EML_S_SUCCESS);
        EXPECT_EQ(FieldBodies(kept.get(), "X-Unsent").size(), 1u);
    }

    // A parsed message is saved as parsed: no field is added.
    HandlePtr loaded;
    ASSERT_EQ(EmlLoadMessage(loaded.out(), dir.File("second.eml").c_str()), EML_S_SUCCESS);
    ASSERT_EQ(EmlSaveMessage(loaded.get(), dir.File("again.eml").c_str(), 0), EML_S_SUCCESS);
    // Compared byte for byte, so any change to the two fields already there, to the folding or to
    // the line ends would show.
    EXPECT_EQ(ReadBytes(dir.File("again.eml")), ReadBytes(dir.File("second.eml")));
    // An existing file is kept without the overwrite bit.
    EXPECT_EQ(EmlSaveMessage(loaded.get(), dir.File("first.eml").c_str(), 2), EML_S_FAILED);
    HandlePtr first;
    ASSERT_EQ(EmlLoadMessage(first.out(), dir.File("first.eml").c_str()), EML_S_SUCCESS);
    EXPECT_EQ(FieldBodies(first.get(), "X-Unsent").size(), 1u);
}

// A write that fails is a failed save even when closing the file succeeds.
TEST(EngineApiSaveTest, AFailedWriteFailsTheSave) {
    // On Linux this device can be opened for writing but refuses every write as if the disk were
    // full. Systems without it skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
    HandlePtr composed;
    ASSERT_EQ(EmlCreateMessage(composed.out()), EML_S_SUCCESS);
    const EmlMailbox author{const_cast<char*>("ann@example.org"), const_cast<char*>("Ann")};
    ASSERT_EQ(EmlAddAuthor(composed.get(), &author), EML_S_SUCCESS);
    // The overwrite bit is needed because the device exists already. Without it the save would be
    // refused before any write, and the test would pass without reaching the case it is for.
    EXPECT_EQ(EmlSaveMessage(composed.get(), "/dev/full", 1), EML_S_FAILED);
    HandlePtr loaded;
    ASSERT_EQ(EmlLoadMessage(loaded.out(), EngineFixture("browse.eml").c_str()), EML_S_SUCCESS);
    // Repeated for a loaded message, which is saved as parsed rather than composed, so its writes
    // have to be checked as well.
    EXPECT_EQ(EmlSaveMessage(loaded.get(), "/dev/full", 1), EML_S_FAILED);
}

// The first encoded line leaves room for a field name: 55 columns.
TEST(EngineApiEncodeTest, FirstEncodedWordFillsFiftyFiveColumns) {
    // Longer than one line can hold, so the first encoded word must be filled to its limit: 10
    // columns for "=?UTF-8?Q?", 43 letters and 2 for the closing "?=" make 55.
    const std::string text(60, 'a');
    char buffer[256];
    std::int32_t size = sizeof buffer;
    ASSERT_EQ(EmlEncodeHeaderText(text.c_str(), "UTF-8", 3, buffer, &size), EML_S_SUCCESS);
    const std::string encoded(buffer, static_cast<std::size_t>(size));
    // The first "?=" is the end of the first word, because plain letters need no escapes; a text
    // beginning with an escaped character would put a "?=" right after the opening.
    const std::size_t end = encoded.find("?=");
    ASSERT_NE(end, std::string::npos) << encoded;
    EXPECT_EQ(end + 2, 55u) << encoded;
}

// --- The two-call rule ----------------------------------------------------------

// Texts: nothing is written into a missing or short buffer and the size
// needed comes back; a large enough one gets the text and its length.
// Bytes: copied only into a buffer of at least their count.
TEST(EngineApiTwoCallTest, TextsAndBytesAreHandedOutByTheRule) {
    HandlePtr message;
    ASSERT_EQ(EmlLoadMessage(message.out(), EngineFixture("browse.eml").c_str()), EML_S_SUCCESS);
    HandlePtr attachment;
    ASSERT_EQ(EmlGetAttachment(message.get(), 1, attachment.out()), EML_S_SUCCESS);
    const std::string subject = "Caf\xE9 menu";
    const std::string bytes("\x00\x01\x02\x03\xff", 5);
    // The subject has 9 characters, so 10 bytes are needed with the NUL. The attachment has 5
    // bytes and gets no NUL, so 5 are enough.
    const auto needed = static_cast<std::int32_t>(subject.size() + 1);
    const auto count = static_cast<std::int32_t>(bytes.size());

    struct Row {
        bool text;  // else bytes
        bool withBuffer;
        std::int32_t size;
        std::int32_t sizeAfter;
        bool copied;
    };
    // For the text, a size of 9 is one short and gives back 10 with nothing written, while 10 is
    // enough and gives back the length 9. A negative size counts as a short buffer, not as an
    // error. For the bytes, 4 is one short and 5 is enough, and the size that comes back is 5
    // either way.
    const Row rows[] = {
        {true, false, 0, needed, false},         {true, false, 500, needed, false},
        {true, true, -1, needed, false},         {true, true, 0, needed, false},
        {true, true, needed - 1, needed, false}, {true, true, needed, needed - 1, true},
        {true, true, 100, needed - 1, true},     {false, false, 0, count, false},
        {false, true, count - 1, count, false},  {false, true, count, count, true},
        {false, true, 100, count, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << (row.text ? "text" : "bytes") << " buffer "
                                          << row.withBuffer << " size " << row.size);
        std::vector<char> buffer(128, 'x');
        char* given = row.withBuffer ? buffer.data() : nullptr;
        std::int32_t size = row.size;
        // The status is success even when nothing was copied. A caller learns that from the size:
        // for a text, a returned size above the one it gave means the buffer was too small.
        ASSERT_EQ(row.text ? EmlGetSubject(message.get(), given, &size)
                           : EmlGetDecodedBody(attachment.get(), given, &size),
                  EML_S_SUCCESS);
        EXPECT_EQ(size, row.sizeAfter);
        if (!row.copied) {
            EXPECT_EQ(buffer[0], 'x') << "nothing written";
        } else if (row.text) {
            EXPECT_EQ(std::string(buffer.data()), subject);
        } else {
            EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(count)), bytes);
            // The byte after the data is untouched, so a caller must rely on the count and not
            // look for a terminator.
            EXPECT_EQ(buffer[static_cast<std::size_t>(count)], 'x');
        }
    }
    // An absent value is an empty text.
    std::int32_t size = 0;
    // A missing field is no error either: the size of 1 is the NUL of an empty text, so an absent
    // value and an empty one look alike here.
    ASSERT_EQ(EmlGetContentId(message.get(), nullptr, &size), EML_S_SUCCESS);
    EXPECT_EQ(size, 1);
}

// --- Argument translations ------------------------------------------------------

// What the entry points make of format and encoding numbers, read back from
// the saved file: {format, other format, encoding, status, subtype, encoding}.
TEST(EngineApiArgumentsTest, FormatsAndEncodingsAreTranslated) {
    ScratchDir dir;
    const std::string path = dir.File("message.eml");
    struct BodyRow {
        std::int32_t format;
        const char* otherFormat;
        std::int32_t encoding;
        EmlStatus expected;
        const char* subtype;
        const char* transferEncoding;
    };
    // The other format is read for format 4 only, so "ignored" has no effect on format 2. Numbers
    // that name no format fall back to plain text. Encodings above 3 choose by the content, which
    // for this short ASCII text gives 7bit, but a negative one is refused, as is a subtype that is
    // not a valid token.
    const BodyRow bodies[] = {
        {1, nullptr, 0, EML_S_SUCCESS, "plain", "7bit"},
        {2, "ignored", 1, EML_S_SUCCESS, "html", "7bit"},
        {3, nullptr, 2, EML_S_SUCCESS, "enriched", "base64"},
        {4, "x-custom", 3, EML_S_SUCCESS, "x-custom", "quoted-printable"},
        {4, nullptr, 0, EML_S_SUCCESS, "plain", "7bit"},     // no other format: none
        {0, "x-custom", 0, EML_S_SUCCESS, "plain", "7bit"},  // not a format: none
        {9, nullptr, 4, EML_S_SUCCESS, "plain", "7bit"},     // above 3: automatic
        {1, nullptr, 99, EML_S_SUCCESS, "plain", "7bit"},
        {1, nullptr, -1, EML_S_INVALID_PARAMETER, "", ""},  // refused by the message
        {4, "not a token", 0, EML_S_INVALID_FORMAT, "", ""},
    };
    for (const BodyRow& row : bodies) {
        SCOPED_TRACE(::testing::Message()
                     << "format " << row.format << " encoding " << row.encoding);
        HandlePtr composed;
        ASSERT_EQ(EmlCreateMessage(composed.out()), EML_S_SUCCESS);
        EXPECT_EQ(EmlSetTextualBody(composed.get(), "Short text.\r\n", row.format, row.otherFormat,
                                    nullptr, row.encoding),
                  row.expected);
        // A refused body leaves nothing worth saving, and the file may still hold the result of an
        // earlier row.
        if (row.expected != EML_S_SUCCESS) continue;
        // All rows share one path, so overwriting must be on.
        ASSERT_EQ(EmlSaveMessage(composed.get(), path.c_str(), 1), EML_S_SUCCESS);
        HandlePtr loaded;
        ASSERT_EQ(EmlLoadMessage(loaded.out(), path.c_str()), EML_S_SUCCESS);
        // The subtype is read from the message itself, since a message with nothing but a textual
        // body carries that body's type at the top.
        EXPECT_EQ(TwoCall([&](char* b, std::int32_t* n) {
                      return EmlGetContentSubtype(loaded.get(), b, n);
                  }),
                  row.subtype);
        EXPECT_EQ(
            TwoCall([&](char* b, std::int32_t* n) { return EmlGetEncoding(loaded.get(), b, n); }),
            row.transferEncoding);
    }

    // Attachments: 3 stays quoted-printable, anything else is base64.
    const std::string file = dir.File("data.txt");
    eml::testing::WriteBytes(file, "Some text.\r\n");
    // The first row spells out the pair type, from which the compiler takes the type of the
    // others. The table also shows a difference from the body: -3 is accepted and becomes base64,
    // where a negative body encoding is refused.
    for (const auto& [encoding, expected] :
         {std::pair<std::int32_t, const char*>{3, "quoted-printable"},
          {2, "base64"},
          {0, "base64"},
          {1, "base64"},
          {4, "base64"},
          {-3, "base64"}}) {
        SCOPED_TRACE(::testing::Message() << "attachment encoding " << encoding);
        HandlePtr composed;
        ASSERT_EQ(EmlCreateMessage(composed.out()), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddAttachment(composed.get(), file.c_str(), encoding, nullptr, nullptr),
                  EML_S_SUCCESS);
        ASSERT_EQ(EmlSaveMessage(composed.get(), path.c_str(), 1), EML_S_SUCCESS);
        HandlePtr loaded;
        ASSERT_EQ(EmlLoadMessage(loaded.out(), path.c_str()), EML_S_SUCCESS);
        HandlePtr attachment;
        ASSERT_EQ(EmlGetAttachment(loaded.get(), 0, attachment.out()), EML_S_SUCCESS);
        EXPECT_EQ(TwoCall([&](char* b, std::int32_t* n) {
                      return EmlGetEncoding(attachment.get(), b, n);
                  }),
                  expected);
        // Whatever encoding was chosen, the content must come back unchanged, line end included.
        EXPECT_EQ(DecodedBody(attachment.get()), "Some text.\r\n");
    }

    // Entities: the format as for the body, the encoding passed unchanged
    // (4 and unknown values send the body as it is, with no encoding field
    // of their own).
    struct EntityRow {
        std::int32_t format;
        std::int32_t encoding;
        const char* contentType;
        const char* transferEncoding;
    };
    // Formats 1 to 3 give a text type, and numbers outside the known formats give application
    // instead of falling back to plain text. For encodings 4 and 42 no field is written, and the
    // getter then reports 7bit, the MIME default.
    const EntityRow entities[] = {
        {2, 2, "text", "base64"},      {3, 3, "text", "quoted-printable"},
        {0, 1, "application", "7bit"}, {7, 4, "application", "7bit"},
        {1, 42, "text", "7bit"},
    };
    for (const EntityRow& row : entities) {
        SCOPED_TRACE(::testing::Message()
                     << "entity format " << row.format << " encoding " << row.encoding);
        HandlePtr composed;
        ASSERT_EQ(EmlCreateMessage(composed.out()), EML_S_SUCCESS);
        const EmlEntityRecord first{"First.\r\n", row.format, nullptr, nullptr,
                                    row.encoding, nullptr,    nullptr};
        // Fixed for all rows. It makes the message carry two entities, so the one under test has
        // to be found by its index and keep its own type and encoding.
        const EmlEntityRecord second{"Second.\r\n", 1, nullptr, nullptr, 0, nullptr, nullptr};
        ASSERT_EQ(EmlAddMimeEntity(composed.get(), &first, 0), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddMimeEntity(composed.get(), &second, 0), EML_S_SUCCESS);
        std::int32_t count = 0;
        // Asked of the composed message before the save, so both entities are known to be in it
        // before the file is read back.
        ASSERT_EQ(EmlEntityCount(composed.get(), &count), EML_S_SUCCESS);
        EXPECT_EQ(count, 2);
        ASSERT_EQ(EmlSaveMessage(composed.get(), path.c_str(), 1), EML_S_SUCCESS);
        HandlePtr loaded;
        ASSERT_EQ(EmlLoadMessage(loaded.out(), path.c_str()), EML_S_SUCCESS);
        HandlePtr entity;
        // Entities keep the order in which they were added, so index 0 is the row's own.
        ASSERT_EQ(EmlGetEntity(loaded.get(), 0, entity.out()), EML_S_SUCCESS);
        EXPECT_EQ(TwoCall([&](char* b, std::int32_t* n) {
                      return EmlGetContentType(entity.get(), b, n);
                  }),
                  row.contentType);
        EXPECT_EQ(
            TwoCall([&](char* b, std::int32_t* n) { return EmlGetEncoding(entity.get(), b, n); }),
            row.transferEncoding);
        // Confirms both that the right entity was picked, as the other one says "Second.", and
        // that its body survived the encoding.
        EXPECT_EQ(DecodedBody(entity.get()), "First.\r\n");
    }
}

}  // namespace
