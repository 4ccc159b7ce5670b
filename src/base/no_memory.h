// One rule for memory exhaustion: inside the core, std::bad_alloc simply
// propagates; each public operation of a core object runs its steps once
// through GuardNoMemory, which turns it into the object's status -1 and the
// operation's failure result. An operation that only calls other guarded
// operations needs no guard of its own. Entry points have their own guard
// (Guarded).
#pragma once

#include <new>
#include <type_traits>

#include "base/status.h"

namespace eml {

// Runs steps; on std::bad_alloc sets status to -1 and returns the failure
// value of steps' result type (0, false or null).
template <class Steps>
auto GuardNoMemory(EngineStatus& status, Steps&& steps) noexcept -> decltype(steps()) {
    using Result = decltype(steps());
    try {
        return steps();
    } catch (const std::bad_alloc&) {
        status = status::kNoMemory;
        if constexpr (!std::is_void_v<Result>) return Result{};
    }
}

// The same for steps that keep no status: true when they ran to their end.
template <class Steps>
bool RanWithoutExhaustion(Steps&& steps) noexcept {
    try {
        steps();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace eml
