#include "platform/toolkit_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace eml {
namespace {

std::mutex loaderMutex;
void* plugin = nullptr;
const toolkit::Api* api = nullptr;

// The directory of the shared object (or program) this function is part of.
std::string OwnDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Every field the module calls must be there: an older plugin's smaller
// table is refused along with another version.
bool Usable(const toolkit::Api* table) {
    return table != nullptr && table->abiVersion == toolkit::kAbiVersion &&
           table->size >= sizeof(toolkit::Api);
}

struct UnloadAtExit {
    ~UnloadAtExit() { UnloadToolkit(); }
} unloadAtExit;

}  // namespace

const toolkit::Api* LoadToolkit() noexcept {
    std::lock_guard<std::mutex> lock(loaderMutex);
    if (api != nullptr) return api;
    try {
        const std::string path = OwnDirectory() + "/" + toolkit::kPluginFile;
        // Qt does not survive being unmapped and mapped again in one
        // process, so the plugin stays mapped; its GUI thread does not.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) return nullptr;
        auto entry = reinterpret_cast<toolkit::EntryFunction>(dlsym(handle, toolkit::kEntryName));
        const toolkit::Api* table = entry == nullptr ? nullptr : entry(toolkit::kAbiVersion);
        if (!Usable(table)) {
            dlclose(handle);
            return nullptr;
        }
        plugin = handle;
        api = table;
        return api;
    } catch (...) {
        return nullptr;
    }
}

void UnloadToolkit() noexcept {
    std::lock_guard<std::mutex> lock(loaderMutex);
    if (api == nullptr) return;
    api->Shutdown();
    api = nullptr;
    dlclose(plugin);
    plugin = nullptr;
}

}  // namespace eml
