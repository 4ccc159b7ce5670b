// The registry file's text form: any text either is refused or gives a tree
// that formats, parses back to the same tree and formats to the same text.
// Each section's path is then looked up, and removed, in the parsed tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "runtime/registry.h"

using namespace eml::runtime;
using eml::runtime::fuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::IsolateRegistryFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    RegistryKey tree;
    tree.Create("Untouched")->SetDefault("kept");
    const Status s = ParseRegistry(text, &tree);
    if (s != kOk) {
        // A refused text leaves the tree as it was.
        Check(s == kInvalidArgument);
        Check(tree.subkeys.size() == 1 && tree.Find("untouched") != nullptr);
        return 0;
    }
    fuzz::CheckRoundTrip(tree);

    // Every section names a key that now exists; removing them leaves a
    // tree that still round-trips.
    std::vector<std::string_view> paths;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        std::size_t b = line.find_first_not_of(" \t");
        if (b == std::string_view::npos || line[b] != '[') continue;
        line.remove_prefix(b);
        paths.push_back(line.substr(1, line.rfind(']') - 1));
    }
    for (std::string_view path : paths) Check(tree.Find(path) != nullptr);
    for (std::string_view path : paths) {
        if (tree.Remove(path)) Check(tree.Find(path) == nullptr);
    }
    fuzz::CheckRoundTrip(tree);
    return 0;
}
