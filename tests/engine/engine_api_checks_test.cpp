// The checks every entry point of the C interface makes, in their order:
// a missing handle or client -100, a handle or client of a kind it does not
// take -100, a missing required argument -14 (or the status the core gives
// for that argument). One table over every entry point.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_api_test_util.h"
#include "zepo_email.h"

namespace {

using eml::testing::EngineFixture;
using eml::testing::HandlePtr;

// Picks which member of Call a test fills in and which wrong targets it tries. A row with kHandle
// is called through Call::handle, the client values through Call::client, and kNone rows get
// neither.
enum class Target {
    kNone,       // takes no handle or client
    kHandle,     // a handle of the kinds in Row::kinds
    kSmtp,       // an SMTP client
    kPop3,       // a POP3 client
    kAnyClient,  // either client
};

// The bit position is the kind's own number, so a row's accepted kinds are an OR of these and the
// tests look a kind up with 1u << kind. With parsed as 2 and entity as 3, K2 | K3 is 4 + 8 = 12,
// and kind 1 gives 12 & 2 = 0, so it counts as wrong.
constexpr unsigned K1 = 1u << EML_KIND_OUTGOING;
constexpr unsigned K2 = 1u << EML_KIND_PARSED;
constexpr unsigned K3 = 1u << EML_KIND_ENTITY;
// Compared as a whole value, not bit by bit: a row with KAny skips the wrong-kind calls, while K1
// | K2 | K3 still gets the calls with an unknown kind and with no object.
constexpr unsigned KAny = ~0u;

// One call of an entry point: the handle or client to pass, and the
// arguments to leave out (bit i: the row's argument i is passed as null).
struct Call {
    // At most one of handle and client is set. Both stay null when the target itself is the thing
    // left out.
    EmlHandle* handle = nullptr;
    // Untyped so that a test can put a client of the other protocol, a message handle or plain
    // memory here and have it reach the entry point.
    void* client = nullptr;
    // The bits follow the row's own numbering of its required arguments, not the positions in the
    // C signature. Bit 0 of EmlSmtpSendCommand, for one, is its second parameter.
    unsigned missing = 0;

