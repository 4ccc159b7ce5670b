// Whole conversations through the C interface only, against real servers
// on loopback: a message with groups, Bcc and an attachment is composed and
// sent to aiosmtpd; what the server stored is seeded into a Dovecot mail
// drop, retrieved whole and header-only, browsed, saved, loaded again and
// encapsulated. Skipped, with the reason, when a server cannot start.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_api_test_util.h"
#include "transport/real_servers.h"
#include "zepo_email.h"

namespace {

using namespace eml::testing;

// The value is compared once and the text of the call is printed on failure. This form returns
// from the enclosing function, so it fits only functions returning void, and a failure inside a
// helper ends the helper but not the test that called it.
#define ASSERT_OK(call) ASSERT_EQ((call), EML_S_SUCCESS) << #call
// The non-fatal form records the failure and goes on. It is used where later steps still make
// sense, and in helpers that return a value, where the fatal form would not compile.
#define EXPECT_OK(call) EXPECT_EQ((call), EML_S_SUCCESS) << #call

// What the progress callbacks saw.
struct Progress {
    void* client = nullptr;
    int calls = 0;
    std::uint32_t last = 0;
    std::uint32_t total = 0;
    bool grew = true;  // every report at least the one before
    // The number of reports to accept before refusing one; negative means the transfer is not
    // cancelled. With 0 the first report is refused, because calls is already 1 when the two are
    // compared.
    int cancelAfter = -1;
};

// Passed to the send call with the address of a Progress as userData, so that object has to
// outlive the call. Returning 1 lets the transfer go on and 0 cancels it.
int32_t OnSend(void* client, uint32_t sent, uint32_t total, intptr_t userData) {
    auto* progress = reinterpret_cast<Progress*>(userData);
    progress->client = client;
    // Compared before last is overwritten, since afterwards the test would always hold. Equal
    // reports are accepted; a single smaller one clears the flag for good.
    if (sent < progress->last) progress->grew = false;
    progress->last = sent;
    progress->total = total;
    ++progress->calls;
    return progress->cancelAfter >= 0 && progress->calls > progress->cancelAfter ? 0 : 1;
}

// The receiving callback is given no total, so Progress::total stays 0 here. It also ignores
// cancelAfter and lets each transfer continue.
int32_t OnReceive(void* client, uint32_t received, intptr_t userData) {
    auto* progress = reinterpret_cast<Progress*>(userData);
    progress->client = client;
    if (received < progress->last) progress->grew = false;
    progress->last = received;
    ++progress->calls;
    return 1;
}

struct Box {
    std::string address;
    std::string displayName;  // empty: none
    // Lets whole vectors be compared in one EXPECT_EQ, which checks order and count as well as
    // content. The stream operator below makes a mismatch readable in the failure output.
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << '"' << box.displayName << "\" <" << box.address << '>';
}

// Reads the count first and then fetches each mailbox by index. The kinds used here are 1 author,
// 2 sender, 3 reply-to, 4 To, 5 Cc and 6 Bcc. They differ from the numbers EmlAddRecipient takes,
// where To, Cc and Bcc are 1, 2 and 3. With the third argument 1, disclosed group members are
// listed too.
std::vector<Box> Mailboxes(EmlHandle* message, std::int32_t kind) {
    std::vector<Box> boxes;
    std::int32_t count = 0;
    EXPECT_OK(EmlGetMailboxCount(message, kind, 1, &count));
    for (std::int32_t i = 0; i < count; ++i) {
        EmlMailbox* record = nullptr;
        EXPECT_OK(EmlGetMailbox(message, kind, 1, i, &record));
        // The expectation above does not stop the function, so a failed fetch has to end the loop
        // before the record is dereferenced.
        if (record == nullptr) break;
        // A mailbox may lack a display name, and building a std::string from a null pointer is
        // undefined, so null becomes empty. The text is copied here because the record is released
        // on the next step.
        boxes.push_back({record->address ? record->address : "",
                         record->displayName ? record->displayName : ""});
        EXPECT_OK(EmlFreeMailboxes(&record, 1));
    }
    return boxes;
}

struct Group {
    std::string name;
    std::vector<std::string> members;
    // Member order counts in the comparison, so the tests also check that members come back in the
    // order they were added.
    bool operator==(const Group&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Group& group) {
    out << group.name << ':';
    for (const std::string& m : group.members) out << ' ' << m;
    return out << ';';
}

// Uses the same kind numbers as Mailboxes but reports the group structure: each name with the
// addresses of its disclosed members. Display names of members are dropped.
std::vector<Group> Groups(EmlHandle* message, std::int32_t kind) {
    std::vector<Group> groups;
    std::int32_t count = 0;
    EXPECT_OK(EmlGetGroupCount(message, kind, &count));
    for (std::int32_t i = 0; i < count; ++i) {
        Group group;
        group.name = TwoCall(
            [&](char* b, std::int32_t* n) { return EmlGetGroupName(message, kind, i, b, n); });
        EmlMailbox* members = nullptr;
        std::int32_t memberCount = 0;
        EXPECT_OK(EmlGetGroupMembers(message, kind, i, &members, &memberCount));
        for (std::int32_t m = 0; m < memberCount; ++m) group.members.push_back(members[m].address);
        // The members come as one array and are released with the count they came with. An
        // undisclosed group has a count of 0, so this call also has to succeed when there is
        // nothing to release.
        EXPECT_OK(EmlFreeMailboxes(&members, memberCount));
        groups.push_back(group);
    }
    return groups;
}

// Every field as "Name: body", the occurrences of each distinct name
// together, in order of first appearance.
std::vector<std::string> Fields(EmlHandle* handle) {
    std::vector<std::string> fields;
    std::int32_t names = 0;
    EXPECT_OK(EmlGetFieldNameCount(handle, &names));
    for (std::int32_t i = 0; i < names; ++i) {
        // The inner index walks the occurrences of one name, as with several Received fields. The
        // bound of 50 keeps a call that does not signal the end from looping forever.
        for (std::int32_t n = 0; n < 50; ++n) {
            std::int32_t nameSize = 0;
            std::int32_t bodySize = 0;
            // With null buffers the call only reports the sizes needed, which are then used to
            // allocate for the second call.
            EXPECT_OK(EmlGetField(handle, i, n, nullptr, &nameSize, nullptr, &bodySize));
            // A size of at most 1 means there is no body text, which is how the end of the
            // occurrences shows while the call still succeeds. It leaves only the inner loop, and
            // the next name follows.
            if (bodySize <= 1) break;
            std::string name(static_cast<std::size_t>(nameSize), '\0');
            std::string body(static_cast<std::size_t>(bodySize), '\0');
            EXPECT_OK(EmlGetField(handle, i, n, name.data(), &nameSize, body.data(), &bodySize));
            // The second call rewrites both sizes to the text length. Cutting the strings to them
            // removes the spare room for the terminator, which would otherwise sit between the
            // name and the colon.
            name.resize(static_cast<std::size_t>(nameSize));
            body.resize(static_cast<std::size_t>(bodySize));
            fields.push_back(name + ": " + body);
        }
    }
    return fields;
}

bool HasField(const std::vector<std::string>& fields, const std::string& prefix) {
    // Searching backwards from position 0 can only match at the very start, so this is a
    // case-sensitive prefix test. "Bcc" matches any field whose name begins that way, but not the
    // same text inside a body.
    return std::any_of(fields.begin(), fields.end(),
                       [&](const std::string& f) { return f.rfind(prefix, 0) == 0; });
}

// The argument is a whole API call that names its buffer b and its size n; these are the lambda's
// parameters, so the call site must use exactly those names. Commas inside the call's own
// parentheses do not split the macro argument.
#define TEXT_OF(call_with_b_n) TwoCall([&](char* b, std::int32_t* n) { return call_with_b_n; })

// UTF-8 text with one non-ASCII character, two bytes long, so quoted-printable has something to
// escape: it must appear as Caf=C3=A9 in the raw body. The CRLF line ends have to survive the
// round trip unchanged.
const char* const kBody = "Hello all,\r\n\r\nthe data is attached. Caf\xC3\xA9 at noon.\r\n";

class EngineApiServersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The space in the name means the filename parameter must be quoted or encoded to come
        // back whole.
        attachmentPath_ = dir_.File("data blob.bin");
        // Forty runs of all 256 byte values give 10240 bytes, including NUL, CR and LF, so any
        // text conversion or early stop at a zero byte changes the result.
        for (int round = 0; round < 40; ++round) {
            for (int byte = 0; byte < 256; ++byte) attachment_.push_back(static_cast<char>(byte));
        }
        WriteBytes(attachmentPath_, attachment_);
    }

