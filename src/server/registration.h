// Registration of the module's creatable classes and type libraries in the
// registry, and their removal. Each class's registry script (a resource of
// the module) is applied with the replacement keys VER_OBJECT_ID,
// VER_OBJECT_UID, VER_OBJECT_NAME, VER_LIB_UID and Module; each class is
// also recorded as safe for scripting and for initialisation.
#pragma once

#include <string>

#include "runtime/registry_script.h"
#include "server/class_table.h"
#include "zepo_runtime_status.h"

namespace eml::server {

// The replacement keys of a creatable class for a module at modulePath
// (whose apostrophes are doubled, the script quoting it with apostrophes).
runtime::Replacements ScriptKeys(const ClassRow& row, const std::string& modulePath);

// Applies each creatable class's script and records its categories, the
// first failure ending the call; then registers the type libraries with the
// module file as their path and its directory as their help directory,
// whose result is the call's.
runtime::Status RegisterServer() noexcept;

// Removes what RegisterServer wrote, as far as it can: failures are ignored
// and the result is kOk.
runtime::Status UnregisterServer() noexcept;

}  // namespace eml::server
