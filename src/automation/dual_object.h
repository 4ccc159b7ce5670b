// DualObject: the base of every automation class. It implements the dual
// interface's late-bound half through the type library's description of
// the interface (names, ids, kinds and parameter types come from there; the
// class's binding table maps each member to its C++ method), reference
// counting with aggregation, the interface query over the interface and the
// mixins, and the module lock that keeps the module loaded while the object
// lives.
//
//   class ZMailbox final : public DualObject<ZMailbox, IZMailbox> {
//     public:
//       static constexpr runtime::MemberBinding kBindings[] = {
//           runtime::Bind<&IZMailbox::get_DisplayName>(1, runtime::kInvokePropertyGet), ...};
//       Status get_DisplayName(String* pVal) override;  ...
//   };
//
// Mixins (MethodErrors, SmtpEvents, ClassInfo, ...) are bases of their own
// that implement one more runtime interface; each names it as `Provided`.
// Derived may answer further interfaces with `void* FindMore(const Guid&)`.
// Derived may name `static constexpr LibraryFunction kLibrary` for a library
// other than ZPEmlLib.
#pragma once

#include <cstdint>
#include <new>

#include "automation/email_library.h"
#include "automation/module_state.h"
#include "runtime/dispatcher.h"
#include "runtime/object_base.h"
#include "zepo_runtime_dispatch.h"

namespace eml::automation {

using LibraryFunction = runtime::Status (*)(runtime::TypeLibrary**);

template <class Derived, class Interface, class... Mixins>
class DualObject : public runtime::ObjectBase<Derived, Interface, Mixins...> {
    using Base = runtime::ObjectBase<Derived, Interface, Mixins...>;

  public:
    explicit DualObject(runtime::Unknown* outer = nullptr) noexcept : Base(outer) {
        ModuleLocks().Lock();
    }

    // Whether the class's dispatch table could be built from the library;
    // creation functions refuse to make objects otherwise.
    static runtime::Status TypesReady() noexcept { return Types().status; }

    // Creates an object of Derived (constructed from args) and hands out
    // its interface iid: kOutOfMemory, or the failure of TypesReady.
    template <class... Args>
    static runtime::Status Create(const runtime::Guid& iid, void** out, Args&&... args) noexcept {
        if (out == nullptr) return runtime::kNullPointer;
        *out = nullptr;
        if (runtime::Failed(TypesReady())) return TypesReady();
        auto* object = new (std::nothrow) Derived(static_cast<Args&&>(args)...);
        if (object == nullptr) return runtime::kOutOfMemory;
        return object->QueryAndRelease(iid, out);
    }

    // The creation function of a creatable class's class object
    // (FunctionClassFactory): Derived is constructed from the outer unknown,
    // which is given only with a request for Unknown (else kNoAggregation).
    static runtime::Status CreateInstance(runtime::Unknown* outer, const runtime::Guid& iid,
                                          void** out) noexcept {
        if (out == nullptr) return runtime::kNullPointer;
        *out = nullptr;
        if (outer != nullptr && !(iid == runtime::Unknown::kIid)) return runtime::kNoAggregation;
        return Create(iid, out, outer);
    }

    void* FindInterface(const runtime::Guid& iid) noexcept {
        if (iid == Interface::kIid || iid == runtime::Dispatch::kIid)
            return static_cast<Interface*>(this);
        // Interfaces of Derived's own (an extended interface's base, ...).
        if constexpr (requires(Derived & d) { d.FindMore(iid); }) {
            if (void* more = static_cast<Derived*>(this)->FindMore(iid)) return more;
        }
        void* found = nullptr;
        ((found = found != nullptr ? found
                  : iid == Mixins::Provided::kIid
                      ? static_cast<typename Mixins::Provided*>(static_cast<Mixins*>(this))
                      : nullptr),
         ...);
        return found;
    }

    runtime::Status GetTypeInfoCount(std::uint32_t* count) override {
        return Types().table.GetTypeInfoCount(count);
    }
    runtime::Status GetTypeInfo(std::uint32_t index, runtime::TypeInfo** out) override {
        return Types().table.GetTypeInfo(index, out);
    }
    runtime::Status GetIdsOfNames(const char16_t* const* names, std::uint32_t count,
                                  runtime::DispatchId* ids) override {
        return Types().table.GetIdsOfNames(names, count, ids);
    }
    runtime::Status Invoke(runtime::DispatchId id, std::uint32_t, std::uint16_t kind,
                           const runtime::CallArgs& args, runtime::Variant* result,
                           runtime::ExceptionInfo* exception, std::uint32_t* argError) override {
        return Types().table.Invoke(static_cast<Interface*>(this), id, kind, args, result,
                                    exception, argError);
    }

  protected:
    ~DualObject() override { ModuleLocks().Unlock(); }

    static constexpr LibraryFunction Library() noexcept {
        if constexpr (requires { Derived::kLibrary; })
            return Derived::kLibrary;
        else
            return &EmailLibrary;
    }

  private:
    struct TypesOfClass {
        runtime::DispatchTable table;
        runtime::Status status = runtime::kFailure;
        TypesOfClass() noexcept {
            runtime::Ref<runtime::TypeInfo> info;
            status = TypeInfoIn(Library(), Interface::kIid, info.Put());
            if (runtime::Succeeded(status)) status = table.Init(info.get(), Derived::kBindings);
        }
    };
    // Built once per class, on first use.
    static TypesOfClass& Types() noexcept {
        static TypesOfClass types;
        return types;
    }
};

}  // namespace eml::automation
