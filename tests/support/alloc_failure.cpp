/*
 * Replaces the global operator new and delete so that a test can make its own allocations fail
 * from a chosen one on. A test arms its thread with FailAllocationAt, runs the code in question
 * and then reads AllocationFailed and AllocationCount. The throwing and nothrow forms all go
 * through Allocate or AllocateAligned, which ask ShouldFail before they touch the heap. Memory
 * comes from malloc or aligned_alloc, so each form of delete can pass it to free.
 */
#include "support/alloc_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace eml::testing {

namespace {

// Only the arming thread's allocations count, so a test's helper threads
// (servers, sanitizer internals) are left alone.
thread_local std::size_t failAt = 0;
// Grows only while armed.
thread_local std::size_t count = 0;
thread_local bool failed = false;

bool ShouldFail() {
    if (failAt == 0) return false;
    ++count;
    // Failure persists: armed with 3, two allocations succeed and the third and all later ones
    // fail until the thread is armed anew.
    if (count >= failAt) {
        failed = true;
        return true;
    }
    return false;
}

void* Allocate(std::size_t size) {
    if (ShouldFail()) throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    if (ShouldFail()) throw std::bad_alloc();
    std::size_t alignment = static_cast<std::size_t>(align);
    // Rounds up to a multiple of the alignment for aligned_alloc: 20 bytes at 16 become 32.
    std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

// Zero disarms. Any call resets the results, so read them first.
void FailAllocationAt(std::size_t n) {
    failAt = n;
    count = 0;
    failed = false;
}

bool AllocationFailed() {
    return failed;
}
std::size_t AllocationCount() {
    return count;
}

}  // namespace eml::testing

using eml::testing::Allocate;
using eml::testing::AllocateAligned;

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) {
    return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return AllocateAligned(size, align);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
