// Initialisation of the runtime on a thread, in one concurrency mode. Calls
// nest: each successful one pairs with one UninitializeThread.
#include "zepo_runtime_error_info.h"
#include "zepo_runtime_thread.h"

namespace eml::runtime {

namespace {
thread_local int t_count = 0;
thread_local Concurrency t_mode = Concurrency::kSingleThreaded;
}  // namespace

Status InitializeThread(Concurrency mode) noexcept {
    if (t_count > 0) {
        if (mode != t_mode) return kChangedMode;
        ++t_count;
        return kFalse;
    }
    t_mode = mode;
    t_count = 1;
    return kOk;
}

void UninitializeThread() noexcept {
    if (t_count == 0) return;
    if (--t_count == 0) {
        // The thread leaves the runtime: its pending error information goes.
        SetErrorInfo(nullptr);
    }
}

}  // namespace eml::runtime