    // The message: author, sender, reply-to mailbox and group, To, Cc and
    // Bcc recipients, a disclosed To group, an undisclosed Cc group, a Bcc
    // group, an encoded subject, an extra field, a quoted-printable body
    // and a binary attachment.
    void Compose(EmlHandle* message) {
        // The record has non-const char pointers, hence the casts. The literals are read-only, so
        // the calls may only read through them. A null display name means none.
        EmlMailbox ann{const_cast<char*>("ann@a.example"), const_cast<char*>("Ann Author")};
        EmlMailbox office{const_cast<char*>("office@a.example"), const_cast<char*>("Office")};
        EmlMailbox replies{const_cast<char*>("replies@a.example"), nullptr};
        EmlMailbox bob{const_cast<char*>("bob@b.example"), const_cast<char*>("Bob")};
        EmlMailbox cat{const_cast<char*>("cat@b.example"), nullptr};
        EmlMailbox dan{const_cast<char*>("dan@b.example"), nullptr};
        const EmlMailbox helpers[] = {{const_cast<char*>("help@h.example"), nullptr}};
        const EmlMailbox team[] = {{const_cast<char*>("eve@c.example"), const_cast<char*>("Eve")},
                                   {const_cast<char*>("fay@c.example"), nullptr}};
        const EmlMailbox friends[] = {{const_cast<char*>("hal@e.example"), nullptr}};
        const EmlMailbox hidden[] = {{const_cast<char*>("gil@d.example"), nullptr}};
        ASSERT_OK(EmlAddAuthor(message, &ann));
        ASSERT_OK(EmlSetSender(message, &office));
        ASSERT_OK(EmlAddReplyTo(message, &replies));
        // The last two arguments are the number of members and whether they are disclosed.
        ASSERT_OK(EmlAddReplyToGroup(message, "Helpers", helpers, 1, 1));
        ASSERT_OK(EmlAddRecipient(message, &bob, 1));
        ASSERT_OK(EmlAddRecipient(message, &cat, 2));
        ASSERT_OK(EmlAddRecipient(message, &dan, 3));
        // After the member count come the recipient kind and the disclosed flag. Team is a
        // disclosed To group, Friends an undisclosed Cc group, and Hidden a Bcc group whose flag
        // is 1 although Bcc must not be written at all.
        ASSERT_OK(EmlAddRecipientsGroup(message, "Team", team, 2, 1, 1));
        ASSERT_OK(EmlAddRecipientsGroup(message, "Friends", friends, 1, 2, 0));
        ASSERT_OK(EmlAddRecipientsGroup(message, "Hidden", hidden, 1, 3, 1));

        // The input is one ISO-8859-1 byte for the accented letter, not UTF-8. In the result E9
        // becomes =E9 and the space becomes =20, since an encoded word may not contain a bare
        // space.
        const std::string subject =
            TEXT_OF(EmlEncodeHeaderText("Caf\xE9 menu", "ISO-8859-1", 3, b, n));
        ASSERT_EQ(subject, "=?ISO-8859-1?Q?Caf=E9=20menu?=");
        ASSERT_OK(EmlSetSubject(message, subject.c_str()));
        ASSERT_OK(EmlAddHeader(message, "X-Custom", "custom value"));
        ASSERT_OK(EmlSetTextualBody(message, kBody, 1, nullptr, "UTF-8", 3));
        ASSERT_OK(EmlAddAttachment(message, attachmentPath_.c_str(), 2, nullptr, "Binary data"));
    }

