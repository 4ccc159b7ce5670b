// The module's class table: the ten classes of the e-mail library in their
// fixed order, then the variant container, each with the registry script it
// carries (resource type "REGISTRY") and, for the creatable ones, the class
// identifier, ProgIDs, display name, type library and creation function.
// Only creatable classes are registered and handed out as class objects;
// the scripts of the others are carried but never applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/object_base.h"
#include "zepo_runtime_guid.h"

namespace eml::server {

struct ClassRow {
    const char* name;
    bool creatable;
    std::int32_t scriptNumber;  // its "REGISTRY" resource
    std::string_view script;
    // The rest is set for creatable classes only.
    const runtime::Guid* clsid = nullptr;
    const char* progId = nullptr;             // versioned
    const char* independentProgId = nullptr;  // version-independent
    const char* displayName = nullptr;
    const runtime::Guid* libraryId = nullptr;
    // nullptr while the class cannot be made yet: its class object is then
    // not available, though the class is registered like the others.
    runtime::FunctionClassFactory::CreateFunction create = nullptr;
};

// Every class, in table order.
inline constexpr std::size_t kClassCount = 11;
std::span<const ClassRow, kClassCount> ClassTable() noexcept;

// The type libraries the module carries, by resource number (1: the
// e-mail library, 2: the variant container's).
struct LibraryRow {
    std::int32_t number;
    std::string_view text;
};
inline constexpr std::size_t kLibraryCount = 2;
std::span<const LibraryRow, kLibraryCount> LibraryTable() noexcept;

}  // namespace eml::server
