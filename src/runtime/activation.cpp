// Activation of classes: the registry names the module of a class under
// Classes\CLSID\{clsid}\InprocServer32; the module is loaded once, asked for
// the class object through DllGetClassObject, and stays loaded until
// FreeUnusedModules finds that its DllCanUnloadNow answers kOk.
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "runtime/registry.h"
#include "zepo_runtime_activation.h"
#include "zepo_runtime_class_factory.h"

namespace eml::runtime {

namespace {

// Turns a class id or ProgID into an object by way of the registry and a loaded module. A ProgID
// is first resolved to a class id; GetClassObject then reads the module path, has FindModule reuse
// or load it, and asks the module for its class object, from which CreateInstance makes the
// instance. The loaded modules are one process-wide list guarded by g_modulesMutex. An entry
// always has getClassObject, while canUnloadNow may be null.
struct LoadedModule {
    std::string path;
    void* handle;
    GetClassObjectFunction getClassObject;
    CanUnloadNowFunction canUnloadNow;
};

// Held while a module is asked for a class object, so that no other thread
// unloads it meanwhile; recursive because a module may activate classes itself.
std::recursive_mutex g_modulesMutex;
// Callers hold g_modulesMutex. The returned reference stays good, but entries move when the vector
// grows or erases one.
std::vector<LoadedModule>& Modules() {
    static auto* modules = new std::vector<LoadedModule>;  // lives to process exit
    return *modules;
}

std::string ClassKey(const Guid& clsid) {
    return "Classes\\CLSID\\" + FormatGuid(clsid, true);
}

// Called with g_modulesMutex held.
Status FindModule(const std::string& path, GetClassObjectFunction* get) {
    // Paths are compared as text, so two spellings of one file make two entries, each with its own
    // dlopen count to give back.
    for (const LoadedModule& m : Modules()) {
        if (m.path == path) {
            *get = m.getClassObject;
            return kOk;
        }
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of in a later call. RTLD_LOCAL keeps
    // modules that export the same names apart.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return kClassNotRegistered;
    auto getFn = reinterpret_cast<GetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
    auto canFn = reinterpret_cast<CanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
    // Only DllGetClassObject is required. Without DllCanUnloadNow the module is still used, but
    // FreeUnusedModules then keeps it loaded.
    if (getFn == nullptr) {
        dlclose(handle);
        return kClassNotAvailable;
    }
    Modules().push_back(LoadedModule{path, handle, getFn, canFn});
    *get = getFn;
    return kOk;
}

}  // namespace

Status ClassIdFromProgId(std::string_view progId, Guid* clsid) noexcept {
    if (clsid == nullptr) return kNullPointer;
    try {
        std::string key = "Classes\\" + std::string(progId);
        if (progId.empty() || !ValidKeyName(progId)) return kClassNotRegistered;
        std::string text;
        Status s = ReadRegistryValue(key + "\\CLSID", "", &text);
        if (s == kFalse) {
            // A version-independent ProgID may name only its current version.
            std::string current;
            // One step only: "A.B" with CurVer "A.B.2" reads Classes\A.B.2\CLSID, and a CurVer
            // there is not followed. If CurVer cannot be read, s stays kFalse and the class counts
            // as not registered.
            if (ReadRegistryValue(key + "\\CurVer", "", &current) == kOk && ValidKeyName(current))
                s = ReadRegistryValue("Classes\\" + current + "\\CLSID", "", &text);
        }
        if (Failed(s)) return s;
        // kFalse is not a failure code, so it needs its own test before text is parsed.
        if (s == kFalse || !ParseGuid(text, clsid)) return kClassNotRegistered;
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status ProgIdFromClassId(const Guid& clsid, std::string* progId) noexcept {
    if (progId == nullptr) return kNullPointer;
    try {
        Status s = ReadRegistryValue(ClassKey(clsid) + "\\ProgID", "", progId);
        return s == kFalse ? kClassNotRegistered : s;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status GetClassObject(const Guid& clsid, const Guid& iid, void** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    try {
        std::string path;
        Status s = ReadRegistryValue(ClassKey(clsid) + "\\InprocServer32", "", &path);
        if (Failed(s)) return s;
        if (s == kFalse || path.empty()) return kClassNotRegistered;
        // Taken after the registry read and held through get, so the module cannot be unloaded
        // between being found and being called.
        std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
        GetClassObjectFunction get = nullptr;
        s = FindModule(path, &get);
        if (Failed(s)) return s;
        return get(&clsid, &iid, out);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status CreateInstance(const Guid& clsid, Unknown* outer, const Guid& iid, void** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    // An aggregated object must first be asked for Unknown, so another iid is refused before the
    // registry is read.
    if (outer != nullptr && !(iid == Unknown::kIid)) return kNoAggregation;
    ClassFactory* factory = nullptr;
    Status s = GetClassObject(clsid, ClassFactory::kIid, reinterpret_cast<void**>(&factory));
    if (Failed(s)) return s;
    s = factory->CreateInstance(outer, iid, out);
    // The factory is needed for this one call only, so its reference is dropped whether or not the
    // creation succeeded.
    factory->Release();
    return s;
}

Status CreateInstance(std::string_view progId, Unknown* outer, const Guid& iid,
                      void** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    Guid clsid;
    Status s = ClassIdFromProgId(progId, &clsid);
    if (Failed(s)) return s;
    return CreateInstance(clsid, outer, iid, out);
}

void FreeUnusedModules() noexcept {
    std::lock_guard<std::recursive_mutex> lock(g_modulesMutex);
    std::vector<LoadedModule>& modules = Modules();
    for (std::size_t i = 0; i < modules.size();) {
        // Erasing moves the next entry to index i, so i advances only when an entry is kept.
        if (modules[i].canUnloadNow != nullptr && modules[i].canUnloadNow() == kOk) {
            dlclose(modules[i].handle);
            modules.erase(modules.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

}  // namespace eml::runtime
