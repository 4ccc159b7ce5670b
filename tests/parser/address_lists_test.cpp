/*
 * Exercises the parsing of address fields into mailboxes and groups, and the queries that read
 * them back from a message. The parser tests render results as compact strings through the Show
 * overloads, so a table row is just an input and its expected rendering. The query tests build a
 * message with MessageWith, which parses the fields once they are all in place, and then ask by
 * kind number and index. A failed query shows in its return value and in the message's status.
 */
#include "parser/address_lists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/parsed_text_out.h"
#include "support/alloc_failure.h"

namespace eml {
namespace {

std::string Show(const MailString& text) {
    return text.IsNone() ? "~" : text.str();
}

std::string Show(const Mailbox& mailbox) {
    return "{" + Show(mailbox.displayName) + "|" + Show(mailbox.address) + "}";
}

std::string Show(const MailboxGroup& group) {
    std::string out = Show(group.name) + ":";
    for (const Mailbox& member : group.members) out += Show(member);
    return out + ";";
}

// Plain mailboxes, then groups: '{name|address}' per mailbox, 'Name:...;'
// per group, '~' for none.
std::string Show(const MailboxList& list) {
    std::string out;
    for (const Mailbox& mailbox : list.mailboxes) out += Show(mailbox);
    for (const MailboxGroup& group : list.groups) out += " " + Show(group);
    return out;
}

std::string Parse(std::string_view fieldText) {
    MailboxList list;
    // The parser reads the list's own fieldText and writes the items into the same list, so the
    // text has to be assigned first.
    list.fieldText.Assign(fieldText);
    ParseAddressList(list);
    return Show(list);
}

struct Row {
    const char* input;
    const char* expected;
};

TEST(ParseAddressList, Mailboxes) {
    // Runs of blanks and line folds shrink to one space, and a comment is dropped, not used as the
    // name. A name that is blank inside its quotes becomes none. A quoted, escaped or
    // square-bracketed comma does not split: 'a\,b@x, c@x' gives two mailboxes, the first with
    // address 'a,b@x'.
    const Row rows[] = {
        {"John Doe <john@example.com>", "{John Doe|john@example.com}"},
        {"john@example.com", "{~|john@example.com}"},
        {"john", "{~|john}"},
        {"<a@x>", "{~|a@x}"},
        {"\"Doe, John\" <john@example.com>, jane@example.com",
         "{Doe, John|john@example.com}{~|jane@example.com}"},
        {"john@example.com (John Doe)", "{~|john@example.com}"},
        {"(Only A Comment) <a@x>", "{~|a@x}"},
        {"\"John \\\"JJ\\\" Doe\" <j@x>", "{John \"JJ\" Doe|j@x}"},
        {"John <a@x> trailing words", "{John|a@x}"},
        {"  John \t  Doe   <  john@x  >  ", "{John Doe|john@x}"},
        {"John\r\n Doe <j@x>,\r\n\tk@x", "{John Doe|j@x}{~|k@x}"},
        {"\"\" <a@x>", "{~|a@x}"},
        {"\"   \" <a@x>", "{~|a@x}"},
        {"Name Only <>", "{Name Only|~}"},
        {"a\\,b@x, c@x", "{~|a,b@x}{~|c@x}"},
        {"\"a\"@x", "{~|a@x}"},
        {"<\"a>b\"@x>", "{~|a>b@x}"},
        {"a@[10,0,0,1], b@x", "{~|a@[10,0,0,1]}{~|b@x}"},
        {"<a@[\"lit\"]>", "{~|a@[\"lit\"]}"},
        {"a@x\\", "{~|a@x\\}"},
        // An escaped space keeps the space after it.
        {"A\\  B <a@b>", "{A  B|a@b}"},
        {"A\\ \t B <a@b>", "{A  B|a@b}"},
        // A comma inside angle brackets still ends the item.
        {"<a@x,b@x>", "{~|a@x}{~|b@x}"},
    };
    for (const Row& row : rows) EXPECT_EQ(Parse(row.input), row.expected) << "input: " << row.input;
}

TEST(ParseAddressList, Groups) {
    // A semicolon closes the group and the rest up to the next comma is dropped: 'Team: a@x; junk,
    // c@x' keeps a@x as member and c@x as plain mailbox. A group needs a name or a member to be
    // kept, so ':;' leaves nothing while 'Team: , , ;' stays.
    const Row rows[] = {
        {"Team: a@x, b@x;, c@x", "{~|c@x} Team:{~|a@x}{~|b@x};"},
        {"Undisclosed recipients:;", " Undisclosed recipients:;"},
        {"Team: \"B, Bob\" <b@x>, c@x;", " Team:{B, Bob|b@x}{~|c@x};"},
        {"Team: a@x, b@x", " Team:{~|a@x}{~|b@x};"},
        {"Team: a@x; junk, c@x", "{~|c@x} Team:{~|a@x};"},
        {"A: a@x;, B: b@x;", " A:{~|a@x}; B:{~|b@x};"},
        {"A: a@x; b@x", " A:{~|a@x};"},
        {": a@x;", " ~:{~|a@x};"},
        {":;", ""},
        {":; , :;", ""},
        {"\"Quoted: Team\" <a@x>", "{Quoted: Team|a@x}"},
        {"Team: , , ;", " Team:;"},
        {"x@y, Team: a@x;, z@y", "{~|x@y}{~|z@y} Team:{~|a@x};"},
        // A quoted ";" does not end the group.
        {"Team: \"a;b\" <x@y>, c@x;, d@x", "{~|d@x} Team:{a;b|x@y}{~|c@x};"},
    };
    for (const Row& row : rows) EXPECT_EQ(Parse(row.input), row.expected) << "input: " << row.input;
}

TEST(ParseAddressList, EmptyAndOddInput) {
    // An unclosed quote, comment or square bracket runs to the end of the text and hides the
    // commas in it, while a missing '>' still leaves a usable address. The literals near the end
    // are split because the 'b' of 'b@x' would otherwise be read as part of the hex escape.
    const Row rows[] = {
        {"", ""},
        {" , ,, ", ""},
        {",", ""},
        {"(nothing but a comment)", ""},
        {"(unclosed comment, a@x", ""},
        {"\"unclosed, name <a@x>", "{~|unclosed, name <a@x>}"},
        {"John <a@x", "{John|a@x}"},
        {"[unclosed, a@x", "{~|[unclosed, a@x}"},
        {"\\", "{~|\\}"},
        {"\x80\xff <\x81@x>", "{\x80\xff|\x81@x}"},
        {"a\x01"
         "b@x, \x7f",
         "{~|a\x01"
         "b@x}{~|\x7f}"},
    };
    for (const Row& row : rows) EXPECT_EQ(Parse(row.input), row.expected) << "input: " << row.input;
}

TEST(ParseAddressList, NoFieldTextAndReplacement) {
    MailboxList list;
    list.fieldText.Assign("a@x, G: b@x;");
    ParseAddressList(list);
    ASSERT_EQ(Show(list), "{~|a@x} G:{~|b@x};");

    list.fieldText.Assign("c@x");
    ParseAddressList(list);
    EXPECT_EQ(Show(list), "{~|c@x}");

    // Without text the parse must still empty the list, or c@x would outlive the field it came
    // from.
    list.fieldText.Clear();
    ParseAddressList(list);
    EXPECT_EQ(Show(list), "");
}

TEST(ParseAddressList, EncodedDisplayNames) {
    // Encoded words become the bytes of their own charset, without conversion to UTF-8: =E9 in
    // ISO-8859-1 stays the single byte 0xE9. Group names and quoted names are decoded as well.
    const Row rows[] = {
        {"=?ISO-8859-1?Q?Andr=E9?= <andre@x>", "{Andr\xE9|andre@x}"},
        {"Team =?ISO-8859-1?Q?Caf=E9?=: a@x;", " Team Caf\xE9:{~|a@x};"},
        {"\"=?US-ASCII?B?Qm9i?=\" <bob@x>", "{Bob|bob@x}"},
    };
    for (const Row& row : rows) EXPECT_EQ(Parse(row.input), row.expected) << "input: " << row.input;
}

TEST(ParseMailbox, Stretches) {
    // ParseMailbox takes one stretch already cut from a list. The first angle-bracketed part
    // outside quotes and square brackets is the address, and a second one is ignored. A blank
    // stretch still returns 1, with neither name nor address.
    const Row rows[] = {
        {"Bob <bob@x>", "{Bob|bob@x}"},
        {"bob@x", "{~|bob@x}"},
        {"  ", "{~|~}"},
        {"\"A \\\\ B\" <b@x>", "{A \\ B|b@x}"},
        {"<b@x> <c@x>", "{~|b@x}"},
        {"\"<not this>\" <b@x>", "{<not this>|b@x}"},
        {"[<lit>] <b@x>", "{[<lit>]|b@x}"},
    };
    for (const Row& row : rows) {
        Mailbox mailbox;
        ASSERT_EQ(ParseMailbox(row.input, mailbox), 1) << row.input;
        EXPECT_EQ(Show(mailbox), row.expected) << "input: " << row.input;
    }
}

TEST(ParseGroup, Stretches) {
    // Without a colon the whole stretch is read as members and the name is none. The first
    // semicolon outside quotes ends the members, so the last b@x in 'T: "x;y" <a@x>; b@x' is lost;
    // a missing semicolon is accepted.
    const Row rows[] = {
        {"Team: a@x, b@x;", "Team:{~|a@x}{~|b@x};"},  {"a@x, b@x", "~:{~|a@x}{~|b@x};"},
        {"\"T:eam\": a@x", "T:eam:{~|a@x};"},         {"T: \"x;y\" <a@x>; b@x", "T:{x;y|a@x};"},
        {"T: a@[1,2], b@x", "T:{~|a@[1,2]}{~|b@x};"}, {"T: , ,", "T:;"},
    };
    for (const Row& row : rows) {
        MailboxGroup group;
        ASSERT_EQ(ParseGroup(row.input, group), 1) << row.input;
        EXPECT_EQ(Show(group), row.expected) << "input: " << row.input;
    }
}

// The walk must stay linear: a long list with every kind of item parses in
// full (the benchmark measures the time).
TEST(ParseAddressList, LongList) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "\"User, " + std::to_string(i) + "\" <u" + std::to_string(i) + "@x>, ";
        // Groups are added at i = 0, 100, up to 2900, which makes 30, with G2900 at index 29. The
        // text ends in a comma, and the empty item after it must add nothing.
        if (i % 100 == 0) text += "G" + std::to_string(i) + ": a@x, b@x;, ";
    }
    MailboxList list;
    list.fieldText.Assign(text);
    ParseAddressList(list);
    ASSERT_EQ(list.mailboxes.size(), 3000u);
    ASSERT_EQ(list.groups.size(), 30u);
    EXPECT_EQ(Show(list.mailboxes[2999]), "{User, 2999|u2999@x}");
    EXPECT_EQ(Show(list.groups[29]), "G2900:{~|a@x}{~|b@x};");
}

