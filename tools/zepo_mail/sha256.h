// SHA-256 (FIPS 180-4) of a block of bytes, as 64 lower-case hex digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zepo_mail {

std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace zepo_mail
