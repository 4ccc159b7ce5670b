/*
 * Turns the copy functions' result into an EngineStatus for the entry points: a negative result
 * becomes kFailed and leaves *size as it was, any other is written to *size.
 */
#include "engine/engine_api_support.h"

#include "text/text_out.h"

namespace eml {

EngineStatus HandOutText(std::string_view text, char* buffer, std::int32_t* size) noexcept {
    if (size == nullptr) return status::kInvalidParameter;
    // Without a buffer *size is not read, so a size query may pass it uninitialised.
    const std::int32_t result = CopyOutText(text, buffer, buffer == nullptr ? 0 : *size);
    if (result < 0) return status::kFailed;  // longer than a 32-bit size can say
    *size = result;
    return status::kSuccess;
}

EngineStatus HandOutBytes(std::string_view bytes, void* buffer, std::int32_t* size) noexcept {
    if (size == nullptr) return status::kInvalidParameter;
    const std::int32_t result = CopyOutBytes(bytes, buffer, buffer == nullptr ? 0 : *size);
    if (result < 0) return status::kFailed;
    *size = result;
    return status::kSuccess;
}

}  // namespace eml
