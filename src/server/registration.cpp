/*
 * Writes the module's classes and type libraries to the registry and removes them again, driven by
 * the class and library tables. Both directions work out the module's absolute path, run each
 * creatable class's script with keys from ScriptKeys, then handle the libraries through
 * LoadLibraryOf. Registration stops at the first failure, while removal goes on past failed steps.
 * Both entry points are noexcept and catch bad_alloc themselves.
 */
#include "server/registration.h"

#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

#include "automation/module_state.h"
#include "runtime/resources.h"
#include "runtime/type_library.h"
#include "zepo_runtime_guid.h"
#include "zepo_runtime_unknown.h"

namespace eml::server {

namespace {

using runtime::Status;

const runtime::Guid kCategories[] = {runtime::kCategorySafeForScripting,
                                     runtime::kCategorySafeForInitializing};

// The module file's full path; "" when the code is not in a module.
std::string ModuleFilePath() {
    std::string path = runtime::ModulePath(automation::ModuleInstance());
    if (path.empty() || path.front() == '/') return path;
    // Loaded by a relative path: the registry needs one that holds anywhere.
    std::error_code error;
    // The error_code form reports failure without throwing filesystem_error. With /opt as current
    // directory, "./lib/../m.so" becomes "/opt/m.so" once normalized.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string() : absolute.lexically_normal().string();
}

std::string DoubledApostrophes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        // For example, /opt/it's/m.so becomes /opt/it''s/m.so, so the script's quoted value does
        // not end early.
        if (c == '\'') out += '\'';
    }
    return out;
}

// The library of resource `number`: the e-mail library (1) from the module
// file, else from the file beside it named with the extension ".tlb"; the
// others from the loaded module.
Status LoadLibraryOf(std::int32_t number, const std::string& modulePath,
                     runtime::TypeLibrary** out) {
    // These libraries are parsed from the resource text, so modulePath plays no part for them.
    if (number != 1) {
        std::string_view text;
        if (!runtime::FindResource(automation::ModuleInstance(), "TYPELIB", number, &text))
            return runtime::kElementNotFound;
        return runtime::ParseTypeLibrary(text, out);
    }
    Status s = runtime::LoadTypeLibrary(modulePath.c_str(), out);
    if (runtime::Succeeded(s)) return s;
    // For /opt/m.so this tries /opt/m.tlb. The status of this second attempt is the one returned;
    // the first failure is dropped.
    const std::string tlb = std::filesystem::path(modulePath).replace_extension(".tlb").string();
    return runtime::LoadTypeLibrary(tlb.c_str(), out);
}

// Registering and removing use the same script and keys and differ in mode alone. The row must be
// creatable, because ScriptKeys dereferences its identifiers.
Status ApplyScript(const ClassRow& row, const std::string& modulePath, runtime::ScriptMode mode) {
    std::string_view script;
    if (!runtime::FindResource(automation::ModuleInstance(), "REGISTRY", row.scriptNumber, &script))
        return runtime::kFailure;
    return runtime::ApplyRegistryScript(script, ScriptKeys(row, modulePath), mode);
}

Status RegisterClasses(const std::string& modulePath) {
    for (const ClassRow& row : ClassTable()) {
        if (!row.creatable) continue;
        Status s = ApplyScript(row, modulePath, runtime::ScriptMode::kRegister);
        // Classes handled before the failure keep their entries; nothing is rolled back here.
        if (runtime::Failed(s)) return s;
        s = runtime::RegisterClassCategories(*row.clsid, kCategories);
        if (runtime::Failed(s)) return s;
    }
    return runtime::kOk;
}

Status RegisterLibraries(const std::string& modulePath) {
    // For /opt/mail/m.so the help directory is /opt/mail.
    const std::string helpDir = std::filesystem::path(modulePath).parent_path().string();
    Status s = runtime::kOk;
    for (const LibraryRow& library : LibraryTable()) {
        runtime::Ref<runtime::TypeLibrary> loaded;
        s = LoadLibraryOf(library.number, modulePath, loaded.Put());
        if (runtime::Succeeded(s))
            s = runtime::RegisterTypeLibrary(loaded.get(), modulePath, helpDir);
        if (runtime::Failed(s)) return s;
    }
    return s;
}

}  // namespace

runtime::Replacements ScriptKeys(const ClassRow& row, const std::string& modulePath) {
    return {
        {"VER_OBJECT_ID", row.progId},
        {"VER_OBJECT_UID", runtime::FormatGuid(*row.clsid, false)},
        {"VER_OBJECT_NAME", row.displayName},
        {"VER_LIB_UID", runtime::FormatGuid(*row.libraryId, false)},
        {"Module", DoubledApostrophes(modulePath)},
    };
}

runtime::Status RegisterServer() noexcept {
    try {
        const std::string modulePath = ModuleFilePath();
        // Without a path there is nothing to write for InprocServer32, so the call ends before it
        // touches the registry.
        if (modulePath.empty()) return runtime::kFailure;
        Status s = RegisterClasses(modulePath);
        // A failed class ends the call before any type library is registered.
        if (runtime::Failed(s)) return s;
        return RegisterLibraries(modulePath);
    } catch (const std::bad_alloc&) {
        return runtime::kOutOfMemory;
    }
}

runtime::Status UnregisterServer() noexcept {
    try {
        const std::string modulePath = ModuleFilePath();
        for (const ClassRow& row : ClassTable()) {
            if (!row.creatable) continue;
            // The status is dropped on purpose, so that one class's failure does not keep the rest
            // from being removed.
            ApplyScript(row, modulePath, runtime::ScriptMode::kUnregister);
            runtime::UnregisterClassCategories(*row.clsid, kCategories);
        }
        for (const LibraryRow& library : LibraryTable()) {
            runtime::Ref<runtime::TypeLibrary> loaded;
            // The identifier and version to remove come from the library's own description, so one
            // that cannot be loaded is skipped.
            if (runtime::Failed(LoadLibraryOf(library.number, modulePath, loaded.Put()))) continue;
            const runtime::LibraryDesc& desc = loaded->Describe();
            runtime::UnregisterTypeLibrary(desc.guid, desc.major, desc.minor);
        }
    } catch (const std::bad_alloc&) {
        // What could be removed is removed; removal reports no failure.
    }
    return runtime::kOk;
}

}  // namespace eml::server
