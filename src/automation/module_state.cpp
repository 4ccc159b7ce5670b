#include "automation/module_state.h"

namespace eml::automation {

runtime::ModuleCounter& ModuleLocks() noexcept {
    static runtime::ModuleCounter counter;
    return counter;
}

}  // namespace eml::automation
