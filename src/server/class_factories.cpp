/*
 * Finds a class's row in the class table by identifier and hands out the factory cached at the
 * same index, creating it on first use. GetClassFactory takes a temporary reference while it holds
 * the cache mutex, lets Query add the caller's, then drops its own. AddRef and Release turn the
 * count's crossings between one and two into module locks.
 */
#include "server/class_factories.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>

#include "automation/module_state.h"
#include "server/class_table.h"
#include "zepo_runtime_class_factory.h"

namespace eml::server {

namespace {

// A factory whose first reference is the cache's: the module is locked only
// while someone else holds a reference too.
class CachedClassFactory final : public runtime::ClassFactory {
  public:
    explicit CachedClassFactory(runtime::FunctionClassFactory::CreateFunction create) noexcept
        : create_(create) {}

    runtime::Status Query(const runtime::Guid& iid, void** out) override {
        if (out == nullptr) return runtime::kNullPointer;
        *out = nullptr;
        if (!(iid == runtime::Unknown::kIid) && !(iid == runtime::ClassFactory::kIid))
            return runtime::kNoInterface;
        AddRef();
        *out = static_cast<runtime::ClassFactory*>(this);
        return runtime::kOk;
    }
    std::uint32_t AddRef() override {
        std::uint32_t before = refs_.fetch_add(1, std::memory_order_relaxed);
        // From 1 to 2 is the first holder besides the cache; from 2 to 3 adds no further lock.
        // Release mirrors this when it leaves 2.
        if (before == 1) automation::ModuleLocks().Lock();
        return before + 1;
    }
    std::uint32_t Release() override {
        std::uint32_t before = refs_.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 2) automation::ModuleLocks().Unlock();
        if (before == 1) delete this;
        return before - 1;
    }

    runtime::Status CreateInstance(runtime::Unknown* outer, const runtime::Guid& iid,
                                   void** out) override {
        if (out == nullptr) return runtime::kNullPointer;
        *out = nullptr;
        // An aggregated object may be asked for its Unknown alone; other identifiers are refused
        // before create_ runs.
        if (outer != nullptr && !(iid == runtime::Unknown::kIid)) return runtime::kNoAggregation;
        return create_(outer, iid, out);
    }
    runtime::Status LockServer(bool lock) override {
        if (lock)
            automation::ModuleLocks().Lock();
        else
            automation::ModuleLocks().Unlock();
        return runtime::kOk;
    }

  private:
    // Private, so that outside code has to go through Release.
    ~CachedClassFactory() = default;

    runtime::FunctionClassFactory::CreateFunction create_;
    std::atomic<std::uint32_t> refs_{1};  // the cache's
};

// One slot per row of the class table (rows that are not creatable stay empty).
std::mutex g_cacheMutex;
CachedClassFactory* g_cache[kClassCount] = {};

}  // namespace

runtime::Status GetClassFactory(const runtime::Guid& clsid, const runtime::Guid& iid,
                                void** out) noexcept {
    if (out == nullptr) return runtime::kNullPointer;
    *out = nullptr;
    const std::span<const ClassRow, kClassCount> table = ClassTable();
    std::size_t index = 0;
    // creatable is tested first: the other rows have a null clsid, which must not be dereferenced.
    while (index < table.size() && !(table[index].creatable && *table[index].clsid == clsid))
        ++index;
    if (index == table.size() || table[index].create == nullptr) return runtime::kClassNotAvailable;
    CachedClassFactory* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        if (g_cache[index] == nullptr) {
            g_cache[index] = new (std::nothrow) CachedClassFactory(table[index].create);
            if (g_cache[index] == nullptr) return runtime::kOutOfMemory;
        }
        factory = g_cache[index];
        // Without this reference a concurrent ReleaseClassFactories could delete the factory
        // before Query runs.
        factory->AddRef();  // kept while the lock is released
    }
    runtime::Status s = factory->Query(iid, out);
    // On a successful first request the count goes 1, 2, 3 and back to 2, the cache's and the
    // caller's. If Query fails it returns to 1, which unlocks the module again.
    factory->Release();
    return s;
}

void ReleaseClassFactories() noexcept {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    // Iterates by reference so that the null written below lands in the array, not in a copy.
    for (CachedClassFactory*& factory : g_cache) {
        if (factory != nullptr) factory->Release();
        factory = nullptr;
    }
}

}  // namespace eml::server