// Memory exhaustion at any allocation drops items but never corrupts the
// ones kept, and every item kept is one of the full parse's.
TEST(ParseAddressList, MemoryExhaustion) {
    const char* text = "\"Doe, John\" <j@x>, Team: a@x, \"B\" <b@x>;, =?UTF-8?Q?Z=C3=BC?= <z@x>";
    MailboxList full;
    full.fieldText.Assign(text);
    ParseAddressList(full);
    const std::string expected = Show(full);
    ASSERT_EQ(expected, "{Doe, John|j@x}{Z\xC3\xBC|z@x} Team:{~|a@x}{B|b@x};");

    std::size_t failures = 0;
    // Each round moves the failure one allocation later. The first round in which it does not
    // trigger had all the memory it needed, so its result must equal the full one and the loop can
    // stop.
    for (std::size_t n = 1; n < 10000; ++n) {
        MailboxList list;
        list.fieldText.Assign(text);
        testing::AllocFailureScope scope(n);
        ParseAddressList(list);
        const bool triggered = scope.Triggered();
        // Disarmed before the checks, since Show and the assertions build strings of their own.
        scope.Disarm();
        if (!triggered) {
            EXPECT_EQ(Show(list), expected);
            break;
        }
        ++failures;
        for (const Mailbox& mailbox : list.mailboxes) {
            if (mailbox.displayName.IsNone()) continue;  // name lost to memory is allowed
            // The braces and the bar make the search match whole mailboxes only: a name cut to
            // 'Doe' would give '{Doe|j@x}', which the full rendering does not contain.
            EXPECT_NE(expected.find(Show(mailbox)), std::string::npos) << "n=" << n;
        }
    }
    // If the failure never fired, round 1 would end the loop with nothing tested, and this count
    // would show it.
    EXPECT_GT(failures, 3u);
}

