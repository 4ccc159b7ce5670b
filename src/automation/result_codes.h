// The public result codes derived from engine statuses, and the error
// texts. A status of 1 or above is success (2-8 are dialog outcomes); the
// public code of a failure is 20000 minus its status, so -1 is 20001.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "zepo_email_automation.h"

namespace eml {

// The ERRORCODES enumeration of the type library, as hosts see it.
using automation::ERRORCODES;
using enum automation::ERRORCODES;

inline constexpr int kErrorTextCount = 27;

// The public code of a status: the status itself from 1 up, else 20000 - status.
std::int32_t CodeOfStatus(EngineStatus status) noexcept;

// Index into the text table of a failure code, or -1 when it has no text.
int TextIndexOfCode(std::int32_t code) noexcept;

// The text at an index 0..26; empty outside.
std::string_view ErrorText(int index) noexcept;

// The description raised with a failure: "ZEPO Error: <text>." or, for a
// code without text, "ZEPO Error: Internal Error <code> - call ZEPO.".
std::string ErrorDescription(std::int32_t code);

// The failure value a raised method error carries: 0x800A0000 | code.
std::uint32_t MethodErrorValue(std::int32_t code) noexcept;

}  // namespace eml
