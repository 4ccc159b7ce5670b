// Activation: the class of a ProgID, the class object and new instances of a
// registered class from its module, and unloading modules no longer in use.
#pragma once

#include <string>
#include <string_view>

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_unknown.h"

namespace eml::runtime {

// The class of a ProgID (following "CurVer" when it has no "CLSID" of its
// own); kClassNotRegistered when unknown.
Status ClassIdFromProgId(std::string_view progId, Guid* clsid) noexcept;
Status ProgIdFromClassId(const Guid& clsid, std::string* progId) noexcept;
// Loads the module registered under the class's "InprocServer32" and asks it
// for the class object. kClassNotRegistered when the registry has no module.
Status GetClassObject(const Guid& clsid, const Guid& iid, void** out) noexcept;
Status CreateInstance(const Guid& clsid, Unknown* outer, const Guid& iid, void** out) noexcept;
Status CreateInstance(std::string_view progId, Unknown* outer, const Guid& iid,
                      void** out) noexcept;
template <class T>
Status CreateObject(std::string_view progId, T** out) {
    return CreateInstance(progId, nullptr, T::kIid, reinterpret_cast<void**>(out));
}
// Unloads every loaded module whose DllCanUnloadNow answers kOk. Call it
// where no other thread is still inside a module's object (a last Release
// returning), e.g. when the host is idle.
void FreeUnusedModules() noexcept;

}  // namespace eml::runtime
