// Conversion between wide text and a named character set (the default code
// page's functions in zepo_runtime.h are built on these); unconvertible
// characters become "?". kInvalidArgument when iconv does not know charset.
#pragma once

#include <string>
#include <string_view>

#include "zepo_runtime_status.h"

namespace eml::runtime {

Status WideToCharset(std::u16string_view text, const std::string& charset,
                     std::string* out) noexcept;
Status CharsetToWide(std::string_view text, const std::string& charset,
                     std::u16string* out) noexcept;
// CharsetToWide replacing nothing: kFailure (out empty) at the first byte
// sequence that is not valid in charset.
Status CharsetToWideStrict(std::string_view text, const std::string& charset,
                           std::u16string* out) noexcept;

}  // namespace eml::runtime
