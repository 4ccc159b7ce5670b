// The unknown interface, the base of every interface: interface queries and
// reference counting, and Ref, the owning interface pointer.
#pragma once

#include <cstdint>
#include <utility>

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"

namespace eml::runtime {

// Every interface derives from Unknown. Query hands out the interface `iid`
// with a new reference (kNoInterface and *out = nullptr when absent).
class Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("70BF2655-C01D-4CEF-8A62-9C405E5A1F3B");
    virtual Status Query(const Guid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

  protected:
    ~Unknown() = default;
};

// Query for the interface type T (which names its kIid).
template <class T>
Status QueryAs(Unknown* object, T** out) {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    if (object == nullptr) return kNullPointer;
    return object->Query(T::kIid, reinterpret_cast<void**>(out));
}

// An owning interface pointer: releases what it holds, adds a reference on copy.
template <class T>
class Ref {
  public:
    Ref() = default;
    Ref(T* p) : p_(p) {  // adds a reference
        if (p_) p_->AddRef();
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~Ref() { Reset(); }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    // Takes over a reference the caller already owns.
    static Ref Adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    void Reset() {
        if (p_) {
            T* p = p_;
            p_ = nullptr;
            p->Release();
        }
    }
    // Releases the current pointer and returns the slot for an out parameter.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

}  // namespace eml::runtime
