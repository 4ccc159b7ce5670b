// The module-wide state the automation objects share: the count of live
// objects and server locks that decides whether the module may be unloaded.
#pragma once

#include "runtime/object_base.h"

namespace eml::automation {

// Every object of every class locks it for its lifetime (DualObject does).
runtime::ModuleCounter& ModuleLocks() noexcept;

}  // namespace eml::automation
