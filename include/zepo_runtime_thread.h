// Threads: initialisation of the runtime on a thread, in a single- or
// multi-threaded concurrency mode; calls nest.
#pragma once

#include "zepo_runtime_status.h"

namespace eml::runtime {

enum class Concurrency { kSingleThreaded, kMultiThreaded };

// kOk on the thread's first call, kFalse on a repeated call in the same mode,
// kChangedMode (not counted) in the other mode. Each kOk/kFalse pairs with
// one UninitializeThread.
Status InitializeThread(Concurrency mode) noexcept;
void UninitializeThread() noexcept;

}  // namespace eml::runtime
