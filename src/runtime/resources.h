// Resources of a module: named-type, numbered blocks of bytes that a module
// carries (registry scripts "REGISTRY", its type library "TYPELIB" 1,
// dialog templates, menus, strings, icons). A module publishes them by
// defining, with C linkage and default visibility,
//
//   const eml::runtime::ResourceEntry* ZepoResourceTable(std::size_t* count);
//
// and the runtime finds them by type (compared without case) and number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zepo_runtime_status.h"
#include "zepo_runtime_type_info.h"

namespace eml::runtime {

struct ResourceEntry {
    const char* type;
    std::int32_t number;
    const void* data;
    std::size_t size;
};

using ResourceTableFunction = const ResourceEntry* (*)(std::size_t* count);
inline constexpr const char* kResourceTableSymbol = "ZepoResourceTable";

// A loaded module, as the dynamic loader knows it (a dlopen handle).
using ModuleHandle = void*;

// The module that contains address (a function or object of it); valid while
// that module stays loaded. nullptr when the address belongs to no module.
ModuleHandle ModuleOfAddress(const void* address) noexcept;
// The module's file path ("" when unknown).
std::string ModulePath(ModuleHandle module);

// The bytes of resource (type, number); false when the module has none.
bool FindResource(ModuleHandle module, std::string_view type, std::int32_t number,
                  std::string_view* out) noexcept;

// The type library carried by a loaded module.
Status LoadModuleTypeLibrary(ModuleHandle module, TypeLibrary** out) noexcept;

}  // namespace eml::runtime
