/*
 * Checks which input the operations of OutgoingMessage accept, which status they report and what
 * they leave in the message. Most tests walk a table that pairs input with the expected status,
 * where 1 is success and negative values are refusals; rows with two faults fix the order of the
 * checks. Each row works on a new message, because a status once set to a failure survives later
 * successes. Text dumps taken before and after a call show that a refusal changed nothing, except
 * in SetSender and SetSubject, which clear the old value first. The last tests fill a whole
 * message to check selective clearing and copying.
 */
#include "compose/outgoing_message.h"

#include <gtest/gtest.h>

#include <string>

#include "compose/outgoing_test_util.h"

namespace eml {
namespace {

using test::Dump;

// Keeps an absent text apart from an empty one in failure messages: a null pointer gives <absent>,
// an empty string gives ''. A std::string must not be built from a null pointer, hence the test
// first.
std::string Show(const char* text) {
    return text == nullptr ? std::string("<absent>") : "'" + std::string(text) + "'";
}

// The status starts at the success value, so a message on which nothing has failed reads as 1.
// IsNone stands for an absent text, which is not the same as an empty one.
TEST(OutgoingMessage, CreatedEmpty) {
    OutgoingMessage m;
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.bodyEncoding, 0);
    EXPECT_TRUE(m.subject.IsNone());
    EXPECT_TRUE(m.body.IsNone());
    EXPECT_FALSE(m.HasSender());
    EXPECT_EQ(m.EntityCount(), 0);
    EXPECT_EQ(m.AttachmentCount(), 0);
    EXPECT_EQ(m.EncapsulatedCount(), 0);
}

// A null pointer in either text means absent. In want, -12 is a refusal because of the display
// name and -13 one because of the address; a row with both faults expects -12.
struct MailboxRow {
    const char* address;
    const char* displayName;
    EngineStatus want;
};

// Shared by every mailbox operation; the display name is checked first.
const MailboxRow kMailboxRows[] = {
    {"a@b.example", nullptr, 1},
    {"joe@b.example", "Joe Smith", 1},
    {"joe@b.example", "Joe\r\n Smith", 1},  // folded display name
    {"joe@b.example", "", 1},
    {"joe@b.example", "Joe\nSmith", -12},    // bare LF
    {"joe@b.example", "Joe\r\nSmith", -12},  // CR LF without white space
    {"joe@b.example", "Jo\xc3\xa9", -12},    // 8-bit
    {"a@@b.example", "Bad\nName", -12},      // display name first
    {nullptr, "Joe", -13},
    {"", nullptr, -13},
    {"ab.example", nullptr, -13},
    {"a@b@c.example", nullptr, -13},
    {"a@@b.example", nullptr, -13},
    {"@b.example", nullptr, -13},
    {"a@", nullptr, -13},
    {"a@b.\xc3\xa9xample", nullptr, -13},
    {"a@b.example\r\n", nullptr, -13},
    {"joe@b.example", "Joe\r\n \r\n Smith", -12},  // a folded line of white space only
    {"joe@b.example", "Joe\r\n\t ", -12},
    // The address goes into MAIL FROM / RCPT TO: no line breaks, no
    // brackets but one pair around the whole address.
    {"a@b\r\n .example", nullptr, -13},
    {"<a@b.example>", nullptr, 1},
    {"  <a@b.example>  ", nullptr, 1},
    {"<a@b.example", nullptr, -13},
    {"a@b.example>", nullptr, -13},
    {"<a@b.example>x", nullptr, -13},
    {"a@b.example> SIZE=100", nullptr, -13},
    {"<a@b.example><x>", nullptr, -13},
    {"<<a@b.example>>", nullptr, -13},
    {"a<b@c.example", nullptr, -13},
    // the "@" at either end inside the brackets
    {"<@example.com>", nullptr, -13},
    {"<a@>", nullptr, -13},
    {" < @b.example > ", nullptr, -13},
    {"<a@b.example @>", nullptr, -13},
};

// Runs each address row against each operation that appends a mailbox. Every target also names the
// list it should fill, so an operation that stored the mailbox in the wrong list would fail the
// size check.
TEST(OutgoingMessage, MailboxChecksForEveryMailboxOperation) {
    using Op = bool (*)(OutgoingMessage&, const MailboxView&);
    struct Target {
        const char* name;
        Op op;
        // Points into the message passed in, so the result is usable only while that message
        // lives.
        const MailArray<Mailbox>* (*list)(const OutgoingMessage&);
    } targets[] = {
        {"AddAuthor", [](OutgoingMessage& m, const MailboxView& v) { return m.AddAuthor(v); },
         [](const OutgoingMessage& m) { return &m.authors; }},
        {"AddReplyTo", [](OutgoingMessage& m, const MailboxView& v) { return m.AddReplyTo(v); },
         [](const OutgoingMessage& m) { return &m.replyTo; }},
        {"AddRecipient To",
         [](OutgoingMessage& m, const MailboxView& v) { return m.AddRecipient(v, RCPT_TO); },
         [](const OutgoingMessage& m) { return &m.to; }},
        {"AddRecipient Cc",
         [](OutgoingMessage& m, const MailboxView& v) { return m.AddRecipient(v, RCPT_CC); },
         [](const OutgoingMessage& m) { return &m.cc; }},
        {"AddRecipient Bcc",
         [](OutgoingMessage& m, const MailboxView& v) { return m.AddRecipient(v, RCPT_BCC); },
         [](const OutgoingMessage& m) { return &m.bcc; }},
    };
    for (const Target& target : targets) {
        int index = 0;
        for (const MailboxRow& row : kMailboxRows) {
            OutgoingMessage m;
            // All five lists start with one mailbox. An accepted call must then give a size of 2
            // with the new entry last, and a refused call has existing content that it could
            // damage.
            ASSERT_TRUE(m.AddAuthor({"first@b.example", "First"}));
            ASSERT_TRUE(m.AddReplyTo({"first@b.example", "First"}));
            ASSERT_TRUE(m.AddRecipient({"first@b.example", "First"}, RCPT_TO));
            ASSERT_TRUE(m.AddRecipient({"first@b.example", "First"}, RCPT_CC));
            ASSERT_TRUE(m.AddRecipient({"first@b.example", "First"}, RCPT_BCC));
            const std::string before = Dump(m);
            const bool ok = target.op(m, {row.address, row.displayName});
            const std::string where = std::string(target.name) + " row " + std::to_string(index) +
                                      " " + Show(row.address) + " " + Show(row.displayName);
            EXPECT_EQ(ok, row.want == 1) << where;
            EXPECT_EQ(m.status, row.want) << where;
            const MailArray<Mailbox>& list = *target.list(m);
            if (row.want == 1) {
                // An assertion that ends the test, because list[1] below would be out of range if
                // nothing had been appended.
                ASSERT_EQ(list.size(), 2u) << where;
                EXPECT_EQ(list[1].address.OrNull() != nullptr, true) << where;
                EXPECT_EQ(list[1].address.view(), row.address) << where;
                EXPECT_EQ(Dump(list[1].displayName),
                          row.displayName ? "'" + std::string(row.displayName) + "'" : "<none>")
                    << where;
                EXPECT_EQ(list[0].address.view(), "first@b.example") << "order kept, " << where;
            } else {
                EXPECT_EQ(Dump(m), before) << "a refused call changes nothing, " << where;
            }
            ++index;
        }
    }
}

// Uses the same rows as the list operations but expects another result on refusal: the old sender
// is lost, where a list would keep its entries.
TEST(OutgoingMessage, SetSenderRunsTheMailboxChecks) {
    int index = 0;
    for (const MailboxRow& row : kMailboxRows) {
        if (row.address == nullptr) continue;  // an absent address clears instead
        OutgoingMessage m;
        ASSERT_TRUE(m.SetSender({"old@b.example", "Old"}));
        const bool ok = m.SetSender({row.address, row.displayName});
        EXPECT_EQ(ok, row.want == 1) << "row " << index;
        EXPECT_EQ(m.status, row.want) << "row " << index;
        if (row.want == 1) {
            EXPECT_EQ(m.sender.address.view(), row.address) << "row " << index;
        } else {
            // The sender is cleared before the check.
            EXPECT_FALSE(m.HasSender()) << "row " << index;
            EXPECT_TRUE(m.sender.displayName.IsNone()) << "row " << index;
        }
        ++index;
    }
}

// An absent address is a request to clear and succeeds with status 1, whereas an empty address is
// refused with -13 like any other bad one.
TEST(OutgoingMessage, SetSenderWithoutAddressClears) {
    OutgoingMessage m;
    ASSERT_TRUE(m.SetSender({"s@b.example", "Sender"}));
    EXPECT_TRUE(m.HasSender());
    // The display name is not looked at when there is no address.
    EXPECT_TRUE(m.SetSender({nullptr, "Bad\nName"}));
    EXPECT_EQ(m.status, 1);
    EXPECT_FALSE(m.HasSender());
    EXPECT_TRUE(m.sender.displayName.IsNone());
}

// The kinds 0, 4 and -1 match none of the three recipient kinds and give -14, but only when the
// mailbox itself is good. The address "bad" with kind 9 has two faults and reports -13, the
// earlier check.
TEST(OutgoingMessage, RecipientKindIsCheckedAfterTheMailbox) {
    struct Row {
        const char* address;
        std::int32_t kind;
        EngineStatus want;
    } rows[] = {
        {"a@b.example", 0, -14}, {"a@b.example", 4, -14}, {"a@b.example", -1, -14},
        {"bad", 0, -13},         {"bad", 9, -13},
    };
    for (const Row& row : rows) {
        OutgoingMessage m;
        EXPECT_FALSE(m.AddRecipient({row.address, nullptr}, row.kind));
        EXPECT_EQ(m.status, row.want) << row.address << " kind " << row.kind;
        EXPECT_EQ(Dump(m), Dump(OutgoingMessage()));
    }
}

// A later success does not set the status back to 1. The return value tells whether a call worked;
// the status tells why the last failing one did not.
TEST(OutgoingMessage, StatusKeepsLastFailure) {
    OutgoingMessage m;
    EXPECT_FALSE(m.AddAuthor({"bad", nullptr}));
    EXPECT_EQ(m.status, -13);
    EXPECT_TRUE(m.AddAuthor({"a@b.example", nullptr}));
    EXPECT_EQ(m.status, -13);
}

const MailboxView kTwoMembers[] = {{"one@b.example", "One"}, {"two@b.example", nullptr}};

// members is borrowed and count says how many of its entries may be read. storedName is the name
// expected after trimming and is null in refused rows, where it is not looked at.
struct GroupRow {
    const char* name;
    const MailboxView* members;
    std::int32_t count;
    std::int32_t kind;
    EngineStatus want;
    const char* storedName;
};

// The rows follow the steps: missing arguments, name, members, kind. A row with several faults
// must report the earliest step: "Team\nA" with a bad second member and kind 7 gives -12, and with
// the name "Team" the same members and kind give -13.
TEST(OutgoingMessage, GroupStatusesInStepOrder) {
    // Refused with a count of 2 but accepted with a count of 1, which shows that entries beyond
    // the count are not checked.
    const MailboxView badSecond[] = {{"one@b.example", nullptr}, {"two", nullptr}};
    // The first member has a bad display name and the second a bad address. The answer -12 shows
    // that one member is checked completely before the next.
    const MailboxView badFirstName[] = {{"one@b.example", "x\ny"}, {"two", nullptr}};
    const GroupRow rows[] = {
        {"Team", kTwoMembers, 2, RCPT_TO, 1, "Team"},
        {"  Team A  ", kTwoMembers, 1, RCPT_CC, 1, "Team A"},
        {"\tTeam", kTwoMembers, 2, RCPT_BCC, 1, "\tTeam"},
        {"Folded\r\n Team", kTwoMembers, 2, RCPT_TO, 1, "Folded\r\n Team"},
        // 1. missing arguments
        {nullptr, kTwoMembers, 2, RCPT_TO, -14, nullptr},
        {"Team", nullptr, 2, RCPT_TO, -14, nullptr},
        {"Team", kTwoMembers, 0, RCPT_TO, -14, nullptr},
        {"Team", kTwoMembers, -1, RCPT_TO, -14, nullptr},
        {"   ", kTwoMembers, 0, RCPT_TO, -14, nullptr},
        // 2. the name
        {"   ", kTwoMembers, 2, RCPT_TO, -12, nullptr},
        // the trimmed name must stay header text: no fold left at its end
        {" \r\n ", kTwoMembers, 2, RCPT_TO, -12, nullptr},
        {"Team\r\n ", kTwoMembers, 2, RCPT_TO, -12, nullptr},
        {"", kTwoMembers, 2, RCPT_TO, -12, nullptr},
        {"Team\nA", kTwoMembers, 2, RCPT_TO, -12, nullptr},
        {"Team\r\n \r\n A", kTwoMembers, 2, RCPT_TO, -12, nullptr},
        {"T\xc3\xa9", kTwoMembers, 2, RCPT_TO, -12, nullptr},
        {"Team\nA", badSecond, 2, 7, -12, nullptr},
        // 3. the members, in order
        {"Team", badSecond, 2, RCPT_TO, -13, nullptr},
        {"Team", badSecond, 1, RCPT_TO, 1, "Team"},  // only the first is read
        {"Team", badFirstName, 2, RCPT_TO, -12, nullptr},
        {"Team", badSecond, 2, 7, -13, nullptr},
        // 4. the kind, last
        {"Team", kTwoMembers, 2, 0, -14, nullptr},
        {"Team", kTwoMembers, 2, 4, -14, nullptr},
    };
    int index = 0;
    for (const GroupRow& row : rows) {
        OutgoingMessage m;
        const std::string before = Dump(m);
        const bool ok = m.AddRecipientsGroup(row.name, row.members, row.count, row.kind, true);
        EXPECT_EQ(ok, row.want == 1) << "row " << index;
        EXPECT_EQ(m.status, row.want) << "row " << index;
        if (row.want == 1) {
            // Rows with an unknown kind do not get here, since they expect a refusal; the last
            // branch therefore stands for RCPT_BCC alone.
            const MailArray<AddressGroup>& list = row.kind == RCPT_TO   ? m.toGroups
                                                  : row.kind == RCPT_CC ? m.ccGroups
                                                                        : m.bccGroups;
            ASSERT_EQ(list.size(), 1u) << "row " << index;
            EXPECT_EQ(list[0].name.view(), row.storedName) << "row " << index;
            EXPECT_EQ(list[0].members.size(), static_cast<std::size_t>(row.count))
                << "row " << index;
            EXPECT_TRUE(list[0].disclose);
        } else {
            EXPECT_EQ(Dump(m), before) << "row " << index;
        }
        // The reply-to form runs the same steps, without a kind.
        if (row.kind >= RCPT_TO && row.kind <= RCPT_BCC) {
            // Rows with an unknown kind are left out because this call has no kind to refuse:
            // "Team" with two good members and kind 0 gives -14 above but would succeed here.
            OutgoingMessage r;
            EXPECT_EQ(r.AddReplyToGroup(row.name, row.members, row.count, false), row.want == 1)
                << "reply-to row " << index;
            EXPECT_EQ(r.status, row.want) << "reply-to row " << index;
            EXPECT_EQ(r.replyToGroups.size(), row.want == 1 ? 1u : 0u) << "reply-to row " << index;
        }
        ++index;
    }
}

TEST(OutgoingMessage, GroupsKeepMembersFlagAndOrder) {
    OutgoingMessage m;
    ASSERT_TRUE(m.AddReplyToGroup("Replies", kTwoMembers, 2, false));
    ASSERT_TRUE(m.AddRecipientsGroup("First", kTwoMembers, 2, RCPT_TO, true));
    // Starts at the second member with a count of 1, so this group holds only that one.
    ASSERT_TRUE(m.AddRecipientsGroup("Second", kTwoMembers + 1, 1, RCPT_TO, false));
    EXPECT_EQ(Dump(m.replyToGroups[0]),
              "'Replies'-['one@b.example'/'One';'two@b.example'/<none>;]");
    ASSERT_EQ(m.toGroups.size(), 2u);
    EXPECT_EQ(Dump(m.toGroups[0]), "'First'+['one@b.example'/'One';'two@b.example'/<none>;]");
    EXPECT_EQ(Dump(m.toGroups[1]), "'Second'-['two@b.example'/<none>;]");
    // Groups have lists of their own, so adding them leaves the plain recipients alone.
    EXPECT_TRUE(m.to.empty());
    EXPECT_TRUE(m.ccGroups.empty());
}

// Subjects around the 998-character line limit ("Subject: " takes 9).
const std::string kLong989(989, 's');
// These texts are named constants because the table rows keep only pointers from c_str(), which
// need a living string behind them. Definitions in one file are initialised from top to bottom, so
// this one must stay below kLong989.
const std::string kLong989Stored = "'" + kLong989 + "'";
// One character too many: 9 + 990 = 999, with no white space to fold at.
const std::string kLong990(990, 's');
const std::string kTextAfterLimit = "a " + std::string(998, 's');    // after a fold still 999
const std::string kWhiteSpaceAfter = std::string(989, 's') + "   ";  // a line of spaces after
// 1201 characters, but the blank in the middle allows a fold: the lines then take 9 + 600 = 609
// and 1 + 600 = 601 characters.
const std::string kFoldable = std::string(600, 's') + " " + std::string(600, 't');
const std::string kFoldableStored = "'" + kFoldable + "'";

// A null text succeeds and leaves the subject absent, while an empty text is stored as empty.
// Accepted text is stored as given: existing folds stay, and a long line that could be folded gets
// no fold at this point.
TEST(OutgoingMessage, SetSubject) {
    struct Row {
        const char* text;
        EngineStatus want;
        const char* stored;  // Dump of the subject afterwards
    } rows[] = {
        {"Hello", 1, "'Hello'"},
        {nullptr, 1, "<none>"},
        {"", 1, "''"},
        {"=?utf-8?Q?Gr=C3=BC=C3=9Fe?=", 1, "'=?utf-8?Q?Gr=C3=BC=C3=9Fe?='"},
        {"Long\r\n subject", 1, "'Long\r\n subject'"},
        {"Two\r\nlines", -15, "<none>"},
        {"Bare\nLF", -15, "<none>"},
        {"x\r\n \r\n Injected: 1", -15, "<none>"},  // a folded line of white space only
        {"x\r\n\t \r\n y", -15, "<none>"},
        // a line beyond 998 characters must fold at white space
        {kLong989.c_str(), 1, kLong989Stored.c_str()},
        {kLong990.c_str(), -15, "<none>"},
        {kTextAfterLimit.c_str(), -15, "<none>"},
        {kWhiteSpaceAfter.c_str(), -15, "<none>"},
        {kFoldable.c_str(), 1, kFoldableStored.c_str()},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         -15, "<none>"},
    };
    for (const Row& row : rows) {
        OutgoingMessage m;
        ASSERT_TRUE(m.SetSubject("Old subject"));
        EXPECT_EQ(m.SetSubject(row.text), row.want == 1) << Show(row.text);
        EXPECT_EQ(m.status, row.want) << Show(row.text);
        EXPECT_EQ(Dump(m.subject), row.stored) << Show(row.text);
    }
}

