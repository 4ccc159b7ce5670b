// The system's default code page, and conversion between wide text and 8-bit
// text in it.
#pragma once

#include <string>
#include <string_view>

#include "zepo_runtime_status.h"
#include "zepo_runtime_string.h"

namespace eml::runtime {

// The system's default code page: the character set of the LC_CTYPE locale
// as the environment (LC_ALL, LC_CTYPE, LANG) names it; "UTF-8" for C/POSIX.
std::string DefaultCodePage();
// Wide text to 8-bit text in the default code page; characters it cannot
// hold become "?". kOk or kOutOfMemory.
Status ToCodePage(std::u16string_view text, std::string* out) noexcept;
// 8-bit text in the default code page to a new String; an empty text gives
// nullptr (none). Undecodable bytes become "?".
Status FromCodePage(std::string_view text, String* out) noexcept;
// FromCodePage replacing nothing: kFailure (out nullptr) when a byte
// sequence is not valid in the code page, so a caller can tell whether the
// conversion would lose bytes.
Status FromCodePageStrict(std::string_view text, String* out) noexcept;
// UTF-8 text (the engine's ...Utf8 texts) to a new String, whatever the
// code page; kFailure for bytes that are not UTF-8. An empty text gives
// nullptr.
Status FromUtf8(std::string_view text, String* out) noexcept;

}  // namespace eml::runtime