// ---- queries ----

ParsedMessage MessageWith(const std::vector<std::pair<const char*, const char*>>& fields) {
    ParsedMessage message;
    for (const auto& [name, body] : fields) {
        HeaderField field;
        field.name.Assign(name);
        field.body.Assign(body);
        message.fields.push_back(field);
    }
    ParseAddressFields(message);
    return message;
}

// Collects the mailboxes one index at a time, which tests MailboxCount and MailboxAt against each
// other. A failed lookup leaves '<failed>' in the result, and a count of -1 skips the loop and
// gives an empty string.
std::string AllMailboxes(ParsedMessage& message, std::int32_t kind, bool withGroupMembers) {
    std::string out;
    const std::int32_t count = MailboxCount(message, kind, withGroupMembers);
    for (std::int32_t i = 0; i < count; ++i) {
        Mailbox mailbox;
        if (MailboxAt(message, i, kind, withGroupMembers, mailbox) != 1) return out + "<failed>";
        out += Show(mailbox);
    }
    return out;
}

TEST(AddressQueries, CollectionsListPlainMailboxesThenMembers) {
    ParsedMessage message = MessageWith({
        {"From", "G: f1@x;, f2@x"},
        {"Sender", "G: s1@x;, s2@x"},
        {"Reply-To", "r@x"},
        {"To", "Team: a@x, b@x;, c@x"},
        {"cc", "One: d@x;, Two: e@x, f@x;"},
        {"BCC", "Empty:;"},
        {"To", "second@x"},
    });
    struct QueryRow {
        std::int32_t kind;
        bool withMembers;
        std::int32_t count;
        const char* listed;
    };
    // Kinds 1 to 6 are From, Sender, Reply-To, To, Cc and Bcc. Kind 4 lists c@x first although
    // Team precedes it in the field, and second@x is absent because only the first To field
    // counts. From and Sender leave group members out even when asked, so kind 1 gives just f2@x.
    const QueryRow rows[] = {
        {1, true, 1, "{~|f2@x}"}, {2, true, 1, "{~|s2@x}"},
        {3, true, 1, "{~|r@x}"},  {4, true, 3, "{~|c@x}{~|a@x}{~|b@x}"},
        {4, false, 1, "{~|c@x}"}, {5, true, 3, "{~|d@x}{~|e@x}{~|f@x}"},
        {5, false, 0, ""},        {6, true, 0, ""},
    };
    for (const QueryRow& row : rows) {
        SCOPED_TRACE("kind " + std::to_string(row.kind) + " withMembers " +
                     std::to_string(row.withMembers));
        EXPECT_EQ(MailboxCount(message, row.kind, row.withMembers), row.count);
        EXPECT_EQ(AllMailboxes(message, row.kind, row.withMembers), row.listed);
        MailArray<Mailbox> copied;
        ASSERT_EQ(CopyMailboxes(message, row.kind, row.withMembers, copied), 1);
        std::string listed;
        for (const Mailbox& mailbox : copied) listed += Show(mailbox);
        EXPECT_EQ(listed, row.listed);
    }
    EXPECT_EQ(message.status, status::kSuccess);
}