const std::string kHeader993(993, 'h');
const std::string kHeader994(994, 'h');
const std::string kHeaderFolded = std::string(600, 'h') + " " + std::string(600, 'i');
// The limit holds for each line and not just the first: the second line is its leading blank plus
// 998 characters, 999 in all.
const std::string kHeaderLongSecond = "a\r\n " + std::string(998, 'h');
const std::string kName995(995, 'N');  // with ": v" a line of 998
// The name is valid by itself, but with ": v" it makes a line of 999 characters. The refusal is
// therefore the -15 of the body check and not the -16 of the name check.
const std::string kName996(996, 'N');

// The checks run in the order name (-16), names reserved for the writer (-14), body (-15). Rows
// with a bad body and an earlier fault show this: "X Y" gives -16 and "Subject" gives -14 with the
// same body.
TEST(OutgoingMessage, AddHeaderStatusesInStepOrder) {
    struct Row {
        const char* name;
        const char* body;
        EngineStatus want;
    } rows[] = {
        {"X-Mailer", "ZEPO", 1},
        {"Received", "from a by b", 1},
        {"Content-Disposition", "inline", 1},  // not one the writer makes
        {"X-Empty", nullptr, 1},
        {"X-Folded", "a\r\n b", 1},
        {nullptr, "v", -16},
        {"", "v", -16},
        {"X:Y", "v", -16},
        {"X Y", "v", -16},
        {" X-Mailer", "v", -16},  // not trimmed here
        {"X-\xc3\xa9", "v", -16},
        {"X Y", "bad\r\nbody", -16},
        {"Subject", "v", -14},
        {"sUbJeCt", "v", -14},
        {"MESSAGE-ID", "v", -14},
        {"Subject", "bad\r\nbody", -14},
        {"X-A", "bad\r\nbody", -15},
        {"X-A", "bare\nLF", -15},
        {"X-A", "8-bit \xc3\xa9", -15},
        {"X-A", "ends\r\n", -15},
        {"X-A", "x\r\n \r\n Injected: 1", -15},
        {"X-A", "ends\r\n \t", -15},
        // "X-A: " takes 5 of the 998 characters of a line
        {"X-A", kHeader993.c_str(), 1},
        {"X-A", kHeader994.c_str(), -15},
        {"X-A", kHeaderFolded.c_str(), 1},
        {"X-A", kHeaderLongSecond.c_str(), -15},
        {kName995.c_str(), "v", 1},
        {kName996.c_str(), "v", -15},
    };
    for (const Row& row : rows) {
        OutgoingMessage m;
        // A field already in place shows that new ones go to the end and that a refusal leaves it
        // alone.
        ASSERT_TRUE(m.AddHeader("X-First", "1"));
        const std::string before = Dump(m);
        EXPECT_EQ(m.AddHeader(row.name, row.body), row.want == 1) << Show(row.name);
        EXPECT_EQ(m.status, row.want) << Show(row.name) << " " << Show(row.body);
        if (row.want == 1) {
            ASSERT_EQ(m.headers.size(), 2u);
            EXPECT_EQ(m.headers[1].name.view(), row.name);
            // An absent body is accepted and must stay absent instead of turning into an empty
            // one. The text is compared only when there is one, as a null pointer cannot be
            // compared as a string.
            EXPECT_EQ(m.headers[1].body.OrNull() == nullptr, row.body == nullptr);
            if (row.body) {
                EXPECT_EQ(m.headers[1].body.view(), row.body);
            }
        } else {
            EXPECT_EQ(Dump(m), before) << Show(row.name);
        }
    }
}

