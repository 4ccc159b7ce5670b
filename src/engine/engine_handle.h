// EngineHandle: the record the engine hands callers for its objects, and the
// checks every entry point makes on handles and clients, in their order:
// missing handle or client -100, wrong kind -100, missing argument -14.
#pragma once

#include <cstdint>
#include <new>

#include "base/status.h"
#include "zepo_email.h"

namespace eml {

using EngineHandle = EmlHandle;

class OutgoingMessage;
struct ParsedMessage;
struct MimeEntityNode;

inline constexpr std::int32_t kKindOutgoing = EML_KIND_OUTGOING;
inline constexpr std::int32_t kKindParsed = EML_KIND_PARSED;
inline constexpr std::int32_t kKindEntity = EML_KIND_ENTITY;

// A new handle owning object, or null when memory is exhausted (the caller
// then still owns object).
EngineHandle* NewHandle(void* object, std::int32_t kind) noexcept;

// Destroys the object by its kind and frees the handle.
void DestroyHandle(EngineHandle* handle) noexcept;

// -100 unless handle is present, has an object and its kind is one of those
// given as a bit set (1 << kind); 1 otherwise.
EngineStatus CheckHandle(const EngineHandle* handle, unsigned kindBits) noexcept;

inline constexpr unsigned KindBit(std::int32_t kind) {
    return 1u << kind;
}

// Runs an entry point's body, turning memory exhaustion into -1: nothing
// else may leave the engine.
template <class Body>
EngineStatus Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    } catch (...) {
        return status::kFailed;
    }
}

}  // namespace eml
