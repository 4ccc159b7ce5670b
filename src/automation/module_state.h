// The module-wide state the automation objects share: the handle of the
// loaded module (whose resources every piece loads: scripts, type
// libraries, dialogs, strings) and the count of live objects and server
// locks that decides whether the module may be unloaded.
#pragma once

#include "runtime/object_base.h"
#include "runtime/resources.h"

namespace eml::automation {

// Every object of every class locks it for its lifetime (DualObject does).
runtime::ModuleCounter& ModuleLocks() noexcept;

// The module that holds this code, remembered on first use (the component
// module asks at load time); a program that links the code in gets its own
// handle.
runtime::ModuleHandle ModuleInstance() noexcept;

}  // namespace eml::automation
