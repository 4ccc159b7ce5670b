// Building blocks for objects that implement runtime interfaces: reference
// counting with aggregation (an outer object owns the inner one through its
// non-delegating unknown), a module lock counter, and a generic class factory.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "zepo_runtime_class_factory.h"
#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_unknown.h"

namespace eml::runtime {

// Counts live objects and server locks of one module; DllCanUnloadNow
// answers kOk when it is zero. Safe to change from any thread.
class ModuleCounter {
  public:
    void Lock() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void Unlock() noexcept { count_.fetch_sub(1, std::memory_order_acq_rel); }
    std::int32_t Count() const noexcept { return count_.load(std::memory_order_acquire); }
    Status CanUnloadNow() const noexcept { return Count() == 0 ? kOk : kFalse; }

  private:
    std::atomic<std::int32_t> count_{0};
};

// Base of an object implementing Interfaces... (each derived from Unknown).
// Derived supplies `void* FindInterface(const Guid& iid)` for its own
// interfaces other than Unknown (nullptr when absent). Created with one
// reference held by the creator through Inner(); when outer is given, every
// interface's Unknown methods delegate to it (aggregation).
template <class Derived, class... Interfaces>
class ObjectBase : public Interfaces... {
  public:
    explicit ObjectBase(Unknown* outer = nullptr) noexcept
        : controlling_(outer ? outer : &inner_) {}
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    Status Query(const Guid& iid, void** out) override { return controlling_->Query(iid, out); }
    std::uint32_t AddRef() override { return controlling_->AddRef(); }
    std::uint32_t Release() override { return controlling_->Release(); }

    // The non-delegating unknown: the identity of a standalone object and
    // what an outer object keeps of an aggregated one.
    Unknown* Inner() noexcept { return &inner_; }
    Unknown* Controlling() noexcept { return controlling_; }

    // The usual creation step: query the new object's inner unknown for iid,
    // then drop the creator's reference (which destroys it on failure).
    Status QueryAndRelease(const Guid& iid, void** out) noexcept {
        Status s = inner_.Query(iid, out);
        inner_.Release();
        return s;
    }

  protected:
    virtual ~ObjectBase() = default;

  private:
    struct InnerUnknown final : Unknown {
        explicit InnerUnknown(ObjectBase* owner) : owner_(owner) {}
        Status Query(const Guid& iid, void** out) override {
            if (out == nullptr) return kNullPointer;
            *out = nullptr;
            void* found = iid == Unknown::kIid ? static_cast<Unknown*>(this)
                                               : static_cast<Derived*>(owner_)->FindInterface(iid);
            if (found == nullptr) return kNoInterface;
            // An interface other than the inner unknown counts on the controlling one.
            if (found == this)
                AddRef();
            else
                owner_->controlling_->AddRef();
            *out = found;
            return kOk;
        }
        std::uint32_t AddRef() override {
            return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
        }
        std::uint32_t Release() override {
            std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
            if (left == 0) delete owner_;
            return left;
        }
        ObjectBase* owner_;
        std::atomic<std::uint32_t> refs_{1};
    };

    InnerUnknown inner_{this};
    Unknown* controlling_;
};

// A class factory over a creation function
// `Status create(Unknown* outer, const Guid& iid, void** out)` (outer already
// checked); LockServer moves the module counter. A live factory counts as an
// object of its module, so the module is not unloaded under a host holding it.
class FunctionClassFactory final : public ObjectBase<FunctionClassFactory, ClassFactory> {
  public:
    using CreateFunction = Status (*)(Unknown* outer, const Guid& iid, void** out);

    static Status Create(CreateFunction create, ModuleCounter* counter, const Guid& iid,
                         void** out) noexcept {
        if (out == nullptr) return kNullPointer;
        *out = nullptr;
        auto* factory = new (std::nothrow) FunctionClassFactory(create, counter);
        if (factory == nullptr) return kOutOfMemory;
        return factory->QueryAndRelease(iid, out);
    }

    void* FindInterface(const Guid& iid) noexcept {
        return iid == ClassFactory::kIid ? static_cast<ClassFactory*>(this) : nullptr;
    }

    Status CreateInstance(Unknown* outer, const Guid& iid, void** out) override {
        if (out == nullptr) return kNullPointer;
        *out = nullptr;
        if (outer != nullptr && !(iid == Unknown::kIid)) return kNoAggregation;
        return create_(outer, iid, out);
    }
    Status LockServer(bool lock) override {
        if (lock)
            counter_->Lock();
        else
            counter_->Unlock();
        return kOk;
    }

  private:
    FunctionClassFactory(CreateFunction create, ModuleCounter* counter)
        : create_(create), counter_(counter) {
        counter_->Lock();
    }
    ~FunctionClassFactory() override { counter_->Unlock(); }
    CreateFunction create_;
    ModuleCounter* counter_;
};

}  // namespace eml::runtime
