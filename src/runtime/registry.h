// The registry stand-in: a tree of keys, each with an optional default value
// and named values (all text), persisted in one human-readable file:
//
//   [Classes\CLSID\{0A1B...}]
//   default = "Counter Class"
//   "ThreadingModel" = "Apartment"
//
// One section per key, named by its path; "default" is the key's default
// value, quoted names are its named values. Key and value names compare
// without regard to ASCII case and keep the case they were created with; in
// quoted texts \\ \" \n \r \t are escapes. The
// file is $ZEPO_REGISTRY_FILE when set, else registry.txt under
// $XDG_DATA_HOME/zepoemail (default ~/.local/share/zepoemail). Updates take
// an exclusive lock on "<file>.lock", read, edit, write a temporary file in
// the same directory and rename it over the old one, so concurrent updates
// from several processes all land and a crash leaves the old file intact.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "zepo_runtime_status.h"

namespace eml::runtime {

struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

class RegistryKey {
  public:
    bool hasDefault = false;
    std::string defaultValue;
    std::map<std::string, std::string, NoCaseLess> values;
    std::map<std::string, std::unique_ptr<RegistryKey>, NoCaseLess> subkeys;

    // Paths are key names joined by '\'. Find gives nullptr when absent;
    // Create makes missing keys (nullptr for an invalid name or a path of
    // more than kMaxKeyDepth names).
    RegistryKey* Find(std::string_view path) noexcept;
    RegistryKey* Create(std::string_view path);
    // Removes the key at path with everything below it; false when absent.
    bool Remove(std::string_view path) noexcept;
    void SetDefault(std::string value) {
        hasDefault = true;
        defaultValue = std::move(value);
    }
};

// A key name must be non-empty and hold neither '\' nor control characters.
bool ValidKeyName(std::string_view name) noexcept;

// Keys nest at most this deep: deeper paths and script blocks are refused,
// which keeps the recursive walks over a tree within the stack.
inline constexpr std::size_t kMaxKeyDepth = 512;

// The file (see above) that this process uses.
std::string RegistryFilePath();

// Text form of a tree, and back (kInvalidArgument for a malformed text).
std::string FormatRegistry(const RegistryKey& root);
Status ParseRegistry(std::string_view text, RegistryKey* root) noexcept;

// Reads the whole registry; a missing file is an empty registry.
Status ReadRegistry(RegistryKey* root) noexcept;
// One atomic, serialised update; nothing is written when edit fails.
Status UpdateRegistry(const std::function<Status(RegistryKey& root)>& edit) noexcept;

// The default value (name empty) or a named value of the key at path:
// kFalse when the key or value is absent.
Status ReadRegistryValue(std::string_view path, std::string_view name, std::string* out) noexcept;

}  // namespace eml::runtime
