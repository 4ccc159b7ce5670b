// The entry points' own rules: the last SMTP response copied into a small
// buffer, mailbox arrays and their release, handle release, saving composed
// messages, the socket library's start and release, memory exhaustion in
// the entry points, and nothing left allocated once everything is released.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_api_test_util.h"
#include "engine/engine_handle.h"
#include "platform/host_name.h"
#include "platform/sockets.h"
#include "support/alloc_failure.h"
#include "transport/script_server.h"
#include "zepo_email.h"

#if defined(__SANITIZE_ADDRESS__)
#define EML_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EML_HAVE_LSAN 1
#endif
#endif
#ifdef EML_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using eml::testing::AllocFailureScope;
using eml::testing::EngineFixture;
using eml::testing::HandlePtr;
using eml::testing::ReadBytes;
using eml::testing::ScratchDir;
using eml::testing::TwoCall;
using namespace eml::testing;

std::string Subject(EmlHandle* message) {
    return TwoCall([&](char* b, std::int32_t* n) { return EmlGetSubject(message, b, n); });
}

std::string RawBody(EmlHandle* entity) {
    return TwoCall([&](char* b, std::int32_t* n) { return EmlGetRawBody(entity, b, n); });
}

std::string DecodedBody(EmlHandle* entity) {
    std::int32_t size = 0;
    if (EmlGetDecodedBody(entity, nullptr, &size) != EML_S_SUCCESS) return "<failed>";
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (EmlGetDecodedBody(entity, bytes.data(), &size) != EML_S_SUCCESS) return "<failed>";
    bytes.resize(static_cast<std::size_t>(size));
    return bytes;
}

// The bodies of every field of the given name, in order, read through the
// distinct-name queries.
std::vector<std::string> FieldBodies(EmlHandle* handle, const std::string& wanted) {
    std::vector<std::string> bodies;
    std::int32_t names = 0;
    EXPECT_EQ(EmlGetFieldNameCount(handle, &names), EML_S_SUCCESS);
    for (std::int32_t i = 0; i < names; ++i) {
        char name[128];
        std::int32_t nameSize = sizeof name;
        char body[256];
        std::int32_t bodySize = sizeof body;
        EXPECT_EQ(EmlGetField(handle, i, 0, name, &nameSize, body, &bodySize), EML_S_SUCCESS);
        if (wanted != name) continue;
        for (std::int32_t n = 0; n < 100; ++n) {
            nameSize = sizeof name;
            bodySize = sizeof body;
            EXPECT_EQ(EmlGetField(handle, i, n, name, &nameSize, body, &bodySize), EML_S_SUCCESS);
            if (bodySize == 0) break;
            bodies.push_back(body);
        }
    }
    return bodies;
}

// --- EmlSmtpGetLastResponse -------------------------------------------------

class EngineApiLastResponseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Listening());
        eml::platform::SetHostNameForTesting("client.test");
        ASSERT_EQ(EmlSmtpOpen(&client_, "127.0.0.1", server_.Port()), EML_S_SUCCESS);
        ASSERT_EQ(EmlSetTimeout(client_, 5), EML_S_SUCCESS);
    }
    void TearDown() override {
        if (client_ != nullptr) {
            EXPECT_EQ(EmlSmtpClose(&client_), EML_S_SUCCESS);
        }
        server_.Finish();
        eml::platform::SetHostNameForTesting("");
    }
    ScriptServer server_;
    EmlSmtpClient* client_ = nullptr;
};