TEST(OutgoingMessage, EveryWriterFieldNameIsRefused) {
    // The last four names repeat earlier ones in other letter case, because field names match
    // without regard to case.
    for (const char* name : {"From", "Sender", "Reply-To", "To", "Cc", "Bcc", "Subject",
                             "MIME-Version", "Content-Type", "Content-Transfer-Encoding", "Date",
                             "Message-ID", "from", "reply-to", "mime-version", "DATE"}) {
        OutgoingMessage m;
        EXPECT_FALSE(m.AddHeader(name, "x")) << name;
        EXPECT_EQ(m.status, -14) << name;
    }
    // Near misses are ordinary fields.
    for (const char* name : {"Froms", "X-To", "Date2", "Message-IDs", "Content-Types"}) {
        // The whole name has to match: "Froms" starts with a reserved name and "X-To" ends with
        // one, yet both are accepted.
        OutgoingMessage m;
        EXPECT_TRUE(m.AddHeader(name, "x")) << name;
    }
}

// A message with something in every member that ClearContents touches,
// the body parts' exclusions set aside.
OutgoingMessage FullMessage() {
    OutgoingMessage m;
    // Serves as a single mailbox and, through its address with a count of 1, as the member array
    // of the groups.
    const MailboxView one{"one@b.example", "One"};
    EXPECT_TRUE(m.AddAuthor(one));
    EXPECT_TRUE(m.SetSender(one));
    EXPECT_TRUE(m.AddReplyTo(one));
    EXPECT_TRUE(m.AddReplyToGroup("G", &one, 1, true));
    for (std::int32_t kind : {RCPT_TO, RCPT_CC, RCPT_BCC}) {
        EXPECT_TRUE(m.AddRecipient(one, kind));
        EXPECT_TRUE(m.AddRecipientsGroup("G", &one, 1, kind, false));
    }
    EXPECT_TRUE(m.SetSubject("Subject"));
    EXPECT_TRUE(m.AddHeader("X-A", "1"));
    EXPECT_TRUE(m.SetTextualBody("Body", nullptr, nullptr, BODY_ENC_AUTO));
    EXPECT_TRUE(m.AddEncapsulatedMessage(test::SampleParsedMessage("inner body")));
    // Put into the list directly, so no file on disk is needed as it would be for AddAttachment.
    FileAttachment attachment;
    attachment.fileName.Assign("a.bin");
    m.attachments.push_back(attachment);
    // Has to come after AddEncapsulatedMessage, which would remove the entity again.
    m.entities.push_back(OutgoingEntity());  // directly: entities exclude the rest
    return m;
}

