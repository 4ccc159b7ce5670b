// EngineHandle: the record the engine hands callers for its objects, and the
// checks every entry point makes on handles and clients, in their order:
// missing handle or client -100, wrong kind -100, missing argument -14.
// The engine keeps a table of every handle and client it handed out and not
// yet released, so a foreign pointer, a handle of another kind, a stale copy
// or a second release is refused before anything behind it is touched.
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
// What the table records of each pointer handed out: a handle (whose kind
// is then read from the handle itself) or a client of one protocol.
inline constexpr std::int32_t kIssuedHandle = 1;
inline constexpr std::int32_t kIssuedSmtpClient = 2;
inline constexpr std::int32_t kIssuedPop3Client = 3;

inline constexpr unsigned KindBit(std::int32_t kind) {
    return 1u << kind;
}

inline constexpr unsigned kAnyClient = KindBit(kIssuedSmtpClient) | KindBit(kIssuedPop3Client);

// Records issued as handed out as what (one of kIssued*); false when memory
// is exhausted (the caller then must not hand it out).
bool RememberIssued(const void* issued, std::int32_t what) noexcept;

// Removes issued from the table when it is there as one of whatBits; true
// when it was (only then may the caller destroy it). Taking it out and testing
// are one step, so two releases of one pointer never both succeed.
bool ForgetIssued(const void* issued, unsigned whatBits) noexcept;

// True when issued is in the table as one of whatBits.
bool IsIssued(const void* issued, unsigned whatBits) noexcept;

// A new handle owning object, entered in the table, or null when memory is
// exhausted (the caller then still owns object).
EngineHandle* NewHandle(void* object, std::int32_t kind) noexcept;

// Takes the handle out of the table, destroys the object by its kind and
// frees the handle; false, touching nothing, when it is not in the table.
bool DestroyHandle(EngineHandle* handle) noexcept;

// -100 unless handle is in the table, has an object and its kind is one of
// those given as a bit set (1 << kind); 1 otherwise.
EngineStatus CheckHandle(const EngineHandle* handle, unsigned kindBits) noexcept;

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