TEST_F(EngineApiLastResponseTest, ShortBuffersGetTheBeginningOfTheResponse) {
    // Before any response: size 1 without a buffer, an empty text with one.
    std::int32_t size = 5;
    EXPECT_EQ(EmlSmtpGetLastResponse(client_, nullptr, &size), EML_S_SUCCESS);
    EXPECT_EQ(size, 1);
    char empty[4] = {'x', 'x', 'x', 'x'};
    size = sizeof empty;
    EXPECT_EQ(EmlSmtpGetLastResponse(client_, empty, &size), EML_S_SUCCESS);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(empty[0], '\0');

    const std::string reply = "250 2.0.0 Ok: nothing to do\r\n";
    server_.Play({Say("220 mx.test ready\r\n"), Hear(), Say("250 mx.test\r\n"), Hear(), Say(reply),
                  WaitForClose()});
    ASSERT_EQ(EmlSmtpConnect(client_), EML_S_SUCCESS);
    ASSERT_EQ(EmlSmtpSendCommand(client_, "NOOP"), EML_S_SUCCESS);

    const auto length = static_cast<std::int32_t>(reply.size());
    struct Row {
        bool withBuffer;
        std::int32_t size;
        EmlStatus expected;
        std::int32_t sizeAfter;  // when it succeeds
    };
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
        std::vector<char> buffer(256, 'x');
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
            EXPECT_EQ(std::string(buffer.data()), reply.substr(0, static_cast<std::size_t>(inOut)));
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
    EXPECT_EQ(EmlFreeMailboxes(&cleared, 3), EML_S_SUCCESS) << "a cleared pointer succeeds";

    // To: the plain mailbox first, then the members of the groups.
    struct Expected {
        const char* address;
        const char* displayName;  // null: none
    };
    const Expected to[] = {{"carl@example.org", nullptr},
                           {"ann@example.org", nullptr},
                           {"ben@example.org", "Ben"}};
    std::int32_t count = 0;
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
        if (to[i].displayName == nullptr) {
            EXPECT_EQ(record->displayName, nullptr);
        } else {
            EXPECT_STREQ(record->displayName, to[i].displayName);
        }
        EXPECT_EQ(EmlFreeMailboxes(&record, 1), EML_S_SUCCESS);
        EXPECT_EQ(record, nullptr);
    }
    EmlMailbox* untouched = nullptr;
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
        std::string name = TwoCall(
            [&](char* b, std::int32_t* n) { return EmlGetGroupName(message.get(), row.kind, row.index, b, n); },
            &status);
        EXPECT_EQ(status, row.expected);
        if (row.expected == EML_S_SUCCESS) {
            EXPECT_EQ(name, row.name);
        }
        EmlMailbox* members = nullptr;
        std::int32_t memberCount = -1;
        EXPECT_EQ(EmlGetGroupMembers(message.get(), row.kind, row.index, &members, &memberCount),
                  row.expected);
        if (row.expected != EML_S_SUCCESS) {
            EXPECT_EQ(members, nullptr);
            EXPECT_EQ(memberCount, -1);
            continue;
        }
        ASSERT_EQ(memberCount, static_cast<std::int32_t>(row.members.size()));
        for (std::int32_t i = 0; i < memberCount; ++i) EXPECT_EQ(members[i].address, row.members[i]);
        EXPECT_EQ(EmlFreeMailboxes(&members, memberCount), EML_S_SUCCESS);
        EXPECT_EQ(members, nullptr);
    }
    struct CountRow {
        std::int32_t kind;
        EmlStatus expected;
        std::int32_t count;
    };
    for (const CountRow& row : {CountRow{3, EML_S_SUCCESS, 1}, CountRow{4, EML_S_SUCCESS, 2},
                                CountRow{5, EML_S_SUCCESS, 0}, CountRow{6, EML_S_SUCCESS, 0},
                                CountRow{1, EML_S_INVALID_PARAMETER, -7},
                                CountRow{7, EML_S_INVALID_PARAMETER, -7}}) {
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
    ASSERT_EQ(EmlGetAttachment(message.get(), 1, &attachment), EML_S_SUCCESS);
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(attachment->kind, EML_KIND_ENTITY);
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
    EXPECT_EQ(EmlEntityCount(alternative, &children), EML_S_SUCCESS);
    EXPECT_EQ(children, 2);
    ASSERT_EQ(EmlGetEntity(alternative, 1, &html), EML_S_SUCCESS);
    ASSERT_EQ(EmlReleaseHandle(&alternative), EML_S_SUCCESS);
    EXPECT_EQ(RawBody(html), "<p>menu</p>") << "a child handle owns its own copy";
    ASSERT_EQ(EmlReleaseHandle(&html), EML_S_SUCCESS);

    // The message still answers as before.
    std::int32_t count = 0;
    EXPECT_EQ(EmlGetAttachmentCount(message.get(), &count), EML_S_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(EmlEntityCount(message.get(), &count), EML_S_SUCCESS);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(EmlGetAttachment(message.get(), 1, &attachment), EML_S_SUCCESS);
    EXPECT_EQ(DecodedBody(attachment), attachedBytes);
    EXPECT_EQ(RawBody(attachment), "AAECA/8=");
    ASSERT_EQ(EmlReleaseHandle(&attachment), EML_S_SUCCESS);
    EXPECT_EQ(Subject(message.get()), "Caf\xE9 menu");
}

TEST(EngineApiReleaseTest, PointersAndUnknownKinds) {
    EXPECT_EQ(EmlReleaseHandle(nullptr), EML_S_INVALID_PARAMETER);
    EmlHandle* none = nullptr;
    EXPECT_EQ(EmlReleaseHandle(&none), EML_S_INVALID_HANDLE);
    // An unknown kind frees the record and destroys nothing (the object here
    // lives on the stack, so destroying it would be caught).
    int object = 42;
    EmlHandle* unknown = eml::NewHandle(&object, 9);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(EmlReleaseHandle(&unknown), EML_S_SUCCESS);
    EXPECT_EQ(unknown, nullptr);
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
    ASSERT_EQ(EmlSetTextualBody(composed.get(), "Text.\r\n", 1, nullptr, nullptr, 0), EML_S_SUCCESS);

    struct Step {
        const char* file;  // null: no file name
        std::int32_t overwrite;
        EmlStatus expected;
        std::size_t fieldsInFile;
    };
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
        if (step.file == nullptr) continue;
        HandlePtr loaded;
        ASSERT_EQ(EmlLoadMessage(loaded.out(), path.c_str()), EML_S_SUCCESS);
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
    EXPECT_EQ(ReadBytes(dir.File("again.eml")), ReadBytes(dir.File("second.eml")));
    // An existing file is kept without the overwrite bit.
    EXPECT_EQ(EmlSaveMessage(loaded.get(), dir.File("first.eml").c_str(), 2), EML_S_FAILED);
    HandlePtr first;
    ASSERT_EQ(EmlLoadMessage(first.out(), dir.File("first.eml").c_str()), EML_S_SUCCESS);
    EXPECT_EQ(FieldBodies(first.get(), "X-Unsent").size(), 1u);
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
    const auto needed = static_cast<std::int32_t>(subject.size() + 1);
    const auto count = static_cast<std::int32_t>(bytes.size());

    struct Row {
        bool text;  // else bytes
        bool withBuffer;
        std::int32_t size;
        std::int32_t sizeAfter;
        bool copied;
    };
    const Row rows[] = {
        {true, false, 0, needed, false},
        {true, false, 500, needed, false},
        {true, true, -1, needed, false},
        {true, true, 0, needed, false},
        {true, true, needed - 1, needed, false},
        {true, true, needed, needed - 1, true},
        {true, true, 100, needed - 1, true},
        {false, false, 0, count, false},
        {false, true, count - 1, count, false},
        {false, true, count, count, true},
        {false, true, 100, count, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << (row.text ? "text" : "bytes") << " buffer "
                                          << row.withBuffer << " size " << row.size);
        std::vector<char> buffer(128, 'x');
        char* given = row.withBuffer ? buffer.data() : nullptr;
        std::int32_t size = row.size;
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
            EXPECT_EQ(buffer[static_cast<std::size_t>(count)], 'x');
        }
    }
    // An absent value is an empty text.
    std::int32_t size = 0;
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
    const BodyRow bodies[] = {
        {1, nullptr, 0, EML_S_SUCCESS, "plain", "7bit"},
        {2, "ignored", 1, EML_S_SUCCESS, "html", "7bit"},
        {3, nullptr, 2, EML_S_SUCCESS, "enriched", "base64"},
        {4, "x-custom", 3, EML_S_SUCCESS, "x-custom", "quoted-printable"},
        {4, nullptr, 0, EML_S_SUCCESS, "plain", "7bit"},    // no other format: none
        {0, "x-custom", 0, EML_S_SUCCESS, "plain", "7bit"},  // not a format: none
        {9, nullptr, 4, EML_S_SUCCESS, "plain", "7bit"},     // above 3: automatic
        {1, nullptr, 99, EML_S_SUCCESS, "plain", "7bit"},
        {1, nullptr, -1, EML_S_INVALID_PARAMETER, "", ""},  // refused by the message
        {4, "not a token", 0, EML_S_INVALID_FORMAT, "", ""},
    };
    for (const BodyRow& row : bodies) {
        SCOPED_TRACE(::testing::Message() << "format " << row.format << " encoding " << row.encoding);
        HandlePtr composed;
        ASSERT_EQ(EmlCreateMessage(composed.out()), EML_S_SUCCESS);
        EXPECT_EQ(EmlSetTextualBody(composed.get(), "Short text.\r\n", row.format, row.otherFormat,
                                    nullptr, row.encoding),
                  row.expected);
        if (row.expected != EML_S_SUCCESS) continue;
        ASSERT_EQ(EmlSaveMessage(composed.get(), path.c_str(), 1), EML_S_SUCCESS);
        HandlePtr loaded;
        ASSERT_EQ(EmlLoadMessage(loaded.out(), path.c_str()), EML_S_SUCCESS);
        EXPECT_EQ(TwoCall([&](char* b, std::int32_t* n) { return EmlGetContentSubtype(loaded.get(), b, n); }),
                  row.subtype);
        EXPECT_EQ(TwoCall([&](char* b, std::int32_t* n) { return EmlGetEncoding(loaded.get(), b, n); }),
                  row.transferEncoding);
    }

    // Attachments: 3 stays quoted-printable, anything else is base64.
    const std::string file = dir.File("data.txt");
    eml::testing::WriteBytes(file, "Some text.\r\n");
    for (const auto& [encoding, expected] : {std::pair<std::int32_t, const char*>{3, "quoted-printable"},
                                             {2, "base64"}, {0, "base64"}, {1, "base64"},
                                             {4, "base64"}, {-3, "base64"}}) {
        SCOPED_TRACE(::testing::Message() << "attachment encoding " << encoding);
        HandlePtr composed;
        ASSERT_EQ(EmlCreateMessage(composed.out()), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddAttachment(composed.get(), file.c_str(), encoding, nullptr, nullptr), EML_S_SUCCESS);
        ASSERT_EQ(EmlSaveMessage(composed.get(), path.c_str(), 1), EML_S_SUCCESS);
        HandlePtr loaded;
        ASSERT_EQ(EmlLoadMessage(loaded.out(), path.c_str()), EML_S_SUCCESS);
        HandlePtr attachment;
        ASSERT_EQ(EmlGetAttachment(loaded.get(), 0, attachment.out()), EML_S_SUCCESS);
        EXPECT_EQ(TwoCall([&](char* b, std::int32_t* n) { return EmlGetEncoding(attachment.get(), b, n); }),
                  expected);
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
    const EntityRow entities[] = {
        {2, 2, "text", "base64"},
        {3, 3, "text", "quoted-printable"},
        {0, 1, "application", "7bit"},
        {7, 4, "application", "7bit"},
        {1, 42, "text", "7bit"},
    };
    for (const EntityRow& row : entities) {
        SCOPED_TRACE(::testing::Message() << "entity format " << row.format << " encoding " << row.encoding);
        HandlePtr composed;
        ASSERT_EQ(EmlCreateMessage(composed.out()), EML_S_SUCCESS);
        const EmlEntityRecord first{"First.\r\n", row.format, nullptr, nullptr, row.encoding, nullptr, nullptr};
        const EmlEntityRecord second{"Second.\r\n", 1, nullptr, nullptr, 0, nullptr, nullptr};
        ASSERT_EQ(EmlAddMimeEntity(composed.get(), &first, 0), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddMimeEntity(composed.get(), &second, 0), EML_S_SUCCESS);
        std::int32_t count = 0;
        ASSERT_EQ(EmlEntityCount(composed.get(), &count), EML_S_SUCCESS);
        EXPECT_EQ(count, 2);
        ASSERT_EQ(EmlSaveMessage(composed.get(), path.c_str(), 1), EML_S_SUCCESS);
        HandlePtr loaded;
        ASSERT_EQ(EmlLoadMessage(loaded.out(), path.c_str()), EML_S_SUCCESS);
        HandlePtr entity;
        ASSERT_EQ(EmlGetEntity(loaded.get(), 0, entity.out()), EML_S_SUCCESS);
        EXPECT_EQ(TwoCall([&](char* b, std::int32_t* n) { return EmlGetContentType(entity.get(), b, n); }),
                  row.contentType);
        EXPECT_EQ(TwoCall([&](char* b, std::int32_t* n) { return EmlGetEncoding(entity.get(), b, n); }),
                  row.transferEncoding);
        EXPECT_EQ(DecodedBody(entity.get()), "First.\r\n");
    }
}

// --- Socket library -----------------------------------------------------------

class EngineApiSocketLibraryTest : public ::testing::Test {
protected:
    void TearDown() override { eml::platform::ResetSocketLibraryForTesting(); }
};

TEST_F(EngineApiSocketLibraryTest, FailedOpensLeaveTheStartCountWhereItWas) {
    using eml::platform::SocketLibraryStartCount;
    using eml::platform::SocketLibraryVersion;
    const int before = SocketLibraryStartCount();
    EXPECT_EQ(before, 0) << "no earlier open left a start behind";

    struct Row {
        const char* what;
        bool fail;
        SocketLibraryVersion version;
    };
    const Row rows[] = {
        {"cannot start", true, {1, 1}},
        {"offers 2.2", false, {2, 2}},
        {"offers 1.0", false, {1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        eml::platform::SetSocketLibraryStartForTesting(row.fail, row.version);
        EmlSmtpClient* smtp = nullptr;
        EXPECT_EQ(EmlSmtpOpen(&smtp, "127.0.0.1", 25), EML_S_SOCKET_INIT_FAILED);
        EXPECT_EQ(smtp, nullptr);
        EmlPop3Client* pop3 = nullptr;
        EXPECT_EQ(EmlPop3Open(&pop3, "127.0.0.1", 110), EML_S_SOCKET_INIT_FAILED);
        EXPECT_EQ(pop3, nullptr);
        EXPECT_EQ(SocketLibraryStartCount(), before);
    }
    eml::platform::ResetSocketLibraryForTesting();

    // Memory exhausted after the start: the start is released again. The
    // address is long enough to need an allocation of its own.
    const char* address = "a-mail-server-with-a-long-name.example.org";
    int failures = 0;
    for (std::size_t n = 1; n < 100; ++n) {
        EmlSmtpClient* smtp = nullptr;
        EmlPop3Client* pop3 = nullptr;
        EmlStatus smtpStatus = 0;
        EmlStatus pop3Status = 0;
        bool triggered = false;
        {
            AllocFailureScope scope(n);
            smtpStatus = EmlSmtpOpen(&smtp, address, 25);
            pop3Status = EmlPop3Open(&pop3, address, 110);
            triggered = scope.Triggered();
        }
        if (smtp != nullptr) {
            EXPECT_EQ(smtpStatus, EML_S_SUCCESS);
            EXPECT_EQ(EmlSmtpClose(&smtp), EML_S_SUCCESS);
        } else {
            EXPECT_EQ(smtpStatus, EML_S_NO_MEMORY) << n;
            ++failures;
        }
        if (pop3 != nullptr) {
            EXPECT_EQ(pop3Status, EML_S_SUCCESS);
            EXPECT_EQ(EmlPop3Close(&pop3), EML_S_SUCCESS);
        } else {
            EXPECT_EQ(pop3Status, EML_S_NO_MEMORY) << n;
        }
        EXPECT_EQ(SocketLibraryStartCount(), before) << n;
        if (!triggered) break;
    }
    EXPECT_GE(failures, 2) << "both the client and its address met exhaustion";

    // One start per open client, one release per close.
    EmlSmtpClient* smtp = nullptr;
    EmlPop3Client* pop3 = nullptr;
    ASSERT_EQ(EmlSmtpOpen(&smtp, "127.0.0.1", 0), EML_S_SUCCESS);
    ASSERT_EQ(EmlPop3Open(&pop3, "127.0.0.1", 0), EML_S_SUCCESS);
    EXPECT_EQ(SocketLibraryStartCount(), before + 2);
    EXPECT_EQ(EmlSmtpClose(&smtp), EML_S_SUCCESS);
    EXPECT_EQ(smtp, nullptr);
    EXPECT_EQ(SocketLibraryStartCount(), before + 1);
    EXPECT_EQ(EmlSmtpClose(&smtp), EML_S_INVALID_HANDLE) << "closing twice";
    EXPECT_EQ(EmlPop3Close(&pop3), EML_S_SUCCESS);
    EXPECT_EQ(SocketLibraryStartCount(), before);
}

// --- Memory exhaustion in the entry points -----------------------------------

// An entry point run with the n-th allocation failing, for every n until
// it runs through: it fails with -1 (-20 for an attachment file that cannot
// be read) and hands nothing out, or it succeeds. The call releases what it
// made itself, except the out handle.
struct ExhaustionRow {
    const char* name;
    std::function<EmlStatus(EmlHandle** out)> call;
};

void ExpectExhaustionReported(const ExhaustionRow& row) {
    SCOPED_TRACE(row.name);
    int failures = 0;
    for (std::size_t n = 1; n < 5000; ++n) {
        EmlHandle* out = nullptr;
        EmlStatus result = 0;
        bool triggered = false;
        {
            AllocFailureScope scope(n);
            result = row.call(&out);
            triggered = scope.Triggered();
        }
        if (result == EML_S_SUCCESS) {
            if (out != nullptr) {
                EXPECT_EQ(EmlReleaseHandle(&out), EML_S_SUCCESS);
            }
        } else {
            ++failures;
            if (result != EML_S_ATTACHMENT_FAILED) {
                EXPECT_EQ(result, EML_S_NO_MEMORY) << "failing allocation " << n;
            }
            EXPECT_EQ(out, nullptr) << "failing allocation " << n;
        }
        if (!triggered) {
            EXPECT_EQ(result, EML_S_SUCCESS);
            break;
        }
    }
    EXPECT_GT(failures, 0) << "the entry point allocates";
}

TEST(EngineApiMemoryTest, ExhaustionGivesMinusOneAndHandsNothingOut) {
    ScratchDir dir;
    const std::string fixture = EngineFixture("browse.eml");
    HandlePtr parsed;
    ASSERT_EQ(EmlLoadMessage(parsed.out(), fixture.c_str()), EML_S_SUCCESS);
    HandlePtr alternative;
    ASSERT_EQ(EmlGetEntity(parsed.get(), 0, alternative.out()), EML_S_SUCCESS);
    const std::string attachment = dir.File("menu.bin");
    eml::testing::WriteBytes(attachment, std::string(3000, 'z'));
    const std::string saved = dir.File("saved.eml");

    const ExhaustionRow rows[] = {
        {"EmlCreateMessage", [](EmlHandle** out) { return EmlCreateMessage(out); }},
        {"EmlLoadMessage", [&](EmlHandle** out) { return EmlLoadMessage(out, fixture.c_str()); }},
        {"EmlGetEntity of a message", [&](EmlHandle** out) { return EmlGetEntity(parsed.get(), 1, out); }},
        {"EmlGetAttachment", [&](EmlHandle** out) { return EmlGetAttachment(parsed.get(), 0, out); }},
        {"EmlGetEncapsulated", [&](EmlHandle** out) { return EmlGetEncapsulated(parsed.get(), 0, out); }},
        {"EmlGetSubject",
         [&](EmlHandle**) {
             char buffer[64];
             std::int32_t size = sizeof buffer;
             return EmlGetSubject(parsed.get(), buffer, &size);
         }},
        {"EmlEncodeHeaderText",
         [](EmlHandle**) {
             char buffer[512];
             std::int32_t size = sizeof buffer;
             return EmlEncodeHeaderText("A long subject that needs more than one encoded word "
                                        "\xE9\xE9\xE9 to be carried",
                                        "ISO-8859-1", 3, buffer, &size);
         }},
        {"EmlAddAttachment and EmlSaveMessage",
         [&](EmlHandle**) {
             EmlHandle* message = nullptr;
             EmlStatus result = EmlCreateMessage(&message);
             if (result != EML_S_SUCCESS) return result;
             result = EmlAddAttachment(message, attachment.c_str(), 2, nullptr, nullptr);
             if (result == EML_S_SUCCESS) {
                 result = EmlSaveMessage(message, saved.c_str(), 1);
             }
             // The release itself needs no memory.
             return EmlReleaseHandle(&message) == EML_S_SUCCESS ? result : EmlStatus{-999};
         }},
    };
    for (const ExhaustionRow& row : rows) ExpectExhaustionReported(row);
}

// The children of an entity are found through its "boundary" parameter;
// while the parameter parse drops values it cannot copy, exhaustion there
// reads as "no children" (count 0, index -14). Disabled until the parse
// reports it.
TEST(EngineApiMemoryTest, DISABLED_ExhaustionWhileSplittingAnEntityIsReported) {
    HandlePtr parsed;
    ASSERT_EQ(EmlLoadMessage(parsed.out(), EngineFixture("browse.eml").c_str()), EML_S_SUCCESS);
    HandlePtr alternative;
    ASSERT_EQ(EmlGetEntity(parsed.get(), 0, alternative.out()), EML_S_SUCCESS);
    const ExhaustionRow rows[] = {
        {"EmlGetEntity of an entity",
         [&](EmlHandle** out) { return EmlGetEntity(alternative.get(), 0, out); }},
        {"EmlEntityCount of an entity",
         [&](EmlHandle**) {
             std::int32_t count = -5;
             EmlStatus result = EmlEntityCount(alternative.get(), &count);
             // (No assertion in here: it would allocate while armed.)
             const std::int32_t expected = result == EML_S_SUCCESS ? 2 : -5;
             return count == expected ? result : EmlStatus{-999};
         }},
    };
    for (const ExhaustionRow& row : rows) ExpectExhaustionReported(row);
}

// --- Nothing left behind -----------------------------------------------------

// Walks every entity of a handle (children of children, bounded depth),
// asking each for everything it can say.
void Browse(EmlHandle* handle, int depth) {
    std::int32_t names = 0;
    EXPECT_EQ(EmlGetFieldNameCount(handle, &names), EML_S_SUCCESS);
    for (std::int32_t i = 0; i < names; ++i) {
        char name[128];
        std::int32_t nameSize = sizeof name;
        std::int32_t bodySize = 0;
        EXPECT_EQ(EmlGetField(handle, i, 0, name, &nameSize, nullptr, &bodySize), EML_S_SUCCESS);
    }
    TwoCall([&](char* b, std::int32_t* n) { return EmlGetContentType(handle, b, n); });
    TwoCall([&](char* b, std::int32_t* n) { return EmlGetContentParameter(handle, "charset", b, n); });
    TwoCall([&](char* b, std::int32_t* n) { return EmlGetDispositionParameter(handle, "filename", b, n); });
    if (handle->kind == EML_KIND_ENTITY) {
        RawBody(handle);
        DecodedBody(handle);
    }
    std::int32_t count = 0;
    ASSERT_EQ(EmlEntityCount(handle, &count), EML_S_SUCCESS);
    if (depth > 4) return;
    for (std::int32_t i = 0; i < count; ++i) {
        HandlePtr child;
        ASSERT_EQ(EmlGetEntity(handle, i, child.out()), EML_S_SUCCESS);
        Browse(child.get(), depth + 1);
    }
}

TEST(EngineApiLifetimeTest, ReleasingEverythingLeavesNothingAllocated) {
    ScratchDir dir;
    {
        // Compose every kind of part, save it, load it back, browse it all.
        const std::string attachment = dir.File("data.bin");
        eml::testing::WriteBytes(attachment, std::string("\x01\x02\x03", 3));
        HandlePtr source;
        ASSERT_EQ(EmlLoadMessage(source.out(), EngineFixture("browse.eml").c_str()), EML_S_SUCCESS);
        HandlePtr composed;
        ASSERT_EQ(EmlCreateMessage(composed.out()), EML_S_SUCCESS);
        EmlMailbox ann{const_cast<char*>("ann@example.org"), const_cast<char*>("Ann")};
        EmlMailbox ben{const_cast<char*>("ben@example.org"), nullptr};
        const EmlMailbox team[] = {ann, ben};
        ASSERT_EQ(EmlAddAuthor(composed.get(), &ann), EML_S_SUCCESS);
        ASSERT_EQ(EmlSetSender(composed.get(), &ben), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddReplyTo(composed.get(), &ben), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddReplyToGroup(composed.get(), "Helpers", team, 2, 1), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddRecipient(composed.get(), &ben, 1), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddRecipientsGroup(composed.get(), "Team", team, 2, 2, 1), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddHeader(composed.get(), "X-Extra", "value"), EML_S_SUCCESS);
        ASSERT_EQ(EmlSetSubject(composed.get(), "Everything"), EML_S_SUCCESS);
        const EmlEntityRecord entity{"Entity text.\r\n", 1, nullptr, "UTF-8", 3, nullptr, nullptr};
        ASSERT_EQ(EmlAddMimeEntity(composed.get(), &entity, 0), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddMimeEntityHeader(composed.get(), 0, "X-Part", "one"), EML_S_SUCCESS);
        ASSERT_EQ(EmlSaveMessage(composed.get(), dir.File("entities.eml").c_str(), 1), EML_S_SUCCESS);
        ASSERT_EQ(EmlSetTextualBody(composed.get(), "Body.\r\n", 2, nullptr, "UTF-8", 3), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddAttachment(composed.get(), attachment.c_str(), 2, nullptr, "Data"), EML_S_SUCCESS);
        ASSERT_EQ(EmlAddEncapsulatedMessage(composed.get(), source.get()), EML_S_SUCCESS);
        ASSERT_EQ(EmlSaveMessage(composed.get(), dir.File("mixed.eml").c_str(), 1), EML_S_SUCCESS);
        ASSERT_EQ(EmlClearMessageContents(composed.get(), 127), EML_S_SUCCESS);

        for (const char* name : {"entities.eml", "mixed.eml"}) {
            SCOPED_TRACE(name);
            HandlePtr loaded;
            ASSERT_EQ(EmlLoadMessage(loaded.out(), dir.File(name).c_str()), EML_S_SUCCESS);
            Browse(loaded.get(), 0);
            for (std::int32_t kind = 1; kind <= 6; ++kind) {
                std::int32_t count = 0;
                ASSERT_EQ(EmlGetMailboxCount(loaded.get(), kind, 1, &count), EML_S_SUCCESS);
                for (std::int32_t i = 0; i < count; ++i) {
                    EmlMailbox* record = nullptr;
                    ASSERT_EQ(EmlGetMailbox(loaded.get(), kind, 1, i, &record), EML_S_SUCCESS);
                    EXPECT_EQ(EmlFreeMailboxes(&record, 1), EML_S_SUCCESS);
                }
            }
            for (std::int32_t kind = 3; kind <= 6; ++kind) {
                std::int32_t groups = 0;
                ASSERT_EQ(EmlGetGroupCount(loaded.get(), kind, &groups), EML_S_SUCCESS);
                for (std::int32_t i = 0; i < groups; ++i) {
                    EmlMailbox* members = nullptr;
                    std::int32_t count = 0;
                    ASSERT_EQ(EmlGetGroupMembers(loaded.get(), kind, i, &members, &count), EML_S_SUCCESS);
                    EXPECT_EQ(EmlFreeMailboxes(&members, count), EML_S_SUCCESS);
                }
            }
            std::int32_t count = 0;
            ASSERT_EQ(EmlGetAttachmentCount(loaded.get(), &count), EML_S_SUCCESS);
            for (std::int32_t i = 0; i < count; ++i) {
                HandlePtr entityHandle;
                ASSERT_EQ(EmlGetAttachment(loaded.get(), i, entityHandle.out()), EML_S_SUCCESS);
                ASSERT_EQ(EmlSaveToFile(entityHandle.get(), dir.File("out.bin").c_str(), 1), EML_S_SUCCESS);
            }
            ASSERT_EQ(EmlGetEncapsulatedCount(loaded.get(), &count), EML_S_SUCCESS);
            for (std::int32_t i = 0; i < count; ++i) {
                HandlePtr inner;
                ASSERT_EQ(EmlGetEncapsulated(loaded.get(), i, inner.out()), EML_S_SUCCESS);
                Browse(inner.get(), 0);
            }
            TwoCall([&](char* b, std::int32_t* n) { return EmlGetTextualBody(loaded.get(), 2, nullptr, b, n); });
            TwoCall([&](char* b, std::int32_t* n) { return EmlGetDate(loaded.get(), 31, b, n); });
        }
        EmlSmtpClient* smtp = nullptr;
        ASSERT_EQ(EmlSmtpOpen(&smtp, "smtp.example.org", 25), EML_S_SUCCESS);
        ASSERT_EQ(EmlSmtpSetCredentials(smtp, "user", "password"), EML_S_SUCCESS);
        ASSERT_EQ(EmlSmtpClose(&smtp), EML_S_SUCCESS);
        EmlPop3Client* pop3 = nullptr;
        ASSERT_EQ(EmlPop3Open(&pop3, "pop3.example.org", 110), EML_S_SUCCESS);
        ASSERT_EQ(EmlPop3Close(&pop3), EML_S_SUCCESS);
    }
    // Only the sanitizer build can tell; the other builds run the walk.
#ifdef EML_HAVE_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "see the leak report above";
#endif
}

}  // namespace
