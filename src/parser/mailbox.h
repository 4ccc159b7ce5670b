// Mailbox: an address and a display name, each text or none. Shared by the
// outgoing message and the address lists of parsed messages.
#pragma once

#include "text/mail_string.h"

namespace eml {

struct Mailbox {
    MailString address;
    MailString displayName;
};

}  // namespace eml
