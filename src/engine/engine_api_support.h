// Small pieces shared by the entry point files: handing texts out through an
// in/out size, and reading the objects behind checked handles.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "engine/engine_handle.h"

namespace eml {

// The two-call rule through an in/out size: on entry *size is the buffer's
// size; on return the size needed or the length copied. -14 without size.
EngineStatus HandOutText(std::string_view text, char* buffer, std::int32_t* size) noexcept;

// Byte blocks: *size becomes the byte count; copied when *size was at least that.
EngineStatus HandOutBytes(std::string_view bytes, void* buffer, std::int32_t* size) noexcept;

template <class T>
T& ObjectOf(EngineHandle* handle) noexcept {
    return *static_cast<T*>(handle->object);
}

}  // namespace eml