    // Everything the parsed message says, checked against what was composed.
    void ExpectComposedContent(EmlHandle* message, bool headerOnly) {
        // The plain getter returns the bytes in the subject's own charset, so the accented letter
        // is the single byte E9 rather than the UTF-8 pair.
        EXPECT_EQ(TEXT_OF(EmlGetSubject(message, b, n)), "Caf\xE9 menu");
        EXPECT_EQ(Mailboxes(message, 1), (std::vector<Box>{{"ann@a.example", "Ann Author"}}));
        EXPECT_EQ(Mailboxes(message, 2), (std::vector<Box>{{"office@a.example", "Office"}}));
        EXPECT_EQ(Mailboxes(message, 3),
                  (std::vector<Box>{{"replies@a.example", ""}, {"help@h.example", ""}}));
        EXPECT_EQ(Mailboxes(message, 4),
                  (std::vector<Box>{
                      {"bob@b.example", "Bob"}, {"eve@c.example", "Eve"}, {"fay@c.example", ""}}));
        EXPECT_EQ(Mailboxes(message, 5), (std::vector<Box>{{"cat@b.example", ""}}));
        EXPECT_TRUE(Mailboxes(message, 6).empty()) << "Bcc never appears";
        EXPECT_EQ(Groups(message, 3), (std::vector<Group>{{"Helpers", {"help@h.example"}}}));
        EXPECT_EQ(Groups(message, 4),
                  (std::vector<Group>{{"Team", {"eve@c.example", "fay@c.example"}}}));
        EXPECT_EQ(Groups(message, 5), (std::vector<Group>{{"Friends", {}}})) << "undisclosed";
        EXPECT_TRUE(Groups(message, 6).empty());

        const std::vector<std::string> fields = Fields(message);
        EXPECT_TRUE(HasField(fields, "X-Custom: custom value"));
        EXPECT_TRUE(HasField(fields, "Message-ID: <"));
        EXPECT_TRUE(HasField(fields, "Content-Type: multipart/mixed"));
        EXPECT_FALSE(HasField(fields, "Bcc"));
        EXPECT_EQ(TEXT_OF(EmlGetContentType(message, b, n)), "multipart");
        EXPECT_EQ(TEXT_OF(EmlGetContentSubtype(message, b, n)), "mixed");
        EXPECT_FALSE(TEXT_OF(EmlGetContentParameter(message, "boundary", b, n)).empty());
        // The date as sent, re-rendered: a day name, a comma, the year.
        const std::string date = TEXT_OF(EmlGetDate(message, 0, b, n));
        EXPECT_NE(date.find(", "), std::string::npos) << date;
        // A header-only message has no parts to inspect, so the body, entity and attachment checks
        // would fail on it.
        if (headerOnly) return;

        EXPECT_EQ(TEXT_OF(EmlGetTextualBody(message, 1, nullptr, b, n)), kBody);
        EXPECT_EQ(TEXT_OF(EmlGetTextualBodyFormat(message, 1, nullptr, b, n)), "plain");
        EXPECT_EQ(TEXT_OF(EmlGetTextualBodyCharSet(message, 1, nullptr, b, n)), "UTF-8");

        // Entities: the text part, then the attachment.
        std::int32_t count = 0;
        ASSERT_OK(EmlEntityCount(message, &count));
        ASSERT_EQ(count, 2);
        HandlePtr text;
        ASSERT_OK(EmlGetEntity(message, 0, text.out()));
        EXPECT_EQ(TEXT_OF(EmlGetContentType(text.get(), b, n)), "text");
        EXPECT_EQ(TEXT_OF(EmlGetContentParameter(text.get(), "charset", b, n)), "UTF-8");
        EXPECT_EQ(TEXT_OF(EmlGetEncoding(text.get(), b, n)), "quoted-printable");
        // The raw body is the encoded form as transmitted, while DecodedBody undoes the encoding.
        // Checking both shows that the text really was encoded and that it decodes to the
        // original.
        EXPECT_NE(TEXT_OF(EmlGetRawBody(text.get(), b, n)).find("Caf=C3=A9"), std::string::npos);
        EXPECT_EQ(DecodedBody(text.get()), kBody);

        ASSERT_OK(EmlGetAttachmentCount(message, &count));
        ASSERT_EQ(count, 1);
        HandlePtr attachment;
        ASSERT_OK(EmlGetAttachment(message, 0, attachment.out()));
        EXPECT_EQ(TEXT_OF(EmlGetContentType(attachment.get(), b, n)), "application");
        EXPECT_EQ(TEXT_OF(EmlGetContentSubtype(attachment.get(), b, n)), "octet-stream");
        EXPECT_EQ(TEXT_OF(EmlGetEncoding(attachment.get(), b, n)), "base64");
        EXPECT_EQ(TEXT_OF(EmlGetDispositionType(attachment.get(), b, n)), "attachment");
        EXPECT_EQ(TEXT_OF(EmlGetDispositionParameter(attachment.get(), "filename", b, n)),
                  "data blob.bin");
        EXPECT_EQ(TEXT_OF(EmlGetDescription(attachment.get(), b, n)), "Binary data");
        EXPECT_EQ(TEXT_OF(EmlGetContentId(attachment.get(), b, n)), "");
        // Compared inside EXPECT_TRUE so that a mismatch prints the short note instead of two
        // 10240-byte binary strings.
        EXPECT_TRUE(DecodedBody(attachment.get()) == attachment_) << "attachment bytes differ";
        // This check runs several times in one test and saving refuses an existing file, so each
        // run needs a new name. In the round-trip test the retrieved, loaded and encapsulated
        // messages use saved 1, 2 and 3; the header-only run returns earlier.
        const std::string saved = dir_.File("saved " + std::to_string(++saves_) + ".bin");
        ASSERT_OK(EmlSaveToFile(attachment.get(), saved.c_str(), 0));
        EXPECT_TRUE(ReadBytes(saved) == attachment_);
        EXPECT_EQ(EmlSaveToFile(attachment.get(), saved.c_str(), 0), EML_S_FAILED) << "exists";
        // The attachment is a leaf with no entities inside, and asking for their count still
        // succeeds with 0.
        ASSERT_OK(EmlEntityCount(attachment.get(), &count));
        EXPECT_EQ(count, 0);
    }