// Members are found by index across groups of every size: empty groups
// first, between full ones and last start where the next group does, and
// the index just past the last member is out of range.
TEST(AddressQueries, MembersAcrossEmptyGroups) {
    struct ListRow {
        const char* to;
        bool withMembers;
        const char* listed;
    };
    // In the first row p@x has index 0, b1@x and b2@x have 1 and 2, and e@x has 3. To reach index
    // 3 the lookup must pass over C and D, which are empty and start where E does.
    const ListRow rows[] = {
        {"A:;, B: b1@x, b2@x;, p@x, C:;, D:;, E: e@x;, F:;", true,
         "{~|p@x}{~|b1@x}{~|b2@x}{~|e@x}"},
        {"A:;, B: b1@x, b2@x;, p@x, C:;, D:;, E: e@x;, F:;", false, "{~|p@x}"},
        {"A:;, B:;, C: c1@x, c2@x, c3@x;", true, "{~|c1@x}{~|c2@x}{~|c3@x}"},
        {"A: a@x;, B: b@x;, C: c@x;", true, "{~|a@x}{~|b@x}{~|c@x}"},
        {"A:;, B:;", true, ""},
        {"p@x, q@x", true, "{~|p@x}{~|q@x}"},
    };
    for (const ListRow& row : rows) {
        SCOPED_TRACE(std::string(row.to) + (row.withMembers ? " with members" : ""));
        ParsedMessage message = MessageWith({{"To", row.to}});
        EXPECT_EQ(AllMailboxes(message, 4, row.withMembers), row.listed);
        EXPECT_EQ(message.status, status::kSuccess);
        Mailbox mailbox;
        const std::int32_t count = MailboxCount(message, 4, row.withMembers);
        EXPECT_EQ(MailboxAt(message, count, 4, row.withMembers, mailbox), 0);
        EXPECT_EQ(message.status, status::kInvalidParameter);
    }
}

