// The generic dispatcher: late-bound access to any interface that a type
// library describes. The library gives names, dispatch ids and declared
// types; a binding table gives, per member, a thunk that calls the C++
// method. Invoke converts the caller's variants to the declared types, calls
// the thunk and converts results back.
//
//   static const MemberBinding kCounterBindings[] = {
//       Bind<&ICounter::Add>(1, kInvokeMethod),
//       Bind<&ICounter::get_Name>(2, kInvokePropertyGet), ...};
//   table.Init(typeInfoOfICounter, kCounterBindings);
//   ... Status Invoke(...) override { return table.Invoke(static_cast<ICounter*>(this), ...); }
#pragma once

#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zepo_runtime_dispatch.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_type_info.h"
#include "zepo_runtime_unknown.h"
#include "zepo_runtime_variant.h"

namespace eml::runtime {

// Calls one method; args holds one slot per declared parameter, converted to
// the declared type (out slots empty of that type).
using MemberThunk = Status (*)(void* self, Variant* args);

struct MemberBinding {
    DispatchId id;
    InvokeKind kind;
    std::uint32_t arity;
    MemberThunk thunk;
};

namespace detail {

template <class T>
constexpr bool kIsInterface = std::is_base_of_v<Unknown, T>;

// How one slot becomes a C++ argument of type T.
template <class T, class = void>
struct Slot;

template <class T>
struct Slot<T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>>> {
    explicit Slot(Variant& v) : v_(v) {}
    bool Ok() const { return true; }
    T Get() const {
        if constexpr (sizeof(T) == 1)
            return static_cast<T>(v_.uint8);
        else if constexpr (sizeof(T) == 2)
            return static_cast<T>(v_.int16);
        else
            return static_cast<T>(v_.int32);
    }
    void Finish() {}
    Variant& v_;
};

template <class T>
struct Slot<T*, std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>>> {
    static_assert(sizeof(T) <= 4);
    explicit Slot(Variant& v) : v_(v) {}
    bool Ok() const { return true; }
    T* Get() const { return reinterpret_cast<T*>(&v_.raw_); }
    void Finish() {}
    Variant& v_;
};

template <>
struct Slot<char16_t*> {
    explicit Slot(Variant& v) : v_(v) {}
    bool Ok() const { return true; }
    char16_t* Get() const { return v_.string; }
    void Finish() {}
    Variant& v_;
};
template <>
struct Slot<const char16_t*> : Slot<char16_t*> {
    using Slot<char16_t*>::Slot;
};

template <>
struct Slot<char16_t**> {
    explicit Slot(Variant& v) : v_(v) {}
    bool Ok() const { return true; }
    char16_t** Get() const { return &v_.string; }
    void Finish() {}
    Variant& v_;
};

template <>
struct Slot<Variant*> {
    explicit Slot(Variant& v) : v_(v) {}
    bool Ok() const { return true; }
    Variant* Get() const { return &v_; }
    void Finish() {}
    Variant& v_;
};

// An interface argument: the object in the slot, asked for T.
template <class T>
struct Slot<T*, std::enable_if_t<kIsInterface<T>>> {
    explicit Slot(Variant& v) {
        Unknown* object = v.type == kVarDispatch ? static_cast<Unknown*>(v.dispatch) : v.unknown;
        if (object != nullptr)
            ok_ = Succeeded(object->Query(T::kIid, reinterpret_cast<void**>(&p_)));
    }
    Slot(const Slot&) = delete;
    ~Slot() {
        if (p_) p_->Release();
    }
    bool Ok() const { return ok_; }
    T* Get() const { return p_; }
    void Finish() {}
    T* p_ = nullptr;
    bool ok_ = true;
};

// An interface result: stored into the slot after the call.
template <class T>
struct Slot<T**, std::enable_if_t<kIsInterface<T>>> {
    explicit Slot(Variant& v) : v_(v) {}
    bool Ok() const { return true; }
    T** Get() { return &p_; }
    void Finish() {
        if constexpr (std::is_base_of_v<Dispatch, T>) {
            v_.type = kVarDispatch;
            v_.dispatch = p_;
        } else {
            v_.type = kVarUnknown;
            v_.unknown = p_;
        }
    }
    Variant& v_;
    T* p_ = nullptr;
};

template <auto Method, class I, class... A, std::size_t... N>
Status CallWith(void* self, [[maybe_unused]] Variant* args, std::index_sequence<N...>) {
    // Not "slots": hosts that include Qt headers first have it as a macro.
    [[maybe_unused]] std::tuple<Slot<A>...> argSlots{args[N]...};
    if (!(true && ... && std::get<N>(argSlots).Ok())) return kTypeMismatch;
    Status s = (static_cast<I*>(self)->*Method)(std::get<N>(argSlots).Get()...);
    (std::get<N>(argSlots).Finish(), ...);
    return s;
}

template <auto Method, class F>
struct ThunkOf;

template <auto Method, class I, class... A>
struct ThunkOf<Method, Status (I::*)(A...)> {
    static constexpr std::uint32_t kArity = sizeof...(A);
    static Status Call(void* self, Variant* args) {
        return CallWith<Method, I, A...>(self, args, std::index_sequence_for<A...>{});
    }
};

}  // namespace detail

// The binding of member `id` of `kind` to the C++ method Method.
template <auto Method>
constexpr MemberBinding Bind(DispatchId id, InvokeKind kind) {
    using Thunk = detail::ThunkOf<Method, decltype(Method)>;
    return MemberBinding{id, kind, Thunk::kArity, &Thunk::Call};
}

// Dispatch for one interface, shared by all objects that implement it.
class DispatchTable {
  public:
    DispatchTable() = default;
    DispatchTable(const DispatchTable&) = delete;
    DispatchTable& operator=(const DispatchTable&) = delete;
    ~DispatchTable();

    // kFailure when a described member has no binding or a binding's arity
    // differs from the description (the two disagree: a build fault).
    Status Init(TypeInfo* info, std::span<const MemberBinding> bindings) noexcept;
    bool Ready() const noexcept { return info_ != nullptr; }

    Status GetTypeInfoCount(std::uint32_t* count) noexcept;
    Status GetTypeInfo(std::uint32_t index, TypeInfo** out) noexcept;
    Status GetIdsOfNames(const char16_t* const* names, std::uint32_t count,
                         DispatchId* ids) noexcept;
    Status Invoke(void* self, DispatchId id, std::uint16_t kind, const CallArgs& args,
                  Variant* result, ExceptionInfo* exception, std::uint32_t* argError) noexcept;

  private:
    struct Entry {
        const MemberDesc* desc;
        MemberThunk thunk;
    };
    const Entry* Find(DispatchId id, std::uint16_t kind) const noexcept;

    TypeInfo* info_ = nullptr;
    std::vector<Entry> entries_;
};

}  // namespace eml::runtime