    // GoogleTest builds a new fixture for each test, so the directory, the attachment and the save
    // counter are not shared between tests.
    ScratchDir dir_;
    std::string attachmentPath_;
    std::string attachment_;
    int saves_ = 0;
};

TEST_F(EngineApiServersTest, ComposeSendRetrieveBrowseSaveAndLoad) {
    SmtpTestServer smtpServer;
    if (!smtpServer.Start()) GTEST_SKIP() << "SMTP test server unavailable: " << smtpServer.Why();

    HandlePtr composed;
    ASSERT_OK(EmlCreateMessage(composed.out()));
    Compose(composed.get());
    // A fatal failure inside Compose returns only from Compose, so it has to be checked here
    // before a half-built message is sent.
    if (HasFatalFailure()) return;

    // Send, with AUTH LOGIN and progress reports.
    EmlSmtpClient* smtp = nullptr;
    ASSERT_OK(EmlSmtpOpen(&smtp, "127.0.0.1", smtpServer.Port()));
    EXPECT_OK(EmlSetTimeout(smtp, 30));
    ASSERT_OK(EmlSmtpConnect(smtp));
    EXPECT_EQ(EmlSmtpSendCommand(smtp, "NOOP"), EML_S_SUCCESS);
    char response[128] = {};
    // The size goes in as the buffer's capacity and comes back as the response length, which is
    // why the string is built from it.
    std::int32_t responseSize = sizeof response;
    EXPECT_OK(EmlSmtpGetLastResponse(smtp, response, &responseSize));
    EXPECT_EQ(std::string(response, static_cast<std::size_t>(responseSize)).substr(0, 4), "250 ");
    ASSERT_OK(EmlSmtpSetCredentials(smtp, SmtpTestServer::kUser, SmtpTestServer::kPassword));
    ASSERT_OK(EmlSmtpLogin(smtp));
    Progress sent;
    ASSERT_OK(EmlSmtpSendMessage(smtp, composed.get(), OnSend, reinterpret_cast<intptr_t>(&sent)));
    EXPECT_GT(sent.calls, 0);
    EXPECT_EQ(sent.client, static_cast<void*>(smtp)) << "the callback gets the host's client";
    EXPECT_TRUE(sent.grew);
    EXPECT_EQ(sent.last, sent.total);
    // Base64 turns 10240 bytes into at least 13656 characters, so a total at or below the raw size
    // would mean the attachment was not counted.
    EXPECT_GT(sent.total, attachment_.size());
    EXPECT_OK(EmlDisconnect(smtp));
    ASSERT_OK(EmlSmtpClose(&smtp));
    EXPECT_EQ(smtp, nullptr);

    std::string stored;
    std::vector<std::string> envelope;
    ASSERT_TRUE(smtpServer.Message(1, stored, envelope));
    // The first entry is the envelope sender, which is the author even though a separate Sender
    // was set. The recipients follow in the order Compose added them. Bcc and undisclosed members
    // must be here to get the message, although the checks below require them to be absent from
    // its text.
    const std::vector<std::string> expectedEnvelope = {
        "ann@a.example", "bob@b.example", "cat@b.example", "dan@b.example",
        "eve@c.example", "fay@c.example", "hal@e.example", "gil@d.example"};
    EXPECT_EQ(envelope, expectedEnvelope);
    EXPECT_EQ(stored.find("dan@b.example"), std::string::npos) << "Bcc stays hidden";
    EXPECT_EQ(stored.find("gil@d.example"), std::string::npos) << "Bcc group stays hidden";
    EXPECT_EQ(stored.find("hal@e.example"), std::string::npos) << "undisclosed members";
    EXPECT_NE(stored.find("\"Friends\":;"), std::string::npos) << stored.substr(0, 800);

    // Retrieve it from a mail drop seeded with what the server stored.
    Pop3TestServer popServer;
    if (!popServer.Start({stored}))
        GTEST_SKIP() << "POP3 test server unavailable: " << popServer.Why();
    EmlPop3Client* pop3 = nullptr;
    ASSERT_OK(EmlPop3Open(&pop3, "127.0.0.1", popServer.Port()));
    EXPECT_OK(EmlSetTimeout(pop3, 30));
    ASSERT_OK(EmlPop3Connect(pop3));
    ASSERT_OK(EmlPop3Login(pop3, Pop3TestServer::kUser, Pop3TestServer::kPassword));
    std::int32_t count = 0;
    std::int32_t total = 0;
    ASSERT_OK(EmlPop3Stat(pop3, &count, &total));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(total, static_cast<std::int32_t>(stored.size()));
    std::int32_t size = 0;
    ASSERT_OK(EmlPop3ListSize(pop3, 1, &size));
    EXPECT_EQ(size, total);
    // The message number goes in through the record and the identifier comes back in the same
    // record.
    EmlUniqueIdRecord uid{1, {}};
    ASSERT_OK(EmlPop3UniqueId(pop3, &uid));
    EXPECT_EQ(std::string(uid.uniqueId).size(), 16u);

    HandlePtr whole;
    Progress received;
    // The two numbers are the message number and the header-only flag, which the second retrieval
    // below sets to 1. That one also passes no callback.
    ASSERT_OK(
        EmlPop3Retrieve(pop3, whole.out(), 1, 0, OnReceive, reinterpret_cast<intptr_t>(&received)));
    EXPECT_EQ(whole.get()->kind, EML_KIND_PARSED);
    EXPECT_GT(received.calls, 0);
    EXPECT_EQ(received.client, static_cast<void*>(pop3));
    EXPECT_TRUE(received.grew);
    // At least, not exactly: POP3 framing such as doubled leading dots and the closing dot line
    // can add to the bytes received.
    EXPECT_GE(received.last, stored.size());
    {
        SCOPED_TRACE("retrieved whole");
        ExpectComposedContent(whole.get(), false);
    }
    HandlePtr header;
    ASSERT_OK(EmlPop3Retrieve(pop3, header.out(), 1, 1, nullptr, 0));
    {
        SCOPED_TRACE("retrieved header only");
        ExpectComposedContent(header.get(), true);
        EXPECT_EQ(Fields(header.get()), Fields(whole.get()));
        EXPECT_EQ(TEXT_OF(EmlGetTextualBody(header.get(), 1, nullptr, b, n)), "");
    }

    // Refusals come back as the client's status; the out handle stays empty.
    EmlHandle* missing = nullptr;
    // The drop holds one message, so the server refuses number 7. Number 0 further down gets a
    // different status, an invalid parameter, as POP3 numbering starts at 1.
    EXPECT_EQ(EmlPop3Retrieve(pop3, &missing, 7, 0, nullptr, 0), EML_S_UNEXPECTED_RESPONSE);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(EmlPop3ListSize(pop3, 7, &size), EML_S_UNEXPECTED_RESPONSE);
    EXPECT_EQ(EmlPop3MarkForDelete(pop3, 0), EML_S_INVALID_PARAMETER);

    // Deleting is kept only at QUIT, and RSET undoes it.
    ASSERT_OK(EmlPop3MarkForDelete(pop3, 1));
    ASSERT_OK(EmlPop3UnMarkAll(pop3));
    ASSERT_OK(EmlPop3Noop(pop3));
    // Marked a second time because the reset above cleared the first mark; without this the
    // message would still be stored after the disconnect.
    ASSERT_OK(EmlPop3MarkForDelete(pop3, 1));
    ASSERT_OK(EmlDisconnect(pop3));
    EXPECT_EQ(popServer.StoredCount(), 0);
    ASSERT_OK(EmlPop3Close(&pop3));

    // Saved and loaded again, the parsed message says the same.
    const std::string savedPath = dir_.File("retrieved.eml");
    // The client is already closed here, so a retrieved message has to stay usable without the
    // connection it came from.
    ASSERT_OK(EmlSaveMessage(whole.get(), savedPath.c_str(), 0));
    HandlePtr loaded;
    ASSERT_OK(EmlLoadMessage(loaded.out(), savedPath.c_str()));
    {
        SCOPED_TRACE("saved and loaded");
        ExpectComposedContent(loaded.get(), false);
        EXPECT_EQ(Fields(loaded.get()), Fields(whole.get()));
    }

    // Encapsulated in a new message, saved and loaded, it is found again.
    HandlePtr forward;
    ASSERT_OK(EmlCreateMessage(forward.out()));
    EmlMailbox me{const_cast<char*>("me@f.example"), nullptr};
    ASSERT_OK(EmlAddAuthor(forward.get(), &me));
    ASSERT_OK(EmlAddRecipient(forward.get(), &me, 1));
    ASSERT_OK(EmlSetTextualBody(forward.get(), "Forwarded.\r\n", 1, nullptr, nullptr, 0));
    // The inner message is one that was parsed, not composed, so its existing content has to pass
    // through a further save and load before the last check.
    ASSERT_OK(EmlAddEncapsulatedMessage(forward.get(), whole.get()));
    const std::string forwardPath = dir_.File("forward.eml");
    ASSERT_OK(EmlSaveMessage(forward.get(), forwardPath.c_str(), 0));
    HandlePtr forwarded;
    ASSERT_OK(EmlLoadMessage(forwarded.out(), forwardPath.c_str()));
    ASSERT_OK(EmlGetEncapsulatedCount(forwarded.get(), &count));
    ASSERT_EQ(count, 1);
    HandlePtr inner;
    ASSERT_OK(EmlGetEncapsulated(forwarded.get(), 0, inner.out()));
    {
        SCOPED_TRACE("encapsulated");
        ExpectComposedContent(inner.get(), false);
    }
}

