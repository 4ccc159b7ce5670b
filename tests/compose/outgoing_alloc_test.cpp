// Every outgoing message operation under memory exhaustion: for N = 1, 2,
// ... the Nth allocation and all later ones fail, until the operation runs
// to its end. Each failing run must report the memory status of its step
// and leave the message as a refused call does; a later call must work.
// Leaks show in the sanitizer build.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compose/outgoing_message.h"
#include "compose/outgoing_test_util.h"
#include "support/alloc_failure.h"

namespace eml {
namespace {

using test::Dump;

// Texts longer than the standard string's inline buffer, so that every
// copy allocates.
const MailboxView kLong{"someone.with.a.long.address@mail.example", "A display name long enough"};
// The same mailbox stands at both ends and the middle one has no display name, so the group
// operations copy repeated members and an absent name.
const MailboxView kMembers[] = {kLong, {"second.member.address@mail.example", nullptr}, kLong};

// One row of the table in EveryOperation. RunUnderFailures calls setup for each N and runs op on
// that message up to twice, first under failures and then without, so op must also succeed when
// repeated on its own result.
struct AllocCase {
    const char* name;
    std::function<OutgoingMessage()> setup;
    std::function<bool(OutgoingMessage&)> op;
    // What a refused call still changes (its first step); none by default.
    std::function<void(OutgoingMessage&)> firstStep;
    bool readsFile = false;  // -20 while the file is read, -1 after
};

// Puts the textual body into the state expected after a refused SetTextualBody or AddMimeEntity:
// the three strings absent and the encoding back at 0, its value in a new message.
void ClearBody(OutgoingMessage& m) {
    m.body.Clear();
    m.bodySubtype.Clear();
    m.bodyCharset.Clear();
    m.bodyEncoding = 0;
}

// Returns the statuses of the failing runs, in order of N.
std::vector<EngineStatus> RunUnderFailures(const AllocCase& c) {
    std::vector<EngineStatus> statuses;
    // An operation that makes three allocations meets a failure at N = 1, 2 and 3 and ends the
    // loop at N = 4, where nothing is left to fail. The upper bound stops an operation that would
    // go on allocating.
    for (std::size_t n = 1; n < 100000; ++n) {
        OutgoingMessage m = c.setup();
        OutgoingMessage refused = m;
        if (c.firstStep) c.firstStep(refused);
        // Both dumps build strings and so allocate; they have to be taken before the failure scope
        // opens.
        const std::string before = Dump(m);
        const std::string afterRefusal = Dump(refused);

        // Declared outside the scope so that the checks below, whose messages allocate, run once
        // allocation works again.
        bool ok;
        bool triggered;
        {
            testing::AllocFailureScope scope(n);
            ok = c.op(m);
            // Read while the scope still exists; it tells whether the operation got as far as its
            // Nth allocation.
            triggered = scope.Triggered();
        }
        if (!triggered) {
            EXPECT_TRUE(ok) << c.name << ": runs without failures from N = " << n;
            EXPECT_EQ(m.status, 1) << c.name;
            EXPECT_GT(n, 1u) << c.name << ": never allocated, nothing was tested";
            return statuses;
        }
        if (ok) {
            // An operation may absorb a failed allocation; it must then
            // have done its whole work, which the later call checks.
            EXPECT_NE(Dump(m), before) << c.name << " N = " << n;
        } else {
            statuses.push_back(m.status);
            const bool allowed = m.status == status::kNoMemory ||
                                 (c.readsFile && m.status == status::kAttachmentFailed);
            EXPECT_TRUE(allowed) << c.name << " N = " << n << " status " << m.status;
            // m.status holds a failure code here and the refused copy does not, so this comparison
            // relies on Dump leaving the status out.
            EXPECT_EQ(Dump(m), afterRefusal) << c.name << " N = " << n;
        }
        // Still consistent: the same call now works.
        EXPECT_TRUE(c.op(m)) << c.name << " later call after N = " << n << ", status " << m.status;
        // Stops at the first bad N rather than repeating the failure for the rest. HasFailure
        // covers the whole test, so once one case has failed, the cases behind it stop after their
        // first N as well.
        if (::testing::Test::HasFailure()) return statuses;
    }
    ADD_FAILURE() << c.name << ": did not finish";
    return statuses;
}

// dir_ must stay ahead of the two paths: they are initialised by calling dir_.Write, and members
// are initialised in the order of their declaration.
class OutgoingAlloc : public ::testing::Test {
  protected:
    test::ScratchDir dir_;
    std::string file_ = dir_.Write("a file name with spaces.dat", std::string(5000, 'z'));
    // The name holds a double quote and a backslash, which need escaping inside a quoted header
    // parameter; the second AddAttachment case depends on them.
    std::string plainFile_ = dir_.Write("quote\"and\\backslash-in-name.dat", "bytes of the file");

