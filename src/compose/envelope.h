// The envelope of an outgoing message: who it is sent to and from, as the
// SMTP client names them in MAIL FROM and RCPT TO (RFC 5321 section 3.3).
#pragma once

#include "compose/outgoing_message.h"

namespace eml {

// The envelope: To, Cc and Bcc recipients, then the members of the To, Cc
// and Bcc groups (disclosed or not), duplicates kept; reply-to mailboxes are
// not recipients. RecipientAt and AuthorAt give null out of range; the
// pointers stay valid until the message changes.
int RecipientCount(const OutgoingMessage& message);
const Mailbox* RecipientAt(const OutgoingMessage& message, int n);
const Mailbox* AuthorAt(const OutgoingMessage& message, int n);

}  // namespace eml