TEST_F(EngineApiServersTest, RefusedLoginAndCancelledSend) {
    SmtpTestServer smtpServer;
    if (!smtpServer.Start()) GTEST_SKIP() << "SMTP test server unavailable: " << smtpServer.Why();
    HandlePtr composed;
    ASSERT_OK(EmlCreateMessage(composed.out()));
    Compose(composed.get());
    if (HasFatalFailure()) return;

    EmlSmtpClient* smtp = nullptr;
    ASSERT_OK(EmlSmtpOpen(&smtp, "127.0.0.1", smtpServer.Port()));
    EXPECT_OK(EmlSetTimeout(smtp, 30));
    ASSERT_OK(EmlSmtpConnect(smtp));
    ASSERT_OK(EmlSmtpSetCredentials(smtp, SmtpTestServer::kUser, "wrong password"));
    // The refusal must leave the connection open, since the send below is made on the same client
    // and gets as far as its first progress report.
    EXPECT_EQ(EmlSmtpLogin(smtp), EML_S_AUTH_FAILED);
    // A callback that cancels at its first report closes the connection.
    Progress cancelling;
    cancelling.cancelAfter = 0;
    EXPECT_EQ(
        EmlSmtpSendMessage(smtp, composed.get(), OnSend, reinterpret_cast<intptr_t>(&cancelling)),
        EML_S_CANCELLED);
    // Exactly one report: the client must not call back again after being told to cancel.
    EXPECT_EQ(cancelling.calls, 1);
    EXPECT_EQ(EmlSmtpSendCommand(smtp, "NOOP"), EML_S_FAILED) << "not connected any more";
    // Closing must succeed even though the connection is already gone.
    ASSERT_OK(EmlSmtpClose(&smtp));
    std::string stored;
    std::vector<std::string> envelope;
    EXPECT_FALSE(smtpServer.Message(1, stored, envelope)) << "nothing was delivered";

    Pop3TestServer popServer;
    if (!popServer.Start({})) GTEST_SKIP() << "POP3 test server unavailable: " << popServer.Why();
    EmlPop3Client* pop3 = nullptr;
    ASSERT_OK(EmlPop3Open(&pop3, "127.0.0.1", popServer.Port()));
    EXPECT_OK(EmlSetTimeout(pop3, 30));
    ASSERT_OK(EmlPop3Connect(pop3));
    EXPECT_EQ(EmlPop3Login(pop3, Pop3TestServer::kUser, "wrong password"), EML_S_AUTH_FAILED);
    // Starts at -1 so that an untouched value can be told from a real count of 0. The failed call
    // must leave it alone, and the later successful one must set it to 0. The size may be left out
    // by passing null.
    std::int32_t count = -1;
    EXPECT_EQ(EmlPop3Stat(pop3, &count, nullptr), EML_S_FAILED) << "not logged in";
    EXPECT_EQ(count, -1);
    // A second login on the same connection, so a refused password must not end the session.
    ASSERT_OK(EmlPop3Login(pop3, Pop3TestServer::kUser, Pop3TestServer::kPassword));
    ASSERT_OK(EmlPop3Stat(pop3, &count, nullptr));
    EXPECT_EQ(count, 0);
    EXPECT_OK(EmlDisconnect(pop3));
    ASSERT_OK(EmlPop3Close(&pop3));
}

}  // namespace

