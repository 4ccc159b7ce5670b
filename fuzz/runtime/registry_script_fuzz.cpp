// Registry scripts applied to a tree in memory. The input is the script; when
// it holds a NUL byte, the lines before it are the replacement keys
// ("KEY=value") and the script follows. A refused script leaves the tree as
// it was; an accepted one gives a tree that round-trips through the file's
// text form, that registering again does not change, and that removal then
// accepts too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "runtime/registry_script.h"

using namespace eml::runtime;
using eml::runtime::fuzz::Check;

namespace {

// Keys that another class and a shared key already own, as registration
// meets them on a real system.
constexpr std::string_view kExisting =
    "[Classes\\CLSID\\{0D3E2B6A-5C41-4F0E-9E27-7B1C2A8D4F60}]\n"
    "default = \"Other Class\"\n"
    "[Classes\\Shared\\Common\\Foreign]\n"
    "\"Flag\" = \"0\"\n";

Replacements DefaultKeys() {
    return {
        {"PROGID", "Demo.Thing.1"},
        {"CLSID", "9463C31F-E763-403D-83A9-3A529A2E27B8"},
        {"NAME", "Thing Class"},
        {"MODULE", "/opt/it''s/thing.so"},
    };
}

Replacements KeysFrom(std::string_view lines) {
    Replacements keys;
    while (!lines.empty()) {
        std::size_t nl = lines.find('\n');
        std::string_view line = lines.substr(0, nl);
        lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        keys.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return keys;
}

void ApplyTo(const RegistryKey& start, std::string_view script, const Replacements& keys,
             bool expanded) {
    RegistryKey tree = fuzz::Copy(start);
    Status s = ApplyScriptTo(&tree, script, keys, ScriptMode::kRegister);
    if (s != kOk) {
        Check(s == kInvalidArgument);
        Check(fuzz::SameTree(tree, start));
        // Removal reads the same script, so it refuses it too.
        Check(ApplyScriptTo(&tree, script, keys, ScriptMode::kUnregister) == kInvalidArgument);
        Check(fuzz::SameTree(tree, start));
        return;
    }
    Check(expanded);
    fuzz::CheckRoundTrip(tree);
    RegistryKey again = fuzz::Copy(tree);
    Check(ApplyScriptTo(&again, script, keys, ScriptMode::kRegister) == kOk);
    Check(fuzz::SameTree(again, tree));
    Check(ApplyScriptTo(&tree, script, keys, ScriptMode::kUnregister) == kOk);
    fuzz::CheckRoundTrip(tree);
    // Removing once more finds less or nothing to remove, and still succeeds.
    Check(ApplyScriptTo(&tree, script, keys, ScriptMode::kUnregister) == kOk);
    fuzz::CheckRoundTrip(tree);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::IsolateRegistryFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view script = input;
    Replacements keys;
    if (std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
        keys = KeysFrom(input.substr(0, nul));
        script = input.substr(nul + 1);
    } else {
        keys = DefaultKeys();
    }

    std::string expanded;
    const Status e = ExpandScript(script, keys, &expanded);
    Check(e == kOk || e == kInvalidArgument);
    if (e == kOk && script.find('%') == std::string_view::npos) Check(expanded == script);

    RegistryKey empty;
    ApplyTo(empty, script, keys, e == kOk);
    RegistryKey existing;
    Check(ParseRegistry(kExisting, &existing) == kOk);
    ApplyTo(existing, script, keys, e == kOk);
    return 0;
}
