// What the module exports to the component runtime: its resource table (the
// type libraries), its class objects and whether it may be unloaded now.
#include <cstddef>

#include "automation/email_library.h"
#include "automation/module_state.h"
#include "runtime/resources.h"
#include "zepo_runtime_class_factory.h"

namespace {

using eml::runtime::ResourceEntry;

struct Resources {
    ResourceEntry entries[2];
};

const Resources& Table() {
    static const Resources table = [] {
        const std::string_view email = eml::automation::EmailLibraryText();
        const std::string_view variant = eml::automation::VariantLibraryText();
        return Resources{{
            {"TYPELIB", 1, email.data(), email.size()},
            {"TYPELIB", 2, variant.data(), variant.size()},
        }};
    }();
    return table;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const ResourceEntry* ZepoResourceTable(std::size_t* count) {
    if (count != nullptr) *count = sizeof Table().entries / sizeof Table().entries[0];
    return Table().entries;
}

__attribute__((visibility("default"))) eml::runtime::Status DllCanUnloadNow() {
    return eml::automation::ModuleLocks().CanUnloadNow();
}

}  // extern "C"
