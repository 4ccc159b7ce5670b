// Registry scripts: the text that a module carries (resource type
// "REGISTRY") to say what registration writes and removal deletes.
//
//   Classes
//   {
//       %PROGID% = '%NAME%'
//       {
//           CLSID = '{%CLSID%}'
//       }
//       NeverRemove CLSID
//       {
//           ForceRemove {%CLSID%} = '%NAME%'
//           {
//               InprocServer32 = '%MODULE%'
//               {
//                   value ThreadingModel = 'Apartment'
//               }
//           }
//       }
//   }
//
// %KEY% is replaced by the value of KEY (names compared without case) before
// the script is read; %% stands for one %. A key is a name (bare, or quoted
// with apostrophes, '' standing for one) with an optional "= 'text'" (or
// "= number") default value and an optional block of subkeys and
// "value NAME = 'text'" named values; block braces stand alone between
// spaces, and blocks nest at most kMaxKeyDepth keys deep. Registering creates every key and sets
// its values; a ForceRemove key is first deleted with its subtree. Removing deletes a ForceRemove
// key with its subtree, never a NeverRemove key (nor a top-level one), and any other key once
// nothing is left below it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/registry.h"
#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_type_info.h"

namespace eml::runtime {

using Replacements = std::vector<std::pair<std::string, std::string>>;

enum class ScriptMode { kRegister, kUnregister };

// Replaces every %KEY%; kInvalidArgument for an unknown key or a lone %.
Status ExpandScript(std::string_view script, const Replacements& keys, std::string* out) noexcept;
// Applies a script to a tree in memory (kInvalidArgument when malformed;
// then the tree is unchanged).
Status ApplyScriptTo(RegistryKey* root, std::string_view script, const Replacements& keys,
                     ScriptMode mode) noexcept;
// Applies a script to the registry file in one atomic update.
Status ApplyRegistryScript(std::string_view script, const Replacements& keys,
                           ScriptMode mode) noexcept;

// The component-category stand-in: records (or removes) categories under
// Classes\CLSID\{clsid}\Implemented Categories.
inline constexpr Guid kCategorySafeForScripting =
    GuidLiteral("7DD95801-9882-11CF-9FA9-00AA006C42C4");
inline constexpr Guid kCategorySafeForInitializing =
    GuidLiteral("7DD95802-9882-11CF-9FA9-00AA006C42C4");
Status RegisterClassCategories(const Guid& clsid, std::span<const Guid> categories) noexcept;
Status UnregisterClassCategories(const Guid& clsid, std::span<const Guid> categories) noexcept;

// Type library registration: Classes\TypeLib\{libid}\<major>.<minor> holds
// the library's name, "0\linux" its file and "HELPDIR" its help directory.
Status RegisterTypeLibrary(TypeLibrary* library, const std::string& path,
                           const std::string& helpDir) noexcept;
// Removes that version; the library's key goes when no version is left.
Status UnregisterTypeLibrary(const Guid& libid, std::uint16_t major, std::uint16_t minor) noexcept;

}  // namespace eml::runtime