// Which member groups are non-empty, as a string of seven flags.
std::string Filled(const OutgoingMessage& m) {
    // The letters stand in the order of the option bits, from 1 for A up to 64 for E, so a row's
    // expected text can be read off its number. R covers two lists and T six; such a letter turns
    // into - only when all its lists are empty.
    std::string out;
    out += m.authors.empty() ? '-' : 'A';
    out += (m.replyTo.empty() && m.replyToGroups.empty()) ? '-' : 'R';
    const bool noRecipients = m.to.empty() && m.cc.empty() && m.bcc.empty() && m.toGroups.empty() &&
                              m.ccGroups.empty() && m.bccGroups.empty();
    out += noRecipients ? '-' : 'T';
    out += m.headers.empty() ? '-' : 'H';
    out += m.attachments.empty() ? '-' : 'F';
    out += m.encapsulated.empty() ? '-' : 'M';
    out += m.entities.empty() ? '-' : 'E';
    return out;
}

// Options add up: 5 is 1 + 4 and clears authors and recipients, leaving "-R-HFME". The value 127
// sets all seven bits. The unknown bit 128 is ignored without an error, and -1, with every bit
// set, clears the same as 127.
TEST(OutgoingMessage, ClearContentsBitsAreIndependent) {
    struct Row {
        std::int32_t options;
        const char* left;
    } rows[] = {
        {0, "ARTHFME"},   {1, "-RTHFME"},   {2, "A-THFME"},  {4, "AR-HFME"}, {8, "ART-FME"},
        {16, "ARTH-ME"},  {32, "ARTHF-E"},  {64, "ARTHFM-"}, {5, "-R-HFME"}, {96, "ARTHF--"},
        {127, "-------"}, {128, "ARTHFME"}, {-1, "-------"},
    };
    for (const Row& row : rows) {
        OutgoingMessage m = FullMessage();
        // Without a full message at the start, a dash in the result would not prove that the
        // option cleared anything.
        ASSERT_EQ(Filled(m), "ARTHFME");
        EXPECT_TRUE(m.ClearContents(row.options));
        EXPECT_EQ(Filled(m), row.left) << "options " << row.options;
        // Every group list goes with its bit, not only the mailbox lists.
        if (row.options & MSG_CLEAR_REPLYTO) {
            EXPECT_TRUE(m.replyToGroups.empty());
        }
        if (row.options & MSG_CLEAR_RECIPIENTS) {
            EXPECT_TRUE(m.toGroups.empty() && m.ccGroups.empty() && m.bccGroups.empty());
        }
        // No bit touches sender, subject or the textual body.
        EXPECT_TRUE(m.HasSender()) << "options " << row.options;
        EXPECT_EQ(m.subject.view(), "Subject");
        EXPECT_EQ(m.body.view(), "Body");
        // The value of BODY_ENC_AUTO, as set by FullMessage; clearing must not put it back to 0.
        EXPECT_EQ(m.bodyEncoding, 1);
        EXPECT_EQ(m.status, 1);
    }
}

