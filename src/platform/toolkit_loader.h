// Finds the toolkit plugin: libzepotoolkit.so, loaded on first use from the
// directory of the module that holds this code, its ABI version checked.
#pragma once

#include "platform/toolkit/toolkit_api.h"

namespace eml {

// The plugin's table, or null when the plugin is absent, cannot be loaded
// or was built for another ABI version (callers report -103). Thread-safe.
const toolkit::Api* LoadToolkit() noexcept;

// Ends the plugin's GUI thread (no dialog may be open); the next
// LoadToolkit starts it again. Runs by itself when the module is unloaded.
void UnloadToolkit() noexcept;

}  // namespace eml
