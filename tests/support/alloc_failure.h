// Allocation-failure harness for tests: the test binary's global operator
// new can be told to fail the Nth allocation from now on (and every one after
// it until disarmed), so each step of an operation meets memory exhaustion.
//
//   for (int n = 1; n < 10000; ++n) {
//       AllocFailureScope scope(n);
//       bool ok = DoOperation();
//       if (!scope.Triggered()) break;   // ran to the end without failing
//       ... check ok / status for this failure point ...
//   }
#pragma once

#include <cstddef>

namespace eml::testing {

// Arms the harness: the nth allocation from now (1-based) fails, and so
// does every later one while armed. n = 0 disarms.
void FailAllocationAt(std::size_t n);
// Whether an allocation was refused since the last FailAllocationAt.
bool AllocationFailed();
// Allocations made since the last FailAllocationAt.
std::size_t AllocationCount();

class AllocFailureScope {
  public:
    explicit AllocFailureScope(std::size_t n) { FailAllocationAt(n); }
    ~AllocFailureScope() { FailAllocationAt(0); }
    AllocFailureScope(const AllocFailureScope&) = delete;
    AllocFailureScope& operator=(const AllocFailureScope&) = delete;
    bool Triggered() const { return AllocationFailed(); }
    void Disarm() { FailAllocationAt(0); }
};

}  // namespace eml::testing
