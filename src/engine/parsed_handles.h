// The handle kinds of parsed messages (2) and their entities (3), and the
// node behind a checked handle of either kind.
#pragma once

#include "engine/engine_api_support.h"
#include "engine/engine_handle.h"
#include "parser/mime_tree.h"

namespace eml {

inline constexpr unsigned kParsedOnly = 1u << kKindParsed;
inline constexpr unsigned kEntityOnly = 1u << kKindEntity;
inline constexpr unsigned kParsedOrEntity = kParsedOnly | kEntityOnly;

// A kind-2 object is a ParsedMessage, so it is converted from that type,
// not straight from void*.
inline MimeEntityNode& NodeOf(EngineHandle* handle) noexcept {
    if (handle->kind == kKindParsed) return ObjectOf<ParsedMessage>(handle);
    return ObjectOf<MimeEntityNode>(handle);
}

}  // namespace eml
