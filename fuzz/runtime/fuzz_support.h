// Helpers shared by the runtime's fuzz targets: a failed check aborts, trees
// are compared key by key, and the registry file is pointed at a temporary
// directory so that nothing a target runs can touch a real one.
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <string>

#include "runtime/registry.h"

namespace eml::runtime::fuzz {

inline void Check(bool ok) {
    if (!ok) std::abort();
}

// Same keys, names (exact case), defaults and values at every level.
inline bool SameTree(const RegistryKey& a, const RegistryKey& b) {
    if (a.hasDefault != b.hasDefault || a.defaultValue != b.defaultValue || a.values != b.values ||
        a.subkeys.size() != b.subkeys.size())
        return false;
    for (auto x = a.subkeys.begin(), y = b.subkeys.begin(); x != a.subkeys.end(); ++x, ++y) {
        if (x->first != y->first || !SameTree(*x->second, *y->second)) return false;
    }
    return true;
}

// Formats the tree, reads the text back and checks that nothing changed.
inline void CheckRoundTrip(const RegistryKey& tree) {
    const std::string text = FormatRegistry(tree);
    RegistryKey back;
    Check(ParseRegistry(text, &back) == kOk);
    Check(SameTree(tree, back));
    Check(FormatRegistry(back) == text);
}

// A copy of the tree, through its text form.
inline RegistryKey Copy(const RegistryKey& tree) {
    RegistryKey copy;
    Check(ParseRegistry(FormatRegistry(tree), &copy) == kOk);
    return copy;
}

// Points the registry file (and the data directory) at a fresh temporary
// directory, removed at exit if it is still empty; called once from
// LLVMFuzzerInitialize.
inline void IsolateRegistryFile() {
    static char dir[] = "/tmp/eml_runtime_fuzz_XXXXXX";
    Check(mkdtemp(dir) != nullptr);
    const std::string base = dir;
    setenv("ZEPO_REGISTRY_FILE", (base + "/registry.txt").c_str(), 1);
    setenv("XDG_DATA_HOME", base.c_str(), 1);
    std::atexit([] { rmdir(dir); });
}

}  // namespace eml::runtime::fuzz
