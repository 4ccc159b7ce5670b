// The address-list records of a parsed message: groups of mailboxes and the
// list kept for each of the six address fields.
#pragma once

#include <cstddef>

#include "parser/mailbox.h"
#include "parser/shared_text.h"
#include "text/mail_array.h"
#include "text/mail_string.h"

namespace eml {

struct MailboxGroup {
    MailString name;  // empty when the group has none
    MailArray<Mailbox> members;
    // Members of the list's groups before this one, set when the list is
    // parsed, so that a member is found by index without walking the groups.
    std::size_t membersBefore = 0;
};

struct MailboxList {
    SharedText fieldText;  // body of the first field of that name, or none
    MailArray<Mailbox> mailboxes;
    MailArray<MailboxGroup> groups;
};

}  // namespace eml
