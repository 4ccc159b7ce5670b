// Finding a module's resources and its type library.
#include "runtime/resources.h"

#include <dlfcn.h>
#include <link.h>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/type_library.h"

namespace eml::runtime {

ModuleHandle ModuleOfAddress(const void* address) noexcept {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    // RTLD_NOLOAD only finds the loaded module; drop the count it added, the
    // caller lives inside the module and keeps it loaded.
    void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    // The main program is not found by its file name; its handle is dlopen(nullptr).
    if (handle == nullptr) handle = dlopen(nullptr, RTLD_LAZY);
    if (handle != nullptr) dlclose(handle);
    return handle;
}

std::string ModulePath(ModuleHandle module) {
    struct link_map* map = nullptr;
    if (module == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr)
        return {};
    return map->l_name;
}

bool FindResource(ModuleHandle module, std::string_view type, std::int32_t number,
                  std::string_view* out) noexcept {
    if (module == nullptr || out == nullptr) return false;
    auto table = reinterpret_cast<ResourceTableFunction>(dlsym(module, kResourceTableSymbol));
    if (table == nullptr) return false;
    std::size_t count = 0;
    const ResourceEntry* entries = table(&count);
    for (std::size_t i = 0; entries != nullptr && i < count; ++i) {
        if (entries[i].number == number && entries[i].type != nullptr &&
            SameName(entries[i].type, type)) {
            *out = std::string_view(static_cast<const char*>(entries[i].data), entries[i].size);
            return true;
        }
    }
    return false;
}

Status LoadModuleTypeLibrary(ModuleHandle module, TypeLibrary** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    std::string_view text;
    if (!FindResource(module, "TYPELIB", 1, &text)) return kElementNotFound;
    return ParseTypeLibrary(text, out);
}

Status LoadTypeLibrary(const char* path, TypeLibrary** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    if (path == nullptr) return kNullPointer;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return kElementNotFound;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return kElementNotFound;
        if (bytes.size() >= 4 && bytes.compare(0, 4,
                                               "\x7F"
                                               "ELF") == 0) {
            void* module = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
            if (module == nullptr) return kElementNotFound;
            Status s = LoadModuleTypeLibrary(module, out);
            dlclose(module);  // the library object owns its own copy of the text's meaning
            return s;
        }
        return ParseTypeLibrary(bytes, out);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace eml::runtime
