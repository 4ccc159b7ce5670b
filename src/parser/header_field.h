// HeaderField: one field of a header section, name and body as texts. The
// parser and the outgoing message both keep their fields in this record.
#pragma once

#include "text/mail_string.h"

namespace eml {

struct HeaderField {
    MailString name;
    MailString body;
};

}  // namespace eml
