// The checks that the outgoing message's operations share: mailboxes,
// parameter values of parts (charsets, display names), descriptions, the
// header names the writer produces itself, and the display name made from
// a file's base name. Each returns the status of the refusal, or 1.
//
// Functions that build text let std::bad_alloc propagate to the
// operation's guard.
#pragma once

#include <string_view>

#include "base/status.h"
#include "text/mail_string.h"

namespace eml {

struct MailboxView;

// Display name first (-12), then the address (-13). Besides the RFC 2822
// shape (one "@", at neither end of the address nor of what its brackets
// hold) an address must be safe inside the SMTP envelope ("MAIL
// FROM:<...>"): no CR or LF, and no "<" or ">" except one pair around the
// whole address (spaces at its ends aside).
EngineStatus CheckMailbox(const MailboxView& mailbox) noexcept;

// A charset or a part's display name: stored as given when it is a
// parameter value, else in double quotes when that makes one; otherwise
// the refusal status is returned and out is left alone.
EngineStatus PrepareParameterValue(const char* given, EngineStatus refusal, MailString& out);

// The display name of an attachment given none: the file's base name, in
// double quotes with backslashes before '"' and '\' when it is not a
// parameter value. A name holding a control byte (below 32, or 127) could
// break the header and is refused with -12.
EngineStatus FileNameAsDisplayName(std::string_view fileName, MailString& out);

// A field body the writer can write with lines of at most 998 characters,
// folding it at white space where a line would be longer; null is empty.
bool FitsHeaderLines(std::string_view name, const char* body) noexcept;

// A description of a part: no CR, no LF, no byte above 127 (-15).
bool DescriptionValid(const char* description) noexcept;

// Header fields that the writer produces itself, compared ignoring case.
bool IsWriterFieldName(std::string_view name) noexcept;

}  // namespace eml
