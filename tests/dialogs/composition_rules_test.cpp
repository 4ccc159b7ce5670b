// The composition dialog's rules that need no toolkit: the importance a
// message opens with, the recipient boxes' texts and tokens, and the
// conversion of typed text to engine text with its charset.

#include "dialogs/composition_rules.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace eml::dialogs {
namespace {

// Builds the list through AddHeader, so the tests read fields in the order and form a real message
// stores them. A refused header fails the test by name, and the remaining pairs are still added.
MailArray<HeaderField> Fields(const std::vector<std::pair<const char*, const char*>>& pairs) {
    OutgoingMessage message;
    for (const auto& [name, body] : pairs) EXPECT_TRUE(message.AddHeader(name, body)) << name;
    return message.headers;
}

TEST(CompositionRules, ImportanceFromTheFirstDecisiveField) {
    struct Row {
        std::vector<std::pair<const char*, const char*>> fields;
        Importance expected;
    };
    // Fields are read in order until one decides. 1 and 2 mean high, 4 and 5 low, while zero,
    // negative and unreadable numbers pass the choice on, so "-1" followed by Importance "high"
    // gives high. 4294967297 is 2^32 + 1 and would become 1, hence high, if it wrapped to 32 bits;
    // the row expects low. An unknown word such as "urgent" also decides nothing, and case is
    // ignored.
    const Row rows[] = {
        {{}, Importance::kNormal},
        {{{"X-Priority", "1"}}, Importance::kHigh},
        {{{"X-Priority", "2 (High)"}}, Importance::kHigh},
        {{{"X-Priority", "3"}}, Importance::kNormal},
        {{{"X-Priority", "4"}}, Importance::kLow},
        {{{"x-priority", "  +5"}}, Importance::kLow},
        {{{"X-Priority", "-1"}, {"Importance", "high"}}, Importance::kHigh},
        {{{"X-Priority", "0"}, {"Importance", "LOW"}}, Importance::kLow},
        {{{"X-Priority", "none"}, {"X-Priority", "1"}}, Importance::kHigh},  // no digits: 0
        {{{"X-Priority", "4294967297"}, {"Importance", "Low"}}, Importance::kLow},
        {{{"X-Priority", "99999999999999999999999"}}, Importance::kNormal},
        {{{"X-Priority", "-2147483649"}, {"Importance", "High"}}, Importance::kHigh},
        {{{"Importance", "urgent"}, {"X-Priority", "5"}}, Importance::kLow},
        {{{"Importance", "High"}, {"X-Priority", "5"}}, Importance::kHigh},
        {{{"X-Other", "1"}}, Importance::kNormal},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(ImportanceOf(Fields(rows[i].fields)), rows[i].expected) << "row " << i;
    }
    // Each text reads back as the importance it was written for, as the "4", "3" and "1" rows
    // above show.
    EXPECT_STREQ(PriorityText(Importance::kLow), "4");
    EXPECT_STREQ(PriorityText(Importance::kNormal), "3");
    EXPECT_STREQ(PriorityText(Importance::kHigh), "1");
}

TEST(CompositionRules, RecipientBoxesShowAddressesAndDisclosedMembers) {
    OutgoingMessage message;
    message.AddRecipient(MailboxView{"a@x.example", "Al"}, RCPT_TO);
    message.AddRecipient(MailboxView{"b@x.example", nullptr}, RCPT_TO);
    const MailboxView members[] = {{"c@x.example", "Cy"}};
    message.AddRecipientsGroup("Open", members, 1, RCPT_TO, true);
    message.AddRecipientsGroup("Closed", members, 1, RCPT_BCC, false);
    EXPECT_EQ(RecipientBoxText(message, RCPT_TO), "a@x.example; b@x.example; c@x.example; ");
    EXPECT_EQ(RecipientBoxText(message, RCPT_CC), "");
    EXPECT_EQ(RecipientBoxText(message, RCPT_BCC), "");
}

TEST(CompositionRules, RecipientTokens) {
    struct Row {
        std::string box;
        std::vector<std::string> tokens;
        std::vector<bool> recipients;
    };
    // Spaces and semicolons separate tokens, and runs of them yield no empty ones. Commas and tabs
    // do not separate, so "a@x,b@x" stays one token and is not a recipient. "x@" counts although
    // nothing follows the @.
    const Row rows[] = {
        {"", {}, {}},
        {" ;; ", {}, {}},
        {"a@x; b@x; ", {"a@x", "b@x"}, {true, true}},
        {"a@x b@x;c@x", {"a@x", "b@x", "c@x"}, {true, true, true}},
        {"a@x,b@x", {"a@x,b@x"}, {false}},
        {"Al <a@x>", {"Al", "<a@x>"}, {false, true}},
        {"x@\tt", {"x@\tt"}, {true}},
        {"x@", {"x@"}, {true}},
        {"plain", {"plain"}, {false}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> tokens;
        std::vector<bool> recipients;
        for (std::string_view token : RecipientTokens(row.box)) {
            tokens.emplace_back(token);
            recipients.push_back(IsRecipientToken(token));
        }
        EXPECT_EQ(tokens, row.tokens) << row.box;
        EXPECT_EQ(recipients, row.recipients) << row.box;
    }
}

TEST(CompositionRules, TypedTextBecomesCrLfTextInTheCodePage) {
    // LC_ALL overrides the other locale variables, so the expected bytes do not depend on the
    // environment of the run.
    setenv("LC_ALL", "C", 1);  // UTF-8
    struct Row {
        std::string typed;
        std::string engine;
    };
    // A bare line feed gains a carriage return, but an existing pair is not doubled: "\n\n" grows
    // from two bytes to four, and "one\r\ntwo" is unchanged.
    const Row rows[] = {
        {"", ""},
        {"one", "one"},
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"one\r\ntwo", "one\r\ntwo"},
        {"\n\n", "\r\n\r\n"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Row& row : rows) EXPECT_EQ(FromWidget(row.typed), row.engine) << row.typed;
    // The charset follows from the content: a single character outside ASCII moves the body to
    // UTF-8.
    EXPECT_EQ(BodyCharset("plain text\r\n"), "US-ASCII");
    EXPECT_EQ(BodyCharset("caf\xc3\xa9"), "UTF-8");
    unsetenv("LC_ALL");
}

}  // namespace
}  // namespace eml::dialogs
