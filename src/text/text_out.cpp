/*
 * Copies a text or byte block into a caller's buffer only when all of it fits, and reports sizes
 * as 32-bit values.
 */
#include "text/text_out.h"

#include <cstring>
#include <limits>

namespace eml {

std::int32_t CopyOutText(std::string_view text, char* buffer, std::int64_t bufferSize) noexcept {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // Equality is refused too, because length + 1 must still fit the result.
    if (text.size() >= static_cast<std::size_t>(kMax)) return -1;
    const auto length = static_cast<std::int64_t>(text.size());
    // For "hello" a buffer of 5 gives 6 and stays untouched; one of 6 gives 5.
    if (buffer == nullptr || bufferSize < length + 1) return static_cast<std::int32_t>(length + 1);
    if (length > 0) std::memcpy(buffer, text.data(), text.size());
    buffer[length] = '\0';
    return static_cast<std::int32_t>(length);
}

std::int32_t CopyOutBytes(std::string_view bytes, void* buffer, std::int64_t bufferSize) noexcept {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    if (bytes.size() > static_cast<std::size_t>(kMax)) return -1;
    const auto length = static_cast<std::int64_t>(bytes.size());
    // The result is the same with or without a copy, so callers must compare it with their buffer
    // size.
    if (buffer != nullptr && bufferSize >= length && length > 0) {
        std::memcpy(buffer, bytes.data(), bytes.size());
    }
    return static_cast<std::int32_t>(length);
}

}  // namespace eml
