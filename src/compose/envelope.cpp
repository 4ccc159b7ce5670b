/*
 * Treats the recipient lists and group members of an outgoing message as one flat sequence
 * numbered from 0, walking them afresh on each call instead of building a combined list.
 */
#include "compose/envelope.h"

namespace eml {

int RecipientCount(const OutgoingMessage& message) {
    std::size_t count = message.to.size() + message.cc.size() + message.bcc.size();
    for (const MailArray<AddressGroup>* groups :
         {&message.toGroups, &message.ccGroups, &message.bccGroups}) {
        for (const AddressGroup& group : *groups) count += group.members.size();
    }
    return static_cast<int>(count);
}

// Visits the lists in the order RecipientCount adds them up, with rest as the index still to be
// used up. With two To, one Cc, no Bcc and a To group of three, n = 4 leaves 2, then 1, and gives
// the group's second member.
const Mailbox* RecipientAt(const OutgoingMessage& message, int n) {
    if (n < 0) return nullptr;
    std::size_t rest = static_cast<std::size_t>(n);
    for (const MailArray<Mailbox>* list : {&message.to, &message.cc, &message.bcc}) {
        if (rest < list->size()) return &(*list)[rest];
        rest -= list->size();
    }
    for (const MailArray<AddressGroup>* groups :
         {&message.toGroups, &message.ccGroups, &message.bccGroups}) {
        for (const AddressGroup& group : *groups) {
            if (rest < group.members.size()) return &group.members[rest];
            rest -= group.members.size();
        }
    }
    return nullptr;
}

const Mailbox* AuthorAt(const OutgoingMessage& message, int n) {
    if (n < 0 || static_cast<std::size_t>(n) >= message.authors.size()) return nullptr;
    return &message.authors[static_cast<std::size_t>(n)];
}

}  // namespace eml
