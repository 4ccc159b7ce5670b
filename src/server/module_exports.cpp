// What the module exports to the component runtime: its resource table (the
// type libraries and the classes' registry scripts), its class objects,
// whether it may be unloaded now, and its registration. Loading the module
// remembers its handle; unloading it drops the cached class objects.
#include <array>
#include <cstddef>

#include "automation/module_state.h"
#include "runtime/resources.h"
#include "server/class_factories.h"
#include "server/class_table.h"
#include "server/registration.h"
#include "zepo_runtime_class_factory.h"

namespace {

using eml::runtime::ResourceEntry;

using Resources = std::array<ResourceEntry, eml::server::kLibraryCount + eml::server::kClassCount>;

const Resources& Table() noexcept {
    static const Resources table = [] {
        Resources entries{};
        std::size_t n = 0;
        for (const eml::server::LibraryRow& library : eml::server::LibraryTable()) {
            entries[n++] = {"TYPELIB", library.number, library.text.data(), library.text.size()};
        }
        for (const eml::server::ClassRow& row : eml::server::ClassTable()) {
            entries[n++] = {"REGISTRY", row.scriptNumber, row.script.data(), row.script.size()};
        }
        return entries;
    }();
    return table;
}

// Process attach and detach of the module.
struct ModuleLifetime {
    ModuleLifetime() noexcept { eml::automation::ModuleInstance(); }
    ~ModuleLifetime() { eml::server::ReleaseClassFactories(); }
    ModuleLifetime(const ModuleLifetime&) = delete;
    ModuleLifetime& operator=(const ModuleLifetime&) = delete;
};
const ModuleLifetime g_lifetime;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const ResourceEntry* ZepoResourceTable(std::size_t* count) {
    if (count != nullptr) *count = Table().size();
    return Table().data();
}

// The class object of a creatable class: kClassNotAvailable for any other
// identifier, the subordinate classes' included.
__attribute__((visibility("default"))) eml::runtime::Status DllGetClassObject(
    const eml::runtime::Guid* clsid, const eml::runtime::Guid* iid, void** out) {
    if (out == nullptr) return eml::runtime::kNullPointer;
    *out = nullptr;
    if (clsid == nullptr || iid == nullptr) return eml::runtime::kInvalidArgument;
    return eml::server::GetClassFactory(*clsid, *iid, out);
}

// kOk when no object of the module lives and no server lock is held.
__attribute__((visibility("default"))) eml::runtime::Status DllCanUnloadNow() {
    return eml::automation::ModuleLocks().CanUnloadNow();
}

__attribute__((visibility("default"))) eml::runtime::Status DllRegisterServer() {
    return eml::server::RegisterServer();
}

__attribute__((visibility("default"))) eml::runtime::Status DllUnregisterServer() {
    return eml::server::UnregisterServer();
}

}  // extern "C"