TEST(AddressQueries, BadKindsAndIndexes) {
    ParsedMessage message = MessageWith({{"From", "G: f1@x;, f2@x"}, {"To", "T: a@x;, b@x"}});
    struct BadRow {
        const char* what;
        std::int32_t kind;
        std::int32_t index;
        bool withMembers;
    };
    // With members, To has b@x at index 0 and a@x at 1, so 2 is the first index out of range;
    // without them it is 1. From offers f2@x at index 0 and nothing more, as its group members are
    // not listed.
    const BadRow mailboxRows[] = {
        {"kind 0", 0, 0, true},
        {"kind 7", 7, 0, true},
        {"kind -4", -4, 0, true},
        {"negative index", 4, -1, true},
        {"past members", 4, 2, true},
        {"members not asked", 4, 1, false},
        {"kind 1 has no members", 1, 1, true},
    };
    for (const BadRow& row : mailboxRows) {
        // Reset for each row, or the error left by the previous one would satisfy the check below.
        message.status = status::kSuccess;
        Mailbox mailbox;
        EXPECT_EQ(MailboxAt(message, row.index, row.kind, row.withMembers, mailbox), 0) << row.what;
        EXPECT_EQ(message.status, status::kInvalidParameter) << row.what;
    }
    // A bad kind gives -1 from MailboxCount, where 0 means an empty list, but 0 from
    // CopyMailboxes, which returns 1 on success.
    for (std::int32_t kind : {0, 7, -1}) {
        message.status = status::kSuccess;
        EXPECT_EQ(MailboxCount(message, kind, true), -1) << kind;
        EXPECT_EQ(message.status, status::kInvalidParameter) << kind;
        message.status = status::kSuccess;
        MailArray<Mailbox> copied;
        EXPECT_EQ(CopyMailboxes(message, kind, true, copied), 0) << kind;
        EXPECT_EQ(message.status, status::kInvalidParameter) << kind;
    }
    const BadRow groupRows[] = {
        {"kind 1", 1, 0, true},  {"kind 2", 2, 0, true},    {"kind 7", 7, 0, true},
        {"index 1", 4, 1, true}, {"index -1", 4, -1, true}, {"empty Cc", 5, 0, true},
    };
    for (const BadRow& row : groupRows) {
        message.status = status::kSuccess;
        MailArray<Mailbox> members;
        EXPECT_EQ(GroupMembersAt(message, row.index, row.kind, members), -1) << row.what;
        EXPECT_EQ(message.status, status::kInvalidParameter) << row.what;
        message.status = status::kSuccess;
        EXPECT_EQ(GroupNameAt(message, row.index, row.kind, nullptr, 0), -1) << row.what;
        EXPECT_EQ(message.status, status::kInvalidParameter) << row.what;
    }
    for (std::int32_t kind : {1, 2, 0, 7}) {
        message.status = status::kSuccess;
        EXPECT_EQ(GroupCount(message, kind), -1) << kind;
        EXPECT_EQ(message.status, status::kInvalidParameter) << kind;
    }
}

