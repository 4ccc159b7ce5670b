// The one rule by which the engine hands texts out to callers: without a
// buffer, or with one too small, nothing is written and the size needed
// (length + 1) is returned; with a large enough buffer the text and its NUL
// are copied and the length is returned. An absent text is an empty text.
#pragma once

#include <cstdint>
#include <string_view>

namespace eml {

// bufferSize counts the room for the terminating NUL. Lengths beyond the
// 32-bit range cannot be handed out and give -1.
std::int32_t CopyOutText(std::string_view text, char* buffer, std::int64_t bufferSize) noexcept;

// Byte blocks: the byte count is returned; the bytes are copied only into a
// buffer at least that large.
std::int32_t CopyOutBytes(std::string_view bytes, void* buffer, std::int64_t bufferSize) noexcept;

}  // namespace eml
