/*
 * Keeps two module-wide values as function-local statics, each made on its first use, even by code
 * running during static initialisation.
 */
#include "automation/module_state.h"

namespace eml::automation {

runtime::ModuleCounter& ModuleLocks() noexcept {
    static runtime::ModuleCounter counter;
    return counter;
}

runtime::ModuleHandle ModuleInstance() noexcept {
    static const runtime::ModuleHandle handle =
        runtime::ModuleOfAddress(reinterpret_cast<const void*>(&ModuleLocks));
    return handle;
}

}  // namespace eml::automation
