// Address lists (RFC 2822 section 3.4): the six address fields of a parsed
// message, each parsed from the body of its first field into plain mailboxes
// and groups, and the queries that the object model and the viewing dialog
// ask of them.
//
// Nothing in an address field is an error: pieces that yield neither an
// address nor a display name are dropped, and unclosed quotes, brackets and
// angle brackets run to the end of their item. Memory exhaustion stops the
// walk: the items stored before it stay, and the parse reports it.
//
// The queries take a message and an AddressListKind. A kind or index out of
// range sets the message's status to -14; memory exhausted while copying
// sets -1. Counts return -1 on failure, texts null, the other queries 0.
// Texts are views into the message (the entry points copy them out).
#pragma once

#include <cstdint>
#include <string_view>

#include "parser/mailbox.h"
#include "parser/mailbox_list.h"
#include "parser/mime_tree.h"
#include "text/mail_array.h"

namespace eml {

enum class AddressListKind : std::int32_t {
    kFrom = 1,
    kSender = 2,
    kReplyTo = 3,
    kTo = 4,
    kCc = 5,
    kBcc = 6,
};

// "From", "Sender", "Reply-To", "To", "Cc", "Bcc" for kinds 1-6; empty for
// any other kind.
std::string_view AddressFieldName(std::int32_t kind) noexcept;

// The list of a kind 1-6; null for any other kind.
MailboxList* AddressList(ParsedMessage& message, std::int32_t kind) noexcept;
const MailboxList* AddressList(const ParsedMessage& message, std::int32_t kind) noexcept;

// Replaces the list's mailboxes and groups from its field text, normalized
// first (comments removed: a name written only as a comment is lost). The
// text is walked once; each comma outside quotes, domain literals and groups
// ends one item. false when memory ran out and the items after it were
// dropped.
bool ParseAddressList(MailboxList& list) noexcept;
// The same walk with display names and group names in UTF-8, each encoded
// word converted from its charset (codecs/encoded_words.h). A name that does
// not convert is none, but its item is kept wherever ParseAddressList keeps
// it, so both parses of one text list the same items in the same places.
bool ParseAddressListUtf8(MailboxList& list) noexcept;

// Sets each of the message's six lists from the body of the first field of
// its name (none without one) and parses it. Later fields of the same name
// are not read. false when memory ran out and a list is incomplete.
bool ParseAddressFields(ParsedMessage& message) noexcept;

// Parse one stretch of normalized text. 1 on success; 0 when memory ran out
// (the record is then empty).
int ParseMailbox(std::string_view text, Mailbox& mailbox) noexcept;
int ParseGroup(std::string_view text, MailboxGroup& group) noexcept;

// Plain mailboxes, plus for kinds 3-6 with withGroupMembers the members of
// every group. -1 (status -14) for a kind outside 1-6.
std::int32_t MailboxCount(ParsedMessage& message, std::int32_t kind,
                          bool withGroupMembers) noexcept;

// Copies mailbox `index`: the plain mailboxes first, then (kinds 3-6 with
// withGroupMembers) the members of the first group, the second, and so on.
// A member is found by a binary search over the groups.
int MailboxAt(ParsedMessage& message, std::int32_t index, std::int32_t kind, bool withGroupMembers,
              Mailbox& mailbox) noexcept;

// Every mailbox that MailboxAt reaches, in the same order, copied in one
// pass.
int CopyMailboxes(ParsedMessage& message, std::int32_t kind, bool withGroupMembers,
                  MailArray<Mailbox>& mailboxes) noexcept;

// Groups exist for kinds 3-6 only; other kinds give -14.
std::int32_t GroupCount(ParsedMessage& message, std::int32_t kind) noexcept;
// The group's name (empty when it has none).
const MailString* GroupName(ParsedMessage& message, std::int32_t index, std::int32_t kind) noexcept;
// Replaces `members` with copies of the group's members; returns their
// count.
std::int32_t GroupMembersAt(ParsedMessage& message, std::int32_t index, std::int32_t kind,
                            MailArray<Mailbox>& members) noexcept;

// Display name and address of the first plain mailbox of "Sender"; empty
// when there is none. "From" is never consulted.
std::string_view SenderNameText(const ParsedMessage& message) noexcept;
std::string_view SenderAddressText(const ParsedMessage& message) noexcept;

}  // namespace eml
