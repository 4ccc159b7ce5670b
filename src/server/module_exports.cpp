// What the module exports to the component runtime: its resource table (the
// type libraries), its class objects and whether it may be unloaded now.
// Each creatable class is one row of kCreatableClasses.
#include <cstddef>

#include "automation/email_library.h"
#include "automation/message_object.h"
#include "automation/module_state.h"
#include "automation/variant_container.h"
#include "runtime/object_base.h"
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

// The creatable classes and their creation functions.
struct CreatableClass {
    const eml::runtime::Guid* clsid;
    eml::runtime::FunctionClassFactory::CreateFunction create;
};
const CreatableClass kCreatableClasses[] = {
    {&eml::automation::kZEPOMessageClassId, &eml::automation::CreateMessageObject},
    {&eml::automation::kVariantContainerClassId,
     &eml::automation::VariantContainer::CreateInstance},
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const ResourceEntry* ZepoResourceTable(std::size_t* count) {
    if (count != nullptr) *count = sizeof Table().entries / sizeof Table().entries[0];
    return Table().entries;
}

// The class objects of the creatable classes.
__attribute__((visibility("default"))) eml::runtime::Status DllGetClassObject(
    const eml::runtime::Guid* clsid, const eml::runtime::Guid* iid, void** out) {
    if (out == nullptr) return eml::runtime::kNullPointer;
    *out = nullptr;
    if (clsid == nullptr || iid == nullptr) return eml::runtime::kInvalidArgument;
    for (const CreatableClass& c : kCreatableClasses) {
        if (*clsid == *c.clsid)
            return eml::runtime::FunctionClassFactory::Create(
                c.create, &eml::automation::ModuleLocks(), *iid, out);
    }
    return eml::runtime::kClassNotAvailable;
}

__attribute__((visibility("default"))) eml::runtime::Status DllCanUnloadNow() {
    return eml::automation::ModuleLocks().CanUnloadNow();
}

}  // extern "C"
