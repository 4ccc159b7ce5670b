// The type libraries of the automation objects: ZPEmlLib 2.0 (the module's
// resource "TYPELIB" 1) and ZPVariantLib 1.0 of the variant container
// (resource "TYPELIB" 2), as text and parsed, for the objects' dispatch
// tables and class information.
#pragma once

#include <string_view>

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_type_info.h"

namespace eml::automation {

// The libraries' texts in the runtime's type library form.
std::string_view EmailLibraryText() noexcept;
std::string_view VariantLibraryText() noexcept;

// The parsed library (one shared instance each, parsed on first use) as a
// new reference; the parse failure when the text does not parse.
runtime::Status EmailLibrary(runtime::TypeLibrary** out) noexcept;
runtime::Status VariantLibrary(runtime::TypeLibrary** out) noexcept;

// The description of interface or class guid in library (EmailLibrary or
// VariantLibrary).
runtime::Status TypeInfoIn(runtime::Status (*library)(runtime::TypeLibrary**),
                           const runtime::Guid& guid, runtime::TypeInfo** out) noexcept;

}  // namespace eml::automation