    // Gives null when bit i is set and the given pointer otherwise. With missing = 2, Arg(0, p)
    // tests 2 >> 0, whose low bit is 0, and returns p; Arg(1, q) tests 2 >> 1 = 1 and returns
    // null. The given expression is evaluated in both cases, so its side effects, such as the
    // reset in S(), happen even for an argument that is left out.
    template <class T>
    T* Arg(int i, T* given) const {
        return ((missing >> i) & 1u) != 0 ? nullptr : given;
    }
    // An unchecked cast on purpose: when client holds a POP3 client or something that is no client
    // at all, the entry point gets that very address and has to refuse it by itself.
    EmlSmtpClient* Smtp() const { return static_cast<EmlSmtpClient*>(client); }
    EmlPop3Client* Pop3() const { return static_cast<EmlPop3Client*>(client); }
};

// Arguments left out, as a bit set, and the status that gives.
struct Missing {
    // A set rather than an index, because some calls are refused only when several arguments are
    // missing together. For EmlPop3Stat the set is 1 | 2 = 3.
    unsigned arguments;
    // Rows name a status here only where it differs from -14, such as a missing message handle or
    // a missing field name.
    EmlStatus expected = EML_S_INVALID_PARAMETER;
};

// The rows are filled in by position, so the order of these members is part of the table.
// throughPointer comes last so that the rows that do not need it can leave it out.
struct Row {
    const char* name;
    Target target;
    // Rows for clients and for no target write 0 here, and the value is then not read.
    unsigned kinds;  // for Target::kHandle
    // Each entry is tried as a separate call. An empty list means the row claims no required
    // argument, so the calls with everything missing are the same as the calls with nothing
    // missing.
    std::vector<Missing> missing;
    // Takes the whole Call and unpacks it, which lets entry points with unlike signatures share
    // one table. It returns the status unjudged; the test that makes the call decides what is
    // expected.
    std::function<EmlStatus(const Call&)> call;
    // The handle or client is reached through the pointer argument 0, so
    // leaving that out gives -14 whatever the target.
    bool throughPointer = false;
};

// Out places and inputs the calls point at; the checks must refuse the call
// before any of them is touched in a way that matters.
struct Scratch {
    std::int32_t number = 0;
    std::int32_t other = 0;
    char text[64] = {};
    // Both sizes start at the full 64 bytes of text, so a call is not refused for a short buffer
    // when a missing argument or target is what is being tested.
    std::int32_t size = sizeof text;
    std::int32_t size2 = sizeof text;
    EmlHandle* handle = nullptr;
    EmlMailbox* mailboxes = nullptr;
    // The record's address field is a pointer to non-const char while the literal is const, hence
    // the cast. The text may be read through it but not written.
    EmlMailbox mailbox{const_cast<char*>("ann@example.org"), nullptr};
    EmlUniqueIdRecord uniqueId{};
    EmlEntityRecord entity{"body", 1, nullptr, nullptr, 0, nullptr, nullptr};
    EmlSmtpClient* smtp = nullptr;
    EmlPop3Client* pop3 = nullptr;
};

// Each use starts from fresh values in the same static object, so results of one row do not leak
// into the next. A second S() in the same lambda would wipe what the first one set up, which is
// why rows that need several fields keep one reference. The reset drops stored pointers without
// releasing them; that fits because the tests expect every call from the table to be refused and
// so to hand nothing out.
Scratch& S() {
    static Scratch scratch;
    scratch = Scratch();
    return scratch;
}

// The directory is meant not to exist, so a save that got past the checks would have nowhere to
// write and would leave no file behind.
const char* const kFile = "/nonexistent-dir-for-engine-tests/file.eml";

// Builds the table anew for each test that walks it. The lambdas capture nothing: all they need
// comes from the Call, from S() or from objects they make themselves. A new row needs its accepted
// target, its missing sets and a lambda in which every required argument goes through Arg with the
// matching bit.
std::vector<Row> AllEntryPoints() {
    return {
        // --- SMTP client ---
        {"EmlSmtpOpen",
         Target::kNone,
         0,
         {{1u << 0}, {1u << 1}},
         [](const Call& c) {
             // One reference for the whole call, since the client place lives in the scratch
             // object and must still be there when the entry point looks at it.
             Scratch& s = S();
             return EmlSmtpOpen(c.Arg(0, &s.smtp), c.Arg(1, "127.0.0.1"), 25);
         }},
        {"EmlSmtpClose",
         Target::kSmtp,
         0,
         {{1u << 0}},
         [](const Call& c) {
             // Closing takes the address of a client pointer, so a local copy is passed and the
             // fixture's own pointer cannot be changed by the call. With no bits set and a null
             // client the entry point sees a valid address holding null, which is a missing
             // client; with bit 0 set it sees no address, which is a missing argument.
             EmlSmtpClient* client = c.Smtp();
             return EmlSmtpClose(c.Arg(0, &client));
         },
         true},
        {"EmlSmtpConnect",
         Target::kSmtp,
         0,
         {},
         [](const Call& c) { return EmlSmtpConnect(c.Smtp()); }},
        {"EmlSmtpSetCredentials",
         Target::kSmtp,
         0,
         {},
         [](const Call& c) { return EmlSmtpSetCredentials(c.Smtp(), "user", "pass"); }},
        {"EmlSmtpLogin",
         Target::kSmtp,
         0,
         {},
         [](const Call& c) { return EmlSmtpLogin(c.Smtp()); }},
        {"EmlSmtpSendCommand",
         Target::kSmtp,
         0,
         {{1u << 0}},
         [](const Call& c) { return EmlSmtpSendCommand(c.Smtp(), c.Arg(0, "NOOP")); }},
        {"EmlSmtpGetLastResponse",
         Target::kSmtp,
         0,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             // Only the size place is numbered as required. The text buffer is always passed, so
             // the row says nothing about a null buffer.
             return EmlSmtpGetLastResponse(c.Smtp(), s.text, c.Arg(0, &s.size));
         }},
        // The message is a handle: leaving it out is a missing handle.
        {"EmlSmtpSendMessage",
         Target::kSmtp,
         0,
         {{1u << 0, EML_S_INVALID_HANDLE}},
         [](const Call& c) {
             // A real message is made for each call, so that with a wrong client the client is the
             // only thing to refuse. EXPECT is used because a gtest ASSERT returns without a
             // value, which a lambda returning a status does not allow.
             EmlHandle* message = nullptr;
             EXPECT_EQ(EmlCreateMessage(&message), EML_S_SUCCESS);
             // The status is kept so that the release can come before the return. Arg may pass
             // null to the call, but message still holds the handle and is released either way.
             EmlStatus result = EmlSmtpSendMessage(c.Smtp(), c.Arg(0, message), nullptr, 0);
             EmlReleaseHandle(&message);
             return result;
         }},

        // --- POP3 client ---
        {"EmlPop3Open",
         Target::kNone,
         0,
         {{1u << 0}, {1u << 1}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlPop3Open(c.Arg(0, &s.pop3), c.Arg(1, "127.0.0.1"), 110);
         }},
        {"EmlPop3Close",
         Target::kPop3,
         0,
         {{1u << 0}},
         [](const Call& c) {
             // Works on a local copy for the same reason as the SMTP close: the fixture must keep
             // its pointer for TearDown.
             EmlPop3Client* client = c.Pop3();
             return EmlPop3Close(c.Arg(0, &client));
         },
         true},
        {"EmlSetTimeout",
         Target::kAnyClient,
         0,
         {},
         [](const Call& c) { return EmlSetTimeout(c.client, 5); }},
        {"EmlSetSecurity",
         Target::kAnyClient,
         0,
         {},
         [](const Call& c) { return EmlSetSecurity(c.client, EML_SECURITY_NONE); }},
        {"EmlSetCertificateCheck",
         Target::kAnyClient,
         0,
         {},
         [](const Call& c) { return EmlSetCertificateCheck(c.client, 1); }},
        {"EmlSetCaFile",
         Target::kAnyClient,
         0,
         {},
         [](const Call& c) { return EmlSetCaFile(c.client, nullptr); }},
        {"EmlSetCaDirectory",
         Target::kAnyClient,
         0,
         {},
         [](const Call& c) { return EmlSetCaDirectory(c.client, nullptr); }},
        {"EmlSetPinnedKey",
         Target::kAnyClient,
         0,
         {},
         [](const Call& c) { return EmlSetPinnedKey(c.client, nullptr); }},
        {"EmlSmtpSetAuthMechanism",
         Target::kSmtp,
         0,
         {},
         [](const Call& c) { return EmlSmtpSetAuthMechanism(c.Smtp(), EML_AUTH_LOGIN); }},
        {"EmlSmtpSetToken",
         Target::kSmtp,
         0,
         {},
         [](const Call& c) { return EmlSmtpSetToken(c.Smtp(), nullptr); }},
        {"EmlSetTrace",
         Target::kAnyClient,
         0,
         {},
         [](const Call& c) { return EmlSetTrace(c.client, nullptr, 0, 0); }},
        {"EmlPop3Connect",
         Target::kPop3,
         0,
         {},
         [](const Call& c) { return EmlPop3Connect(c.Pop3()); }},
        {"EmlDisconnect",
         Target::kAnyClient,
         0,
         {},
         [](const Call& c) { return EmlDisconnect(c.client); }},
        {"EmlPop3Login",
         Target::kPop3,
         0,
         {{1u << 0}, {1u << 1}},
         [](const Call& c) { return EmlPop3Login(c.Pop3(), c.Arg(0, "user"), c.Arg(1, "pass")); }},
        {"EmlPop3Noop", Target::kPop3, 0, {}, [](const Call& c) { return EmlPop3Noop(c.Pop3()); }},
        {"EmlPop3UnMarkAll",
         Target::kPop3,
         0,
         {},
         [](const Call& c) { return EmlPop3UnMarkAll(c.Pop3()); }},
        {"EmlPop3MarkForDelete",
         Target::kPop3,
         0,
         {},
         [](const Call& c) { return EmlPop3MarkForDelete(c.Pop3(), 1); }},
        // Either out may be left out, not both.
        {"EmlPop3Stat",
         Target::kPop3,
         0,
         {{(1u << 0) | (1u << 1)}},
         [](const Call& c) {
             // Both bits are set in the row's single missing set, so the refusal is checked only
             // for the call with both places null. Leaving out just one is not tried.
             Scratch& s = S();
             return EmlPop3Stat(c.Pop3(), c.Arg(0, &s.number), c.Arg(1, &s.other));
         }},
        {"EmlPop3ListSize",
         Target::kPop3,
         0,
         {{1u << 0}},
         [](const Call& c) { return EmlPop3ListSize(c.Pop3(), 1, c.Arg(0, &S().number)); }},
        {"EmlPop3UniqueId",
         Target::kPop3,
         0,
         {{1u << 0}},
         [](const Call& c) { return EmlPop3UniqueId(c.Pop3(), c.Arg(0, &S().uniqueId)); }},
        {"EmlPop3Retrieve",
         Target::kPop3,
         0,
         {{1u << 0}},
         [](const Call& c) {
             // The row has a place for the new handle as its one required argument. The null and
             // zero that follow are optional here and are passed as they are in every call.
             return EmlPop3Retrieve(c.Pop3(), c.Arg(0, &S().handle), 1, 0, nullptr, 0);
         }},

        // --- Outgoing messages ---
        {"EmlCreateMessage",
         Target::kNone,
         0,
         {{1u << 0}},
         [](const Call& c) { return EmlCreateMessage(c.Arg(0, &S().handle)); }},
        // Any kind is taken; a pointer to no handle is a missing handle.
        {"EmlReleaseHandle",
         Target::kHandle,
         KAny,
         {{1u << 0}},
         [](const Call& c) {
             // The copy keeps the fixture's handle out of reach. With handles of the kinds taken
             // this row is called only with bit 0 set, so the entry point gets no address and none
             // of the fixture's objects is released midway through the table.
             EmlHandle* handle = c.handle;
             return EmlReleaseHandle(c.Arg(0, &handle));
         },
         true},
        {"EmlAddAuthor",
         Target::kHandle,
         K1,
         {{1u << 0}},
         [](const Call& c) { return EmlAddAuthor(c.handle, c.Arg(0, &S().mailbox)); }},
        {"EmlSetSender",
         Target::kHandle,
         K1,
         {{1u << 0}},
         [](const Call& c) { return EmlSetSender(c.handle, c.Arg(0, &S().mailbox)); }},
        {"EmlAddReplyTo",
         Target::kHandle,
         K1,
         {{1u << 0}},
         [](const Call& c) { return EmlAddReplyTo(c.handle, c.Arg(0, &S().mailbox)); }},
        {"EmlAddRecipient",
         Target::kHandle,
         K1,
         {{1u << 0}},
         [](const Call& c) { return EmlAddRecipient(c.handle, c.Arg(0, &S().mailbox), 1); }},
        {"EmlAddReplyToGroup",
         Target::kHandle,
         K1,
         {{1u << 0}, {1u << 1}},
         [](const Call& c) {
             return EmlAddReplyToGroup(c.handle, c.Arg(0, "Team"), c.Arg(1, &S().mailbox), 1, 1);
         }},
        {"EmlAddRecipientsGroup",
         Target::kHandle,
         K1,
         {{1u << 0}, {1u << 1}},
         [](const Call& c) {
             return EmlAddRecipientsGroup(c.handle, c.Arg(0, "Team"), c.Arg(1, &S().mailbox), 1, 1,
                                          1);
         }},
        {"EmlSetSubject",
         Target::kHandle,
         K1,
         {},
         [](const Call& c) { return EmlSetSubject(c.handle, "Subject"); }},
        // A missing field name is a refused name.
        {"EmlAddHeader",
         Target::kHandle,
         K1,
         {{1u << 0, EML_S_INVALID_FIELD_NAME}},
         [](const Call& c) { return EmlAddHeader(c.handle, c.Arg(0, "X-Test"), "body"); }},
        {"EmlSetTextualBody",
         Target::kHandle,
         K1,
         {},
         [](const Call& c) {
             // Null is passed for the optional texts, and the row lists no missing set, so only
             // the handle is checked here.
             return EmlSetTextualBody(c.handle, "Body\r\n", 1, nullptr, nullptr, 0);
         }},
        // A missing path is a file that cannot be read.
        {"EmlAddAttachment",
         Target::kHandle,
         K1,
         {{1u << 0, EML_S_ATTACHMENT_FAILED}},
         [](const Call& c) {
             return EmlAddAttachment(c.handle, c.Arg(0, "/nonexistent-attachment"), 2, nullptr,
                                     nullptr);
         }},
        {"EmlAddEncapsulatedMessage",
         Target::kHandle,
         K1,
         {{1u << 0, EML_S_INVALID_HANDLE}},
         [](const Call& c) {
             // A parsed message is loaded on every call, also when bit 0 then replaces it with
             // null. This keeps the second handle a valid one whenever the first is the thing
             // under test.
             HandlePtr parsed;
             EXPECT_EQ(EmlLoadMessage(parsed.out(), EngineFixture("browse.eml").c_str()),
                       EML_S_SUCCESS);
             return EmlAddEncapsulatedMessage(c.handle, c.Arg(0, parsed.get()));
         }},
        {"EmlAddMimeEntity",
         Target::kHandle,
         K1,
         {{1u << 0}},
         [](const Call& c) { return EmlAddMimeEntity(c.handle, c.Arg(0, &S().entity), 0); }},
        {"EmlAddMimeEntityHeader",
         Target::kHandle,
         K1,
         {},
         [](const Call& c) { return EmlAddMimeEntityHeader(c.handle, 0, "X-Test", "body"); }},
        {"EmlClearMessageContents",
         Target::kHandle,
         K1,
         {},
         [](const Call& c) { return EmlClearMessageContents(c.handle, 127); }},
        {"EmlEntityCount",
         Target::kHandle,
         K1 | K2 | K3,
         {{1u << 0}},
         [](const Call& c) { return EmlEntityCount(c.handle, c.Arg(0, &S().number)); }},
        {"EmlSaveMessage",
         Target::kHandle,
         K1 | K2,
         {{1u << 0}},
         [](const Call& c) { return EmlSaveMessage(c.handle, c.Arg(0, kFile), 1); }},
        {"EmlEncodeHeaderText",
         Target::kNone,
         0,
         {{1u << 0}},
         [](const Call& c) {
             // This entry point takes no handle, so the row's only call is the one with the size
             // place missing.
             Scratch& s = S();
             return EmlEncodeHeaderText("text", "UTF-8", 2, s.text, c.Arg(0, &s.size));
         }},

        // --- Parsed messages and entities ---
        {"EmlLoadMessage",
         Target::kNone,
         0,
         {{1u << 0}, {1u << 1}},
         [](const Call& c) {
             // The temporary path string lives until the end of the full expression, so the
             // pointer from c_str() is still valid while the entry point runs. Moving it into a
             // separate pointer variable first would leave that pointer dangling.
             return EmlLoadMessage(c.Arg(0, &S().handle),
                                   c.Arg(1, EngineFixture("browse.eml").c_str()));
         }},
        {"EmlGetMailboxCount",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) { return EmlGetMailboxCount(c.handle, 1, 1, c.Arg(0, &S().number)); }},
        {"EmlGetMailbox",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) { return EmlGetMailbox(c.handle, 1, 1, 0, c.Arg(0, &S().mailboxes)); }},
        {"EmlFreeMailboxes",
         Target::kNone,
         0,
         {{1u << 0}},
         [](const Call& c) { return EmlFreeMailboxes(c.Arg(0, &S().mailboxes), 0); }},
        {"EmlGetGroupCount",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) { return EmlGetGroupCount(c.handle, 4, c.Arg(0, &S().number)); }},
        {"EmlGetGroupName",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetGroupName(c.handle, 4, 0, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetGroupMembers",
         Target::kHandle,
         K2,
         {{1u << 0}, {1u << 1}},
         [](const Call& c) {
             // The array place and the count place are separate bits, so each is left out while
             // the other is present, and both together in the calls that also have a wrong target.
             Scratch& s = S();
             return EmlGetGroupMembers(c.handle, 4, 0, c.Arg(0, &s.mailboxes), c.Arg(1, &s.number));
         }},
        {"EmlGetDate",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetDate(c.handle, 0, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetSubject",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetSubject(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetTextualBody",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetTextualBody(c.handle, 1, nullptr, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetTextualBodyFormat",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetTextualBodyFormat(c.handle, 1, nullptr, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetTextualBodyCharSet",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetTextualBodyCharSet(c.handle, 1, nullptr, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetAttachmentCount",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) { return EmlGetAttachmentCount(c.handle, c.Arg(0, &S().number)); }},
        {"EmlGetAttachment",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) { return EmlGetAttachment(c.handle, 0, c.Arg(0, &S().handle)); }},
        {"EmlGetEncapsulatedCount",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) { return EmlGetEncapsulatedCount(c.handle, c.Arg(0, &S().number)); }},
        {"EmlGetEncapsulated",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) { return EmlGetEncapsulated(c.handle, 0, c.Arg(0, &S().handle)); }},
        {"EmlGetEntity",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) { return EmlGetEntity(c.handle, 0, c.Arg(0, &S().handle)); }},
        {"EmlGetFieldNameCount",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) { return EmlGetFieldNameCount(c.handle, c.Arg(0, &S().number)); }},
        {"EmlGetField",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}, {1u << 1}},
         [](const Call& c) {
             Scratch& s = S();
             // Name and body share one buffer but have separate sizes, so each size can be left
             // out alone. The overlap does not matter because the call is expected to be refused
             // before any text is written.
             return EmlGetField(c.handle, 0, 0, s.text, c.Arg(0, &s.size), s.text,
                                c.Arg(1, &s.size2));
         }},
        {"EmlGetContentType",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetContentType(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetContentSubtype",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetContentSubtype(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetContentParameter",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetContentParameter(c.handle, "boundary", s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetDescription",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetDescription(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetEncoding",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetEncoding(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetDispositionType",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetDispositionType(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetDispositionParameter",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetDispositionParameter(c.handle, "filename", s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetContentId",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetContentId(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetRawBody",
         Target::kHandle,
         K3,
         {{1u << 0}},
         [](const Call& c) {
             // Raw and decoded bodies are read from entities only, so for this row both the
             // outgoing and the parsed message serve as wrong kinds.
             Scratch& s = S();
             return EmlGetRawBody(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetDecodedBody",
         Target::kHandle,
         K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetDecodedBody(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlSaveToFile",
         Target::kHandle,
         K3,
         {{1u << 0}},
         [](const Call& c) { return EmlSaveToFile(c.handle, c.Arg(0, kFile), 1); }},

        // --- Texts in UTF-8 ---
        {"EmlGetSubjectUtf8",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetSubjectUtf8(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetDescriptionUtf8",
         Target::kHandle,
         K2 | K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetDescriptionUtf8(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetTextualBodyUtf8",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetTextualBodyUtf8(c.handle, 1, nullptr, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetDecodedTextUtf8",
         Target::kHandle,
         K3,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetDecodedTextUtf8(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetMailboxUtf8",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             return EmlGetMailboxUtf8(c.handle, 1, 1, 0, c.Arg(0, &S().mailboxes));
         }},
        {"EmlGetGroupNameUtf8",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetGroupNameUtf8(c.handle, 4, 0, s.text, c.Arg(0, &s.size));
         }},
        {"EmlDecodeHeaderTextUtf8",
         Target::kNone,
         0,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlDecodeHeaderTextUtf8("text", s.text, c.Arg(0, &s.size));
         }},

        // --- Messages in memory ---
        {"EmlLoadMessageFromMemory",
         Target::kNone,
         0,
         {{1u << 0}, {1u << 1}},
         [](const Call& c) {
             // The length passed leaves out the terminating zero: the array has 21 bytes, 20 of
             // them message text. Being static, it stays valid whatever the call does with the
             // pointer.
             static const char kText[] = "Subject: x\r\n\r\nbody\r\n";
             return EmlLoadMessageFromMemory(c.Arg(0, &S().handle), c.Arg(1, kText),
                                             sizeof kText - 1);
         }},
        {"EmlRenderMessage",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlRenderMessage(c.handle, s.text, c.Arg(0, &s.size));
         }},
        {"EmlGetOriginalMessage",
         Target::kHandle,
         K2,
         {{1u << 0}},
         [](const Call& c) {
             Scratch& s = S();
             return EmlGetOriginalMessage(c.handle, s.text, c.Arg(0, &s.size));
         }},
    };
}

// The objects the table calls the entry points on.
class EngineApiChecksTest : public ::testing::Test {
  protected:
    // Makes one live object for each kind of target. The asserts stop at the first failure, since
    // the later steps need the earlier ones: the entity is taken out of the parsed message. The
    // clients are opened but no connect is called on them.
    void SetUp() override {
        ASSERT_EQ(EmlCreateMessage(outgoing_.out()), EML_S_SUCCESS);
        ASSERT_EQ(EmlLoadMessage(parsed_.out(), EngineFixture("browse.eml").c_str()),
                  EML_S_SUCCESS);
        // Entity 0 is the multipart/alternative part, so it has children.
        ASSERT_EQ(EmlGetEntity(parsed_.get(), 0, entity_.out()), EML_S_SUCCESS);
        ASSERT_EQ(EmlSmtpOpen(&smtp_, "127.0.0.1", 25), EML_S_SUCCESS);
        ASSERT_EQ(EmlPop3Open(&pop3_, "127.0.0.1", 110), EML_S_SUCCESS);
    }
    // gtest runs this even when SetUp stopped early, so a client may still be null here. Closing a
    // null client would give -100 and add a second, misleading failure.
    void TearDown() override {
        if (smtp_ != nullptr) {
            EXPECT_EQ(EmlSmtpClose(&smtp_), EML_S_SUCCESS);
        }
        if (pop3_ != nullptr) {
            EXPECT_EQ(EmlPop3Close(&pop3_), EML_S_SUCCESS);
        }
    }

    // Turns a kind number from the loops over 1 to 3 into the live object of that kind. Any number
    // that is neither outgoing nor parsed falls through to the entity, so callers have to stay
    // within that range.
    EmlHandle* HandleOfKind(std::int32_t kind) {
        switch (kind) {
            case EML_KIND_OUTGOING:
                return outgoing_.get();
            case EML_KIND_PARSED:
                return parsed_.get();
            default:
                return entity_.get();
        }
    }

    // Members are destroyed in reverse order, so the holder of the entity goes before the holder
    // of the message it was taken from.
    HandlePtr outgoing_;
    HandlePtr parsed_;
    HandlePtr entity_;
    // Plain pointers, unlike the handles, so TearDown has to close them by hand.
    EmlSmtpClient* smtp_ = nullptr;
    EmlPop3Client* pop3_ = nullptr;
    // Handles no entry point may act on: an unknown kind over an object
    // that must not be touched, and a known kind without an object.
    int untouchable_ = 0;
    // Kind 9 lies outside 1 to 3, so it matches no row's kinds. The object pointer is not null,
    // which means a check for null alone would let this handle through.
    EmlHandle unknownKind_{&untouchable_, 9, {0, 0, 0}};
    // The mirror case: the kind is one the K1 rows accept, so on those rows a look at the kind
    // alone would let it through.
    EmlHandle noObject_{nullptr, EML_KIND_OUTGOING, {0, 0, 0}};
};

// Runs four stages on each row: no target, a target of the wrong kind, the other protocol's
// client, and then the right target with arguments missing. The order of the checks is shown by
// the calls where target and arguments are wrong together, since the status tells which check came
// first. No call is made with a right target and all arguments present, as that would really
// connect, release or change something.
TEST_F(EngineApiChecksTest, EveryEntryPointChecksHandleKindAndArgumentsInOrder) {
    const std::vector<Row> rows = AllEntryPoints();
    // Guards against an entry point added without a row: the number has to be raised together with
    // the table.
    EXPECT_EQ(rows.size(), 88u) << "every entry point of the C interface has a row";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unsigned allMissing = 0;
        // The union of all the row's sets. For EmlPop3Login it is 1 | 2 = 3, so both texts are
        // left out at once; for a row without required arguments it stays 0.
        for (const Missing& m : row.missing) allMissing |= m.arguments;
        // The status expected when target and arguments are both wrong. Normally the target is
        // checked first; where it is reached through argument 0, leaving that argument out means
        // there is no target to look at, so the argument's status comes first.
        const EmlStatus targetFirst =
            row.throughPointer ? EML_S_INVALID_PARAMETER : EML_S_INVALID_HANDLE;

        // Missing handle or client, also when arguments are missing too.
        if (row.target != Target::kNone) {
            // For the close and release rows this passes the address of a local pointer holding
            // null, so they give the same status as the rows that take their target directly.
            EXPECT_EQ(row.call(Call{nullptr, nullptr, 0}), EML_S_INVALID_HANDLE)
                << "missing target";
            EXPECT_EQ(row.call(Call{nullptr, nullptr, allMissing}), targetFirst)
                << "missing target and arguments";
        }

        // Handles of the wrong kinds, before any argument is looked at.
        if (row.target == Target::kHandle && row.kinds != KAny) {
            // Collects the live handles whose kind the row does not take, then the two made-up
            // ones. For EmlGetRawBody, which takes K3, the list is outgoing, parsed, unknown kind
            // and no object.
            std::vector<std::pair<const char*, EmlHandle*>> wrong;
            if ((row.kinds & K1) == 0) wrong.push_back({"kind 1", outgoing_.get()});
            if ((row.kinds & K2) == 0) wrong.push_back({"kind 2", parsed_.get()});
            if ((row.kinds & K3) == 0) wrong.push_back({"kind 3", entity_.get()});
            wrong.push_back({"unknown kind", &unknownKind_});
            wrong.push_back({"no object", &noObject_});
            for (const auto& [what, handle] : wrong) {
                EXPECT_EQ(row.call(Call{handle, nullptr, 0}), EML_S_INVALID_HANDLE) << what;
                // The pair of calls matters: the one before shows that the handle is refused, this
                // one that it is refused ahead of the missing arguments.
                EXPECT_EQ(row.call(Call{handle, nullptr, allMissing}), targetFirst)
                    << what << " and missing arguments";
            }
        }
        // Client rows are tried with a live client of the other protocol, so being open is not
        // enough to be accepted. Rows that take either client have no such counterpart and are
        // skipped by both tests here.
        if (row.target == Target::kSmtp) {
            EXPECT_EQ(row.call(Call{nullptr, pop3_, 0}), EML_S_INVALID_HANDLE) << "POP3 client";
            EXPECT_EQ(row.call(Call{nullptr, pop3_, allMissing}), targetFirst)
                << "POP3 client and missing arguments";
        }
        if (row.target == Target::kPop3) {
            EXPECT_EQ(row.call(Call{nullptr, smtp_, 0}), EML_S_INVALID_HANDLE) << "SMTP client";
            EXPECT_EQ(row.call(Call{nullptr, smtp_, allMissing}), targetFirst)
                << "SMTP client and missing arguments";
        }

        // Each missing argument, with a target of every kind taken.
        std::vector<Call> right;
        switch (row.target) {
            case Target::kNone:
                // One empty Call, so that the loop below still runs once for rows without a
                // target.
                right.push_back(Call{});
                break;
            case Target::kHandle:
                for (std::int32_t kind = 1; kind <= 3; ++kind) {
                    // The other members keep their defaults, so the client is null and nothing is
                    // missing yet. For K2 | K3 = 12, kind 1 is skipped and kinds 2 and 3 each add
                    // a Call.
                    if ((row.kinds & (1u << kind)) != 0) right.push_back(Call{HandleOfKind(kind)});
                }
                break;
            case Target::kSmtp:
                right.push_back(Call{nullptr, smtp_});
                break;
            case Target::kPop3:
                right.push_back(Call{nullptr, pop3_});
                break;
            case Target::kAnyClient:
                // Both clients are listed so that a required argument would be checked on each.
                // The rows with this target have empty missing lists at present, so the loop below
                // makes no calls for them.
                right.push_back(Call{nullptr, smtp_});
                right.push_back(Call{nullptr, pop3_});
                break;
        }
        // Taken by copy because the missing bits are changed inside the loop.
        for (Call call : right) {
            for (const Missing& m : row.missing) {
                // Assigned, not OR-ed, so each set is tried alone and bits from the set before do
                // not carry over.
                call.missing = m.arguments;
                // The printed kind is 0 for rows called with a client or with no target at all, as
                // there is no handle to read it from.
                EXPECT_EQ(row.call(call), m.expected)
                    << "arguments missing (bits) " << m.arguments << ", handle kind "
                    << (call.handle != nullptr ? call.handle->kind : 0);
            }
        }
    }
    // Nothing above touched the objects it must not touch.
    EXPECT_EQ(untouchable_, 0);
    // Starts at -1 so that a call that succeeded without writing the count would not pass for an
    // empty message. A count of 0 shows that the refused calls to add attachments, entities or
    // messages left nothing in the outgoing message.
    std::int32_t count = -1;
    EXPECT_EQ(EmlEntityCount(outgoing_.get(), &count), EML_S_SUCCESS);
    EXPECT_EQ(count, 0);
}

// Entry points taking a second handle refuse one of another kind with -100.
TEST_F(EngineApiChecksTest, SecondHandlesOfOtherKindsAreRefused) {
    // The call takes only the second handle. The first target is the fixture's own and of the
    // right kind, so a refusal has to come from the check on the second one. kinds holds the kinds
    // accepted in that second place.
    struct SecondRow {
        const char* what;
        std::function<EmlStatus(EmlHandle*)> call;
        unsigned kinds;
    };
    // These lambdas do capture, as they need the fixture's live client and outgoing message.
    const SecondRow rows[] = {
        {"EmlSmtpSendMessage",
         [&](EmlHandle* h) { return EmlSmtpSendMessage(smtp_, h, nullptr, 0); }, K1},
        {"EmlAddEncapsulatedMessage",
         [&](EmlHandle* h) { return EmlAddEncapsulatedMessage(outgoing_.get(), h); }, K2},
    };
    for (const SecondRow& row : rows) {
        SCOPED_TRACE(row.what);
        for (std::int32_t kind = 1; kind <= 3; ++kind) {
            // An accepted kind is skipped, because with it the call would go on to its real work.
            // For EmlSmtpSendMessage that leaves kinds 2 and 3, for EmlAddEncapsulatedMessage
            // kinds 1 and 3.
            if ((row.kinds & (1u << kind)) != 0) continue;
            EXPECT_EQ(row.call(HandleOfKind(kind)), EML_S_INVALID_HANDLE) << "kind " << kind;
        }
        EXPECT_EQ(row.call(&unknownKind_), EML_S_INVALID_HANDLE) << "unknown kind";
        EXPECT_EQ(row.call(&noObject_), EML_S_INVALID_HANDLE) << "no object";
    }
    // SetSubject on a parsed message changes nothing there.
    EXPECT_EQ(EmlSetSubject(parsed_.get(), "Changed"), EML_S_INVALID_HANDLE);
    // The subject is read back and compared byte by byte: E9 is the single ISO-8859-1 byte for the
    // accented letter, where UTF-8 would have C3 A9. The escape ends at the space, which is no hex
    // digit.
    EXPECT_EQ(eml::testing::TwoCall(
                  [&](char* b, std::int32_t* n) { return EmlGetSubject(parsed_.get(), b, n); }),
              "Caf\xE9 menu");
}

// Pointers the engine did not hand out, or took back, are refused with -100
// by every entry point before anything behind them is read: records that
// look like live handles, a released handle's stale copy, handles passed as
// clients, closed clients' stale copies, foreign memory.
TEST_F(EngineApiChecksTest, PointersNotHandedOutOrTakenBackAreRefused) {
    // Copies by value: kind and object pointer equal those of the live handles and only the
    // address of the record differs. An entry point that trusted the contents would act on the
    // live object behind them.
    EmlHandle copies[3] = {*outgoing_.get(), *parsed_.get(), *entity_.get()};
    EmlHandle* released = nullptr;
    ASSERT_EQ(EmlCreateMessage(&released), EML_S_SUCCESS);
    // Kept before the release, which gets the address of released and may change what it holds.
    // The same is done for the two clients below.
    EmlHandle* const staleHandle = released;
    ASSERT_EQ(EmlReleaseHandle(&released), EML_S_SUCCESS);
    EmlSmtpClient* smtp = nullptr;
    ASSERT_EQ(EmlSmtpOpen(&smtp, "127.0.0.1", 25), EML_S_SUCCESS);
    EmlSmtpClient* const staleSmtp = smtp;
    ASSERT_EQ(EmlSmtpClose(&smtp), EML_S_SUCCESS);
    EmlPop3Client* pop3 = nullptr;
    ASSERT_EQ(EmlPop3Open(&pop3, "127.0.0.1", 110), EML_S_SUCCESS);
    EmlPop3Client* const stalePop3 = pop3;
    ASSERT_EQ(EmlPop3Close(&pop3), EML_S_SUCCESS);
    // Aligned so that the pointer is a properly aligned one for a record even though nothing of
    // the kind was ever built there, and zeroed so that its contents are the same on each run.
    alignas(16) unsigned char foreign[512] = {};

    const std::vector<std::pair<const char*, EmlHandle*>> handles = {
        {"copy of a composed message's record", &copies[0]},
        {"copy of a parsed message's record", &copies[1]},
        {"copy of an entity's record", &copies[2]},
        {"released handle", staleHandle},
        {"foreign memory", reinterpret_cast<EmlHandle*>(foreign)},
    };
    // The first three are live and known to the engine, but as handles; they have to be refused
    // where a client is wanted. The closed clients are tried on the rows of both protocols.
    const std::vector<std::pair<const char*, void*>> clients = {
        {"composed message", outgoing_.get()},
        {"parsed message", parsed_.get()},
        {"entity", entity_.get()},
        {"closed SMTP client", staleSmtp},
        {"closed POP3 client", stalePop3},
        {"foreign memory", foreign},
    };
    // Each row gets these pointers with no arguments missing, so the pointer is the only reason to
    // refuse. The kinds of the row are not consulted: a copy whose kind the row accepts is to be
    // refused as well, also by EmlReleaseHandle, which takes any kind.
    for (const Row& row : AllEntryPoints()) {
        SCOPED_TRACE(row.name);
        if (row.target == Target::kHandle) {
            for (const auto& [what, handle] : handles) {
                EXPECT_EQ(row.call(Call{handle, nullptr, 0}), EML_S_INVALID_HANDLE) << what;
            }
        } else if (row.target != Target::kNone) {
            // Rows without a target are passed over by the condition above, as they have no place
            // to put the pointer.
            for (const auto& [what, client] : clients) {
                EXPECT_EQ(row.call(Call{nullptr, client, 0}), EML_S_INVALID_HANDLE) << what;
            }
        }
    }
    // The live objects behind the copies are as they were.
    std::int32_t count = -1;
    // A release or an added part that had gone through a copied record would show up here, as the
    // copy points at the same object as the live handle.
    EXPECT_EQ(EmlEntityCount(outgoing_.get(), &count), EML_S_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(eml::testing::Subject(parsed_.get()), "Caf\xE9 menu");
    // A successful setting shows that both clients are still accepted after all the refused
    // closes, disconnects and logins; TearDown relies on that when it closes them.
    EXPECT_EQ(EmlSetTimeout(smtp_, 5), EML_S_SUCCESS);
    EXPECT_EQ(EmlSetTimeout(pop3_, 5), EML_S_SUCCESS);
}

}  // namespace