TEST(AddressQueries, Groups) {
    ParsedMessage message = MessageWith({{"To", "Team: a@x, \"Bee\" <b@x>;, c@x, : d@x;"}});
    ASSERT_EQ(GroupCount(message, 4), 2);
    // A kind that may hold groups but has none counts 0 without an error, unlike kinds 1 and 2,
    // which give -1.
    EXPECT_EQ(GroupCount(message, 3), 0);

    // Two-call rule for the name.
    EXPECT_EQ(GroupNameAt(message, 0, 4, nullptr, 0), 5);
    // Four bytes are one short of 'Team' with its terminator, so the call returns the needed 5 and
    // writes nothing.
    char small[4] = "xyz";
    EXPECT_EQ(GroupNameAt(message, 0, 4, small, sizeof small), 5);
    EXPECT_STREQ(small, "xyz");
    char buffer[5];
    EXPECT_EQ(GroupNameAt(message, 0, 4, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "Team");
    // The second group has no name, which reads as an empty string of length 0 and not as a
    // failure.
    EXPECT_EQ(GroupNameAt(message, 1, 4, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");

    MailArray<Mailbox> members;
    ASSERT_EQ(GroupMembersAt(message, 0, 4, members), 2);
    EXPECT_EQ(Show(members[0]) + Show(members[1]), "{~|a@x}{Bee|b@x}");
    ASSERT_EQ(GroupMembersAt(message, 1, 4, members), 1);
    EXPECT_EQ(Show(members[0]), "{~|d@x}");
    EXPECT_EQ(message.status, status::kSuccess);
}

TEST(AddressQueries, SenderWithoutFallBackToFrom) {
    struct SenderRow {
        std::vector<std::pair<const char*, const char*>> fields;
        const char* name;
        const char* address;
    };
    // The answer is the first plain mailbox of the first Sender field, whatever the case of the
    // field's name. A group member or a bare comment does not count, and both parts then read as
    // empty strings.
    const SenderRow rows[] = {
        {{{"Sender", "Secretary <sec@x>, other@x"}}, "Secretary", "sec@x"},
        {{{"From", "Boss <boss@x>"}}, "", ""},
        {{{"From", "Boss <boss@x>"}, {"Sender", "sec@x"}}, "", "sec@x"},
        {{{"Sender", "G: a@x;"}}, "", ""},
        {{{"Sender", "(nobody)"}}, "", ""},
        {{{"sender", "First <1@x>"}, {"Sender", "Second <2@x>"}}, "First", "1@x"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        ParsedMessage message = MessageWith(rows[i].fields);
        char buffer[64];
        const auto nameLength = std::strlen(rows[i].name);
        EXPECT_EQ(SenderName(message, nullptr, 0), static_cast<std::int32_t>(nameLength + 1)) << i;
        EXPECT_EQ(SenderName(message, buffer, sizeof buffer), static_cast<std::int32_t>(nameLength))
            << i;
        EXPECT_STREQ(buffer, rows[i].name) << "row " << i;
        EXPECT_EQ(SenderAddress(message, buffer, sizeof buffer),
                  static_cast<std::int32_t>(std::strlen(rows[i].address)))
            << i;
        EXPECT_STREQ(buffer, rows[i].address) << "row " << i;
    }
}

TEST(AddressQueries, CopyFailsForLackOfMemory) {
    ParsedMessage message =
        MessageWith({{"To", "A Long Display Name <a.long.address@example.com>, T: b@x;"}});
    Mailbox mailbox;
    {
        // The message is built before the scope starts, so the refused allocation is one that the
        // query itself makes.
        testing::AllocFailureScope scope(1);
        EXPECT_EQ(MailboxAt(message, 0, 4, true, mailbox), 0);
    }
    EXPECT_EQ(message.status, status::kNoMemory);
    message.status = status::kSuccess;
    MailArray<Mailbox> members;
    {
        testing::AllocFailureScope scope(1);
        // Failure is -1 here but 0 for MailboxAt, since this call returns a count and 0 would read
        // as a group without members.
        EXPECT_EQ(GroupMembersAt(message, 0, 4, members), -1);
    }
    EXPECT_EQ(message.status, status::kNoMemory);
    EXPECT_TRUE(members.empty());
}

TEST(AddressFieldName, Kinds) {
    // The kind is the index into this table. Entries 0 and 7 lie just outside the valid range on
    // either side and give an empty name.
    const char* names[] = {"", "From", "Sender", "Reply-To", "To", "Cc", "Bcc", ""};
    for (std::int32_t kind = 0; kind <= 7; ++kind) EXPECT_EQ(AddressFieldName(kind), names[kind]);
    EXPECT_EQ(AddressFieldName(-1), "");
}

}  // namespace
}  // namespace eml