    // The textual body, the attachment and the encapsulated message can stand together here;
    // adding an entity to this message removes all three.
    OutgoingMessage Filled() const {
        OutgoingMessage m;
        EXPECT_TRUE(m.AddAuthor(kLong));
        EXPECT_TRUE(m.SetSender(kLong));
        EXPECT_TRUE(m.AddRecipient(kLong, RCPT_TO));
        EXPECT_TRUE(m.AddHeader("X-Long-Field-Name-Here", "and a body long enough to allocate"));
        EXPECT_TRUE(m.SetSubject("A subject line long enough to allocate"));
        EXPECT_TRUE(
            m.SetTextualBody("A textual body long enough to allocate", nullptr, nullptr, 0));
        EXPECT_TRUE(m.AddAttachment(file_.c_str(), 2, nullptr, "A description long enough"));
        EXPECT_TRUE(
            m.AddEncapsulatedMessage(test::SampleParsedMessage("an inner body, long enough")));
        return m;
    }
    // The first AddMimeEntity drops the body, attachment and encapsulated message that Filled put
    // in, while addresses, subject and header stay. Entity indexes start at 0, so the field goes
    // to the second entity.
    OutgoingMessage WithEntities() const {
        OutgoingMessage m = Filled();
        EXPECT_TRUE(m.AddMimeEntity("Entity body long enough to allocate", "html", "utf-8", 0,
                                    "entity display name.html", "entity description text", false));
        EXPECT_TRUE(
            m.AddMimeEntity("Second entity body", nullptr, nullptr, 2, nullptr, nullptr, true));
        EXPECT_TRUE(m.AddMimeEntityHeader(1, "X-Entity-Field", "an entity field body"));
        return m;
    }
};

TEST_F(OutgoingAlloc, EveryOperation) {
    auto filled = [this] { return Filled(); };
    auto withEntities = [this] { return WithEntities(); };
    // AddAttachment and AddEncapsulatedMessage remove existing entities before any step that can
    // fail here, so a failed call still loses them.
    auto dropEntities = [](OutgoingMessage& m) { m.entities.clear(); };
    const OutgoingMessage copySource = WithEntities();
    const ParsedMessage inner = test::SampleParsedMessage("the body of another message");
    const AllocCase cases[] = {
        {"AddAuthor", filled, [](OutgoingMessage& m) { return m.AddAuthor(kLong); }, nullptr,
         false},
        {"SetSender", filled, [](OutgoingMessage& m) { return m.SetSender(kLong); },
         [](OutgoingMessage& m) { m.sender = Mailbox(); }, false},
        {"AddReplyTo", filled, [](OutgoingMessage& m) { return m.AddReplyTo(kLong); }, nullptr,
         false},
        {"AddRecipient", filled, [](OutgoingMessage& m) { return m.AddRecipient(kLong, RCPT_BCC); },
         nullptr, false},
        {"AddReplyToGroup", filled,
         [](OutgoingMessage& m) {
             return m.AddReplyToGroup("  A group name long enough  ", kMembers, 3, true);
         },
         nullptr, false},
        {"AddRecipientsGroup", filled,
         [](OutgoingMessage& m) {
             return m.AddRecipientsGroup("A group name long enough", kMembers, 3, RCPT_CC, false);
         },
         nullptr, false},
        {"SetSubject", filled,
         [](OutgoingMessage& m) {
             return m.SetSubject("Another subject, long enough to allocate");
         },
         [](OutgoingMessage& m) { m.subject.Clear(); }, false},
        {"AddHeader", filled,
         [](OutgoingMessage& m) {
             return m.AddHeader("X-Another-Long-Field", "another body long enough");
         },
         nullptr, false},
        {"SetTextualBody", withEntities,
         [](OutgoingMessage& m) {
             return m.SetTextualBody("A new body text, long enough to allocate",
                                     "x-long-subtype-name", "a charset with spaces in it",
                                     BODY_ENC_QUOTEDPRINTABLE);
         },
         [](OutgoingMessage& m) {
             // Body and entities go before the new texts are copied, so a failed call leaves
             // neither the old body nor the new one.
             ClearBody(m);
             m.entities.clear();
         },
         false},
        {"SetTextualBody defaults", withEntities,
         [](OutgoingMessage& m) {
             return m.SetTextualBody("A new body text, long enough to allocate", nullptr, nullptr,
                                     0);
         },
         [](OutgoingMessage& m) {
             ClearBody(m);
             m.entities.clear();
         },
         false},
        {"AddAttachment", withEntities,
         [this](OutgoingMessage& m) {
             return m.AddAttachment(file_.c_str(), ATTACH_ENC_QUOTEDPRINTABLE, nullptr,
                                    "A description long enough to allocate");
         },
         dropEntities, true},
        {"AddAttachment quoting the file name", filled,
         [this](OutgoingMessage& m) {
             return m.AddAttachment(plainFile_.c_str(), 2, nullptr, nullptr);
         },
         nullptr, true},
        {"AddAttachment with display name", filled,
         [this](OutgoingMessage& m) {
             return m.AddAttachment(file_.c_str(), 2, "a display name with spaces", nullptr);
         },
         nullptr, true},
        {"AddEncapsulatedMessage", withEntities,
         [&inner](OutgoingMessage& m) { return m.AddEncapsulatedMessage(inner); }, dropEntities,
         false},
        {"AddMimeEntity", filled,
         [](OutgoingMessage& m) {
             return m.AddMimeEntity("An entity body, long enough to allocate",
                                    "x-long-subtype-name", "a charset with spaces in it",
                                    ENTITY_ENC_OTHER, "a display name with spaces",
                                    "A description long enough", true);
         },
         [](OutgoingMessage& m) {
             // The reverse of dropEntities: the body, attachments and encapsulated messages go,
             // while entities already present would stay.
             ClearBody(m);
             m.attachments.clear();
             m.encapsulated.clear();
         },
         false},
        {"AddMimeEntityHeader", withEntities,
         [](OutgoingMessage& m) {
             // Index 0 is the first of the two entities from WithEntities. Blanks around the name
             // are accepted here, whereas AddHeader refuses them.
             return m.AddMimeEntityHeader(0, "  X-Trimmed-Field-Name  ",
                                          "a field body long enough");
         },
         nullptr, false},
        {"CopyFrom", filled, [&copySource](OutgoingMessage& m) { return m.CopyFrom(copySource); },
         nullptr, false},
    };
    for (const AllocCase& c : cases) {
        const std::vector<EngineStatus> statuses = RunUnderFailures(c);
        if (c.readsFile) {
            // Reading fails first with -20; once it is done only -1 remains.
            ASSERT_FALSE(statuses.empty()) << c.name;
            EXPECT_EQ(statuses.front(), status::kAttachmentFailed) << c.name;
            bool pastRead = false;
            // Once -1 has been seen, -20 may not come back: -20, -20, -1, -1 passes, while -20,
            // -1, -20 fails at the third entry. pastRead must also end true, or no run got beyond
            // the read.
            for (EngineStatus s : statuses) {
                if (s == status::kNoMemory) pastRead = true;
                EXPECT_FALSE(pastRead && s == status::kAttachmentFailed) << c.name;
            }
            EXPECT_TRUE(pastRead) << c.name << ": no failure after the read";
        }
    }
}

// A failed copy leaves the target as it was.
TEST_F(OutgoingAlloc, FailedCopyLeavesTarget) {
    const OutgoingMessage source = WithEntities();
    OutgoingMessage target;
    ASSERT_TRUE(target.AddAuthor(kLong));
    const std::string before = Dump(target);
    bool ok;
    {
        // Two allocations succeed and the third fails, so the copy breaks off part way; the
        // target's single author then shows whether it was touched.
        testing::AllocFailureScope scope(3);
        ok = target.CopyFrom(source);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(target.status, status::kNoMemory);
    EXPECT_EQ(Dump(target), before);
    EXPECT_TRUE(target.CopyFrom(source));
    EXPECT_EQ(Dump(target), Dump(source));
}

TEST_F(OutgoingAlloc, ClearContentsNeverAllocates) {
    OutgoingMessage m = WithEntities();
    // Opened after the message is built, as WithEntities allocates. ClearContents could absorb a
    // failed allocation and still return true, so it is Triggered that proves it made none.
    testing::AllocFailureScope scope(1);
    EXPECT_TRUE(m.ClearContents(MSG_CLEAR_ALL));
    EXPECT_FALSE(scope.Triggered());
}

}  // namespace
}  // namespace eml
