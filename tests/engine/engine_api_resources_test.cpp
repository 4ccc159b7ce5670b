// What the entry points hold and release: the socket library's start and
// release per client, memory exhaustion inside the entry points, and
// nothing left allocated once every handle and client is released.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_api_test_util.h"
#include "platform/sockets.h"
#include "support/alloc_failure.h"
#include "zepo_email.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro of its own, while Clang answers through
// __has_feature. Either way the one switch below turns on the leak check at the end of this file.
#define EML_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Asked in a nested #if because a preprocessor without __has_feature could not parse the call on
// the same line as the defined() test.
#define EML_HAVE_LSAN 1
#endif
#endif
#ifdef EML_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace eml::testing;

// --- Socket library -----------------------------------------------------------

class EngineApiSocketLibraryTest : public ::testing::Test {
  protected:
    // Runs even when an ASSERT leaves the test body early, so a forced start failure or version
    // cannot reach a later test in the same process.
    void TearDown() override { eml::platform::ResetSocketLibraryForTesting(); }
};

TEST_F(EngineApiSocketLibraryTest, FailedOpensLeaveTheStartCountWhereItWas) {
    using eml::platform::SocketLibraryStartCount;
    using eml::platform::SocketLibraryVersion;
    // Every later count is compared with this baseline, so the checks measure only what the opens
    // and closes of this test add or take away.
    const int before = SocketLibraryStartCount();
    EXPECT_EQ(before, 0) << "no earlier open left a start behind";

    struct Row {
        const char* what;
        bool fail;
        SocketLibraryVersion version;
    };
    // The first row makes the start itself fail. In the other two the start is not failed, but the
    // version it reports is refused by the open, once above 1.1 and once below it. A start that
    // went through must then be undone by the open.
    const Row rows[] = {
        {"cannot start", true, {1, 1}},
        {"offers 2.2", false, {2, 2}},
        {"offers 1.0", false, {1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        eml::platform::SetSocketLibraryStartForTesting(row.fail, row.version);
        EmlSmtpClient* smtp = nullptr;
        // No server is needed: opening only prepares a client, and connecting is a separate call.
        // The status therefore tells about the socket library alone, and the pointer must stay
        // null because there is no client to close.
        EXPECT_EQ(EmlSmtpOpen(&smtp, "127.0.0.1", 25), EML_S_SOCKET_INIT_FAILED);
        EXPECT_EQ(smtp, nullptr);
        EmlPop3Client* pop3 = nullptr;
        EXPECT_EQ(EmlPop3Open(&pop3, "127.0.0.1", 110), EML_S_SOCKET_INIT_FAILED);
        EXPECT_EQ(pop3, nullptr);
        // Checked once per row after both opens, so a start kept by either client type shows here,
        // under the row that caused it.
        EXPECT_EQ(SocketLibraryStartCount(), before);
    }
    // Without this the last row's refused version would still be in force, and the opens below
    // would report a socket failure instead of running into the exhausted memory.
    eml::platform::ResetSocketLibraryForTesting();

    // Memory exhausted after the start: the start is released again. The
    // address is long enough to need an allocation of its own.
    const char* address = "a-mail-server-with-a-long-name.example.org";
    // Counts failed SMTP opens only; the POP3 open is checked in the same passes but not counted.
    int failures = 0;
    // Each pass moves the failing allocation one further along. The bound only stops a loop that
    // never reaches a pass without a failure; the normal way out is the break at the end.
    for (std::size_t n = 1; n < 100; ++n) {
        EmlSmtpClient* smtp = nullptr;
        EmlPop3Client* pop3 = nullptr;
        EmlStatus smtpStatus = 0;
        EmlStatus pop3Status = 0;
        bool triggered = false;
        {
            // The failure is armed for this block only. Test assertions allocate too, so the
            // results are stored in variables declared outside and judged after the scope has
            // ended.
            AllocFailureScope scope(n);
            // Both opens share one countdown: a small n strikes inside the SMTP open, and a larger
            // one gets past it and strikes inside the POP3 open.
            smtpStatus = EmlSmtpOpen(&smtp, address, 25);
            pop3Status = EmlPop3Open(&pop3, address, 110);
            triggered = scope.Triggered();
        }
        // The pointer decides which status is right. A client that was handed out must come with
        // success and be closed here, and a null one must come with the memory error, so a
        // half-made client cannot pass.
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
        // Holds on both paths: an opened client has been closed by now, and a failed open must
        // have given its start back by itself.
        EXPECT_EQ(SocketLibraryStartCount(), before) << n;
        // The armed allocation was not reached, so both opens need fewer than n allocations and a
        // larger n would only repeat this pass.
        if (!triggered) break;
    }
    EXPECT_GE(failures, 2) << "both the client and its address met exhaustion";

    // One start per open client, one release per close.
    EmlSmtpClient* smtp = nullptr;
    EmlPop3Client* pop3 = nullptr;
    // Port 0 is good enough because neither client ever connects.
    ASSERT_EQ(EmlSmtpOpen(&smtp, "127.0.0.1", 0), EML_S_SUCCESS);
    ASSERT_EQ(EmlPop3Open(&pop3, "127.0.0.1", 0), EML_S_SUCCESS);
    // The starts are counted per client, not per process: the count goes from 0 to 2 here, to 1
    // after the first close and back to 0 after the second.
    EXPECT_EQ(SocketLibraryStartCount(), before + 2);
    EXPECT_EQ(EmlSmtpClose(&smtp), EML_S_SUCCESS);
    EXPECT_EQ(smtp, nullptr);
    EXPECT_EQ(SocketLibraryStartCount(), before + 1);
    // The first close nulled the pointer, so this one is refused. It must not release another
    // start either: the count would then end at -1 instead of 0 after the POP3 close.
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
    // Printed with every failed check of the row, since all rows run through the same function.
    const char* name;
    // Gets the address of a null handle and may leave it null when the entry point hands out no
    // handle. The callables capture local variables by reference, so the rows must not outlive the
    // test that builds them.
    std::function<EmlStatus(EmlHandle** out)> call;
};

// Repeats the call with n = 1, 2, 3 and so on until a pass ends without reaching the armed
// allocation. A call that makes three allocations and tolerates no failure fails for n = 1 to 3
// and runs through at n = 4, leaving failures at 3.
void ExpectExhaustionReported(const ExhaustionRow& row) {
    SCOPED_TRACE(row.name);
    int failures = 0;
    for (std::size_t n = 1; n < 5000; ++n) {
        EmlHandle* out = nullptr;
        EmlStatus result = 0;
        bool triggered = false;
        {
            // Only the call itself runs while the failure is armed. The result is kept outside the
            // block because reporting a check allocates memory.
            AllocFailureScope scope(n);
            result = row.call(&out);
            triggered = scope.Triggered();
        }
        // Success is accepted even when the allocation did fail, as a call may get by without it.
        // The handle is released in each pass, so the passes do not pile up memory.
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
        // With no allocation failing, the call has to succeed. Otherwise the errors of the earlier
        // passes could have had a cause other than memory.
        if (!triggered) {
            EXPECT_EQ(result, EML_S_SUCCESS);
            break;
        }
    }
    // Guards against a row that proves nothing: a call that never allocates would pass the loop at
    // n = 1 without one failure.
    EXPECT_GT(failures, 0) << "the entry point allocates";
}

TEST(EngineApiMemoryTest, ExhaustionGivesMinusOneAndHandsNothingOut) {
    ScratchDir dir;
    const std::string fixture = EngineFixture("browse.eml");
    HandlePtr parsed;
    // Loaded before anything is armed, so the rows that read from this message count only the
    // allocations of their own call.
    ASSERT_EQ(EmlLoadMessage(parsed.out(), fixture.c_str()), EML_S_SUCCESS);
    HandlePtr alternative;
    ASSERT_EQ(EmlGetEntity(parsed.get(), 0, alternative.out()), EML_S_SUCCESS);
    const std::string attachment = dir.File("menu.bin");
    eml::testing::WriteBytes(attachment, std::string(3000, 'z'));
    const std::string saved = dir.File("saved.eml");

    // The paths are complete strings by now and the rows only take their c_str(), so preparing the
    // arguments adds no allocation to the count.
    const ExhaustionRow rows[] = {
        {"EmlCreateMessage", [](EmlHandle** out) { return EmlCreateMessage(out); }},
        {"EmlLoadMessage", [&](EmlHandle** out) { return EmlLoadMessage(out, fixture.c_str()); }},
        {"EmlGetEntity of a message",
         [&](EmlHandle** out) { return EmlGetEntity(parsed.get(), 1, out); }},
        {"EmlGetAttachment",
         [&](EmlHandle** out) { return EmlGetAttachment(parsed.get(), 0, out); }},
        {"EmlGetEncapsulated",
         [&](EmlHandle** out) { return EmlGetEncapsulated(parsed.get(), 0, out); }},
        {"EmlGetSubject",
         [&](EmlHandle**) {
             // The buffer is on the stack, which leaves the entry point's own allocations as the
             // only ones that can fail.
             char buffer[64];
             std::int32_t size = sizeof buffer;
             return EmlGetSubject(parsed.get(), buffer, &size);
         }},
        {"EmlEncodeHeaderText",
         [](EmlHandle**) {
             char buffer[512];
             std::int32_t size = sizeof buffer;
             return EmlEncodeHeaderText(
                 "A long subject that needs more than one encoded word "
                 "\xE9\xE9\xE9 to be carried",
                 "ISO-8859-1", 3, buffer, &size);
         }},
        {"EmlAddAttachment and EmlSaveMessage",
         [&](EmlHandle**) {
             // This row makes its own message, so it must release it on every path after the
             // creation. A release that fails turns into -999, a status the caller accepts neither
             // as success nor as exhaustion.
             EmlHandle* message = nullptr;
             EmlStatus result = EmlCreateMessage(&message);
             if (result != EML_S_SUCCESS) return result;
             result = EmlAddAttachment(message, attachment.c_str(), 2, nullptr, nullptr);
             if (result == EML_S_SUCCESS) {
                 // Overwriting is on because an earlier pass may have left the file behind; a
                 // plain save would then be refused for a reason that has nothing to do with
                 // memory.
                 result = EmlSaveMessage(message, saved.c_str(), 1);
             }
             // The release itself needs no memory.
             return EmlReleaseHandle(&message) == EML_S_SUCCESS ? result : EmlStatus{-999};
         }},
    };
    for (const ExhaustionRow& row : rows) ExpectExhaustionReported(row);
}

// The children of an entity are found through its "boundary" parameter; a
// boundary lost for lack of memory must read as -1, not as "no children".
TEST(EngineApiMemoryTest, ExhaustionWhileSplittingAnEntityIsReported) {
    HandlePtr parsed;
    ASSERT_EQ(EmlLoadMessage(parsed.out(), EngineFixture("browse.eml").c_str()), EML_S_SUCCESS);
    HandlePtr alternative;
    ASSERT_EQ(EmlGetEntity(parsed.get(), 0, alternative.out()), EML_S_SUCCESS);
    const ExhaustionRow rows[] = {
        {"EmlGetEntity of an entity",
         [&](EmlHandle** out) { return EmlGetEntity(alternative.get(), 0, out); }},
        {"EmlEntityCount of an entity",
         [&](EmlHandle**) {
             // Starts at a value no count can have, to show whether a failed call wrote to it.
             // Success with 2 and failure with -5 pass the status on. Success with 0, the lost
             // boundary read as "no children", becomes -999 and fails the row.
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
    // The answers are mostly thrown away. The point of the walk is to run the code behind each
    // question, so that whatever it allocates is covered by the leak check of the calling test.
    std::int32_t names = 0;
    EXPECT_EQ(EmlGetFieldNameCount(handle, &names), EML_S_SUCCESS);
    for (std::int32_t i = 0; i < names; ++i) {
        char name[128];
        std::int32_t nameSize = sizeof name;
        std::int32_t bodySize = 0;
        // The body has no buffer, so only its size is asked for, while the name is really copied.
        EXPECT_EQ(EmlGetField(handle, i, 0, name, &nameSize, nullptr, &bodySize), EML_S_SUCCESS);
    }
    TwoCall([&](char* b, std::int32_t* n) { return EmlGetContentType(handle, b, n); });
    TwoCall(
        [&](char* b, std::int32_t* n) { return EmlGetContentParameter(handle, "charset", b, n); });
    TwoCall([&](char* b, std::int32_t* n) {
        return EmlGetDispositionParameter(handle, "filename", b, n);
    });
    // The raw and decoded bodies are asked of entity handles only; the walk also starts from
    // message handles.
    if (handle->kind == EML_KIND_ENTITY) {
        RawBody(handle);
        DecodedBody(handle);
    }
    std::int32_t count = 0;
    // A fatal failure ends only this call of Browse, and the caller carries on with its next step.
    ASSERT_EQ(EmlEntityCount(handle, &count), EML_S_SUCCESS);
    // Tested after the count, so handles at depth 5 still answer every question but are not
    // descended into. Depths 0 to 4 open their children.
    if (depth > 4) return;
    for (std::int32_t i = 0; i < count; ++i) {
        // Lives for one turn of the loop: the child is released after its own subtree and before
        // the next sibling is opened.
        HandlePtr child;
        ASSERT_EQ(EmlGetEntity(handle, i, child.out()), EML_S_SUCCESS);
        Browse(child.get(), depth + 1);
    }
}

// Entity and encapsulated-message handles share their message's bytes and
// keep them: they read the same after the message's handle is released,
// and a child handle after its parent's.
TEST(EngineApiLifetimeTest, EntitiesOutliveTheirMessage) {
    HandlePtr parsed;
    ASSERT_EQ(EmlLoadMessage(parsed.out(), EngineFixture("browse.eml").c_str()), EML_S_SUCCESS);
    HandlePtr alternative, attachment, inner;
    ASSERT_EQ(EmlGetEntity(parsed.get(), 0, alternative.out()), EML_S_SUCCESS);
    ASSERT_EQ(EmlGetEntity(parsed.get(), 1, attachment.out()), EML_S_SUCCESS);
    ASSERT_EQ(EmlGetEncapsulated(parsed.get(), 0, inner.out()), EML_S_SUCCESS);
    // From here on only the three handles taken from the message keep its bytes alive.
    parsed.Reset();

    // The length is given because the data starts with a NUL; built from the bare literal, the
    // expected string would be empty.
    EXPECT_EQ(DecodedBody(attachment.get()), std::string("\x00\x01\x02\x03\xff", 5));
    EXPECT_EQ(FieldBodies(attachment.get(), "Content-Description"),
              std::vector<std::string>{"The menu"});
    EXPECT_EQ(Subject(inner.get()), "Inside");
    HandlePtr html;
    // The child is taken from a parent whose message is already gone, and then loses that parent
    // too, so the reads below depend on nothing but the child handle.
    ASSERT_EQ(EmlGetEntity(alternative.get(), 1, html.out()), EML_S_SUCCESS);
    alternative.Reset();
    EXPECT_EQ(RawBody(html.get()), "<p>menu</p>");
    EXPECT_EQ(FieldBodies(html.get(), "Content-Type"),
              std::vector<std::string>{"text/html; charset=utf-8"});
}

TEST(EngineApiLifetimeTest, ReleasingEverythingLeavesNothingAllocated) {
    // Declared outside the inner block on purpose. That block ends before the leak check, which is
    // what releases every handle in it, while the directory stays until the files are no longer
    // needed.
    ScratchDir dir;
    {
        // Compose every kind of part, save it, load it back, browse it all.
        const std::string attachment = dir.File("data.bin");
        eml::testing::WriteBytes(attachment, std::string("\x01\x02\x03", 3));
        HandlePtr source;
        ASSERT_EQ(EmlLoadMessage(source.out(), EngineFixture("browse.eml").c_str()), EML_S_SUCCESS);
        HandlePtr composed;
        ASSERT_EQ(EmlCreateMessage(composed.out()), EML_S_SUCCESS);
        // The record's pointers are not const, hence the casts on the literals. The second mailbox
        // has no display name, to cover that case as well.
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
        // Saved while the message holds a MIME entity but no textual body, attachment or
        // encapsulated message yet. Those are added next and saved to a second file, so both
        // shapes are loaded and browsed below.
        ASSERT_EQ(EmlSaveMessage(composed.get(), dir.File("entities.eml").c_str(), 1),
                  EML_S_SUCCESS);
        ASSERT_EQ(EmlSetTextualBody(composed.get(), "Body.\r\n", 2, nullptr, "UTF-8", 3),
                  EML_S_SUCCESS);
        ASSERT_EQ(EmlAddAttachment(composed.get(), attachment.c_str(), 2, nullptr, "Data"),
                  EML_S_SUCCESS);
        ASSERT_EQ(EmlAddEncapsulatedMessage(composed.get(), source.get()), EML_S_SUCCESS);
        ASSERT_EQ(EmlSaveMessage(composed.get(), dir.File("mixed.eml").c_str(), 1), EML_S_SUCCESS);
        // Clears the contents while the handle is still alive, so this way of freeing them is
        // walked apart from the final release.
        ASSERT_EQ(EmlClearMessageContents(composed.get(), 127), EML_S_SUCCESS);

        for (const char* name : {"entities.eml", "mixed.eml"}) {
            SCOPED_TRACE(name);
            HandlePtr loaded;
            ASSERT_EQ(EmlLoadMessage(loaded.out(), dir.File(name).c_str()), EML_S_SUCCESS);
            Browse(loaded.get(), 0);
            for (std::int32_t kind = 1; kind <= 6; ++kind) {
                std::int32_t count = 0;
                // The 1 counts the members of groups too, and EmlGetMailbox is given the same 1 so
                // that its indexes run over the same list.
                ASSERT_EQ(EmlGetMailboxCount(loaded.get(), kind, 1, &count), EML_S_SUCCESS);
                for (std::int32_t i = 0; i < count; ++i) {
                    EmlMailbox* record = nullptr;
                    ASSERT_EQ(EmlGetMailbox(loaded.get(), kind, 1, i, &record), EML_S_SUCCESS);
                    EXPECT_EQ(EmlFreeMailboxes(&record, 1), EML_S_SUCCESS);
                }
            }
            // Starts at 3 because kinds 1 and 2 have no groups and are refused with an invalid
            // parameter.
            for (std::int32_t kind = 3; kind <= 6; ++kind) {
                std::int32_t groups = 0;
                ASSERT_EQ(EmlGetGroupCount(loaded.get(), kind, &groups), EML_S_SUCCESS);
                for (std::int32_t i = 0; i < groups; ++i) {
                    EmlMailbox* members = nullptr;
                    std::int32_t count = 0;
                    ASSERT_EQ(EmlGetGroupMembers(loaded.get(), kind, i, &members, &count),
                              EML_S_SUCCESS);
                    // The members come as one block, so they go back in one call, with the count
                    // that was handed out with them.
                    EXPECT_EQ(EmlFreeMailboxes(&members, count), EML_S_SUCCESS);
                }
            }
            std::int32_t count = 0;
            ASSERT_EQ(EmlGetAttachmentCount(loaded.get(), &count), EML_S_SUCCESS);
            for (std::int32_t i = 0; i < count; ++i) {
                HandlePtr entityHandle;
                ASSERT_EQ(EmlGetAttachment(loaded.get(), i, entityHandle.out()), EML_S_SUCCESS);
                ASSERT_EQ(EmlSaveToFile(entityHandle.get(), dir.File("out.bin").c_str(), 1),
                          EML_S_SUCCESS);
            }
            ASSERT_EQ(EmlGetEncapsulatedCount(loaded.get(), &count), EML_S_SUCCESS);
            for (std::int32_t i = 0; i < count; ++i) {
                HandlePtr inner;
                ASSERT_EQ(EmlGetEncapsulated(loaded.get(), i, inner.out()), EML_S_SUCCESS);
                // An encapsulated message is browsed as a message of its own, starting again at
                // depth 0.
                Browse(inner.get(), 0);
            }
            TwoCall([&](char* b, std::int32_t* n) {
                return EmlGetTextualBody(loaded.get(), 2, nullptr, b, n);
            });
            TwoCall([&](char* b, std::int32_t* n) { return EmlGetDate(loaded.get(), 31, b, n); });
        }
        EmlSmtpClient* smtp = nullptr;
        // Neither client connects, so no network is needed; the walk covers what opening, storing
        // credentials and closing hold.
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