namespace {

// A retrieved message keeps the bytes the server sent (its framing removed)
// for hosts that store them; rendering it gives what saving writes.
TEST(EngineApiRetrievedBytes, OriginalIsTheTextAsReceived) {
    // The body literal is split after DF because the following e is a hex digit and would be read
    // as part of the escape. The header and body use different charsets, and the line starting
    // with a dot is doubled in transit, so the extra dot must be removed again.
    const std::string text =
        "From: =?ISO-8859-1?Q?J=FCrgen?= <j@example.org>\r\n"
        "Subject: =?KOI8-R?B?8NLJ18XU?=\r\n"
        "Content-Type: text/plain; charset=ISO-8859-1\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\n"
        "Gr\xFC\xDF"
        "e\r\n.a line that is dot-stuffed on the wire\r\n";
    Pop3TestServer server;
    if (!server.Start({text})) GTEST_SKIP() << "POP3 test server unavailable: " << server.Why();
    EmlPop3Client* pop3 = nullptr;
    ASSERT_OK(EmlPop3Open(&pop3, "127.0.0.1", server.Port()));
    EXPECT_OK(EmlSetTimeout(pop3, 30));
    ASSERT_OK(EmlPop3Connect(pop3));
    ASSERT_OK(EmlPop3Login(pop3, Pop3TestServer::kUser, Pop3TestServer::kPassword));
    HandlePtr retrieved;
    ASSERT_OK(EmlPop3Retrieve(pop3, retrieved.out(), 1, 0, nullptr, 0));
    EXPECT_OK(EmlDisconnect(pop3));
    ASSERT_OK(EmlPop3Close(&pop3));

    std::int32_t size = 0;
    // Size first, then the bytes. The string is not trimmed after the second call, so the
    // comparison also requires the size to count the message bytes alone, without a terminator.
    ASSERT_OK(EmlGetOriginalMessage(retrieved.get(), nullptr, &size));
    std::string original(static_cast<std::size_t>(size), '\0');
    ASSERT_OK(EmlGetOriginalMessage(retrieved.get(), original.data(), &size));
    EXPECT_EQ(original, text);

    ScratchDir dir;
    const std::string saved = dir.File("retrieved.eml");
    ASSERT_OK(EmlSaveMessage(retrieved.get(), saved.c_str(), 0));
    EXPECT_EQ(
        TwoCall([&](char* b, std::int32_t* n) { return EmlRenderMessage(retrieved.get(), b, n); }),
        ReadBytes(saved));
    // Unlike the plain getters, these convert to UTF-8: the subject from KOI8-R and the body from
    // ISO-8859-1, where the bytes FC and DF become two bytes each.
    EXPECT_EQ(
        TwoCall([&](char* b, std::int32_t* n) { return EmlGetSubjectUtf8(retrieved.get(), b, n); }),
        "Привет");
    EXPECT_EQ(TwoCall([&](char* b, std::int32_t* n) {
                  return EmlGetTextualBodyUtf8(retrieved.get(), 1, nullptr, b, n);
              }),
              "Grüße\r\n.a line that is dot-stuffed on the wire\r\n");
}

// Appends each protocol line to the vector behind userData, marked "> " for direction 0, which is
// what the client sends, and "< " otherwise. The vector has to live as long as the client may
// still trace.
void TraceInto(void* client, int32_t direction, const char* line, intptr_t userData) {
    auto* trace = reinterpret_cast<std::vector<std::string>*>(userData);
    EXPECT_NE(client, nullptr);
    trace->push_back((direction == 0 ? "> " : "< ") + std::string(line));
}

TEST_F(EngineApiServersTest, SecureSubmissionAndRetrieval) {
    TestCertificates certificates;
    if (!certificates.Make()) GTEST_SKIP() << "no test certificates: " << certificates.Why();
    SmtpTestServer smtpServer;
    if (!smtpServer.Start("starttls-required", certificates.Certificate("good"),
                          certificates.Key("good"))) {
        GTEST_SKIP() << "SMTP test server unavailable: " << smtpServer.Why();
    }
    HandlePtr composed;
    ASSERT_OK(EmlCreateMessage(composed.out()));
    Compose(composed.get());
    if (HasFatalFailure()) return;

    EmlSmtpClient* smtp = nullptr;
    ASSERT_OK(EmlSmtpOpen(&smtp, "localhost", smtpServer.Port()));
    // Values outside the accepted ones are refused at the setter, before any connection. The
    // client stays usable, as the valid settings below are made on the same one.
    EXPECT_EQ(EmlSetSecurity(smtp, 4), EML_S_INVALID_PARAMETER);
    EXPECT_EQ(EmlSetSecurity(smtp, -1), EML_S_INVALID_PARAMETER);
    EXPECT_EQ(EmlSetPinnedKey(smtp, "not a pin"), EML_S_INVALID_PARAMETER);
    ASSERT_OK(EmlSetSecurity(smtp, EML_SECURITY_STARTTLS));
    std::vector<std::string> trace;
    ASSERT_OK(EmlSetTrace(smtp, TraceInto, reinterpret_cast<intptr_t>(&trace), 0));
    // Verified by default: the private authority is not in the system's store.
    EXPECT_EQ(EmlSmtpConnect(smtp), EML_S_CERTIFICATE_REFUSED);
    // The refused connection does not use up the client: with the authority and the pinned key
    // set, the same client connects on the next attempt.
    ASSERT_OK(EmlSetCaFile(smtp, certificates.CaFile().c_str()));
    ASSERT_OK(EmlSetPinnedKey(smtp, certificates.KeyPin("good").c_str()));
    ASSERT_OK(EmlSmtpConnect(smtp));
    ASSERT_OK(EmlSmtpSetCredentials(smtp, SmtpTestServer::kUser, SmtpTestServer::kPassword));
    EXPECT_EQ(EmlSmtpSetAuthMechanism(smtp, 4), EML_S_INVALID_PARAMETER);
    ASSERT_OK(EmlSmtpSetAuthMechanism(smtp, EML_AUTH_PLAIN));
    ASSERT_OK(EmlSmtpLogin(smtp));
    ASSERT_OK(EmlSmtpSendMessage(smtp, composed.get(), nullptr, 0));
    EXPECT_OK(EmlDisconnect(smtp));
    EXPECT_NE(std::find(trace.begin(), trace.end(), "> STARTTLS"), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "> AUTH PLAIN <redacted>"), trace.end());
    // This finds the password only in plain form. AUTH PLAIN sends it inside base64, which is why
    // the exact redacted line is checked above as well.
    for (const std::string& line : trace)
        EXPECT_EQ(line.find(SmtpTestServer::kPassword), std::string::npos) << line;
    ASSERT_OK(EmlSmtpClose(&smtp));
    std::string stored;
    std::vector<std::string> envelope;
    ASSERT_TRUE(smtpServer.Message(1, stored, envelope));

