// Texts crossing the automation interface: wide host strings become 8-bit
// text in the system's default code page and back. An empty string and a
// missing one both arrive as none; none (and an empty text) goes out as a
// null string, which hosts read as empty.
#pragma once

#include <string_view>

#include "base/status.h"
#include "text/mail_string.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_string.h"

namespace eml::automation {

// Replaces *out with the converted text (none for null or empty). On
// kOutOfMemory *out is unchanged.
runtime::Status TextFromHost(const char16_t* text, MailString* out) noexcept;

// The same for a method's argument, as an engine status: 1, or -1 when
// memory is exhausted.
EngineStatus ArgumentFromHost(const char16_t* text, MailString* out) noexcept;

// A new host string of text for a property get (null for none or empty);
// kNullPointer without out, kOutOfMemory when it cannot be made.
runtime::Status TextToHost(const MailString& text, runtime::String* out) noexcept;
runtime::Status TextToHost(std::string_view text, runtime::String* out) noexcept;

}  // namespace eml::automation