// Covers both ways to copy, the constructor and CopyFrom. The dump is kept as plain text, so later
// changes to the original cannot alter what the copies are compared with.
TEST(OutgoingMessage, CopyIsDeep) {
    OutgoingMessage original = FullMessage();
    original.attachments[0].data = "file bytes";
    original.attachments[0].length = 10;
    original.entities[0].fields.push_back({MailString("X-E"), MailString("1")});
    const std::string dumped = Dump(original);

    OutgoingMessage copy(original);
    EXPECT_EQ(Dump(copy), dumped);
    OutgoingMessage target;
    // The old author must be gone afterwards, since CopyFrom replaces the content of its target
    // and does not add to it.
    ASSERT_TRUE(target.AddAuthor({"old@b.example", nullptr}));
    ASSERT_TRUE(target.CopyFrom(original));
    EXPECT_EQ(Dump(target), dumped);
    ASSERT_TRUE(target.CopyFrom(target));  // copying onto itself keeps it
    EXPECT_EQ(Dump(target), dumped);

    // Changing every kind of part of the original leaves the copies alone.
    original.authors[0].address.Append("x");
    // These edits reach into nested lists, where a copy that shared its parts would change too.
    // They must come before ClearContents, which empties the lists that the indexes refer to.
    original.replyToGroups[0].members[0].displayName.Append("x");
    original.headers[0].body.Append("x");
    original.attachments[0].data[0] = 'F';
    original.attachments[0].displayName.Assign("changed");
    original.encapsulated[0].body.Append("x");
    // Two levels down: an entity inside an encapsulated message, which a copy of the outer list
    // alone would miss.
    original.encapsulated[0].entities[0].body.Append("x");
    original.entities[0].fields[0].body.Append("x");
    ASSERT_TRUE(original.ClearContents(MSG_CLEAR_ALL));
    ASSERT_TRUE(original.SetSubject("Other"));
    EXPECT_EQ(Dump(copy), dumped);
    EXPECT_EQ(Dump(target), dumped);
    EXPECT_EQ(copy.attachments[0].data, "file bytes");
    EXPECT_EQ(copy.encapsulated[0].entities[0].body.view(),
              "the only entity of the sample message");
}

// The encoded text is the one part of an attachment that copies leave out; the file data and its
// length do go along. Code that needs the encoded text in a copy has to produce it again.
TEST(OutgoingMessage, CopyLeavesTheEncodedTextBehind) {
    FileAttachment attachment;
    attachment.data = "abc";
    attachment.length = 3;
    // Allocate hands out a buffer to write into and may return null, so the pointer is checked
    // before use. SetLength then records that one character is filled, which gives the source an
    // encoded text to leave behind.
    char* buffer = attachment.encodedText.Allocate(5);
    ASSERT_NE(buffer, nullptr);
    buffer[0] = 'Y';
    attachment.encodedText.SetLength(1);
    FileAttachment copy(attachment);
    EXPECT_TRUE(copy.encodedText.IsNone());
    EXPECT_EQ(copy.data, "abc");
    FileAttachment assigned;
    // Assignment is a separate path from the copy constructor and has to leave the encoded text
    // out as well.
    assigned = attachment;
    EXPECT_TRUE(assigned.encodedText.IsNone());
    EXPECT_EQ(assigned.length, 3u);
}

}  // namespace
}  // namespace eml