    Pop3TestServer popServer;
    if (!popServer.Start({stored}, certificates.Certificate("good"), certificates.Key("good")))
        GTEST_SKIP() << "POP3 test server unavailable: " << popServer.Why();
    EmlPop3Client* pop3 = nullptr;
    // Implicit security starts TLS at once instead of upgrading a plain session, so it needs the
    // server's separate secure port.
    ASSERT_OK(EmlPop3Open(&pop3, "127.0.0.1", popServer.SecurePort()));
    ASSERT_OK(EmlSetSecurity(pop3, EML_SECURITY_IMPLICIT));
    // A directory that does not exist is accepted by the setter, and the connection must still
    // succeed with the authority file set next.
    ASSERT_OK(EmlSetCaDirectory(pop3, "/nonexistent"));
    ASSERT_OK(EmlSetCaFile(pop3, certificates.CaFile().c_str()));
    ASSERT_OK(EmlPop3Connect(pop3));
    ASSERT_OK(EmlPop3Login(pop3, Pop3TestServer::kUser, Pop3TestServer::kPassword));
    HandlePtr retrieved;
    ASSERT_OK(EmlPop3Retrieve(pop3, retrieved.out(), 1, 0, nullptr, 0));
    std::int32_t size = 0;
    ASSERT_OK(EmlGetOriginalMessage(retrieved.get(), nullptr, &size));
    EXPECT_EQ(size, static_cast<std::int32_t>(stored.size()));
    EXPECT_OK(EmlDisconnect(pop3));
    ASSERT_OK(EmlPop3Close(&pop3));
}

}  // namespace
