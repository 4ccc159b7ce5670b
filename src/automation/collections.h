// The four collection classes: ZMailboxes, ZHeaderFields, ZMimeEntities and
// ZMessages, ordered lists of object references that their owners fill.
// Each holds one reference per element (an element lives as long as the
// collection or a host reference to it), gives Item by 0-based position
// (the default member), Count, and _NewEnum, an enumerator over a snapshot
// that later changes do not affect. ZMessages alone removes, unless its
// owner locked it. Members answer with runtime statuses only: an index
// outside 0 .. Count - 1 kInvalidArgument, a missing out pointer
// kNullPointer, removal from a locked collection kFailure, memory kOutOfMemory.
//
// Filler side (not on the interfaces): New, Append, Clear, and for
// ZMessages SetRemovable.
#pragma once

#include <cstdint>
#include <vector>

#include "automation/dual_object.h"
#include "runtime/dispatcher.h"
#include "zepo_email_automation.h"
#include "zepo_runtime_enumerator.h"

namespace eml::automation {

template <class Derived, class Interface, class Element>
class Collection : public DualObject<Derived, Interface> {
    using Base = DualObject<Derived, Interface>;

  public:
    // A new empty collection with one reference, held by the caller.
    static runtime::Status New(Derived** out) noexcept {
        if (out == nullptr) return runtime::kNullPointer;
        *out = nullptr;
        Interface* created = nullptr;
        runtime::Status s = Base::Create(Interface::kIid, reinterpret_cast<void**>(&created));
        if (runtime::Succeeded(s)) *out = static_cast<Derived*>(created);
        return s;
    }

    // Takes over the caller's reference to element at the end; false when
    // memory is exhausted (nothing changes and the caller keeps its reference).
    bool Append(Element* element) noexcept {
        if (element == nullptr) return false;
        try {
            items_.push_back(element);
        } catch (...) {
            return false;
        }
        return true;
    }

    std::int32_t Size() const noexcept { return static_cast<std::int32_t>(items_.size()); }

    // Filler side: releases every element, whatever the lock says (an owner
    // refilling its collection).
    void Clear() noexcept { ReleaseAll(); }

    runtime::Status Item(std::int32_t nIndex, Element** pItem) override {
        if (pItem == nullptr) return runtime::kNullPointer;
        *pItem = nullptr;
        if (!InRange(nIndex)) return runtime::kInvalidArgument;
        Element* element = items_[static_cast<std::size_t>(nIndex)];
        element->AddRef();
        *pItem = element;
        return runtime::kOk;
    }

    runtime::Status get_Count(std::int32_t* pVal) override {
        if (pVal == nullptr) return runtime::kNullPointer;
        *pVal = Size();
        return runtime::kOk;
    }

    runtime::Status get__NewEnum(runtime::Unknown** ppEnum) override {
        if (ppEnum == nullptr) return runtime::kNullPointer;
        *ppEnum = nullptr;
        std::vector<runtime::Variant> snapshot;
        try {
            snapshot.resize(items_.size());
        } catch (...) {
            return runtime::kOutOfMemory;
        }
        // Borrowed references: the enumerator copies them into its own.
        for (std::size_t i = 0; i < items_.size(); ++i) {
            snapshot[i].type = runtime::kVarDispatch;
            snapshot[i].dispatch = items_[i];
        }
        runtime::VariantEnumerator* enumerator = nullptr;
        runtime::Status s = runtime::CreateVariantEnumerator(snapshot, &enumerator);
        if (runtime::Succeeded(s)) *ppEnum = enumerator;
        return s;
    }

  protected:
    ~Collection() override { ReleaseAll(); }

    bool InRange(std::int32_t index) const noexcept {
        return index >= 0 && static_cast<std::size_t>(index) < items_.size();
    }
    // The element is released after the list is consistent: its release may
    // re-enter the collection.
    void ReleaseAt(std::int32_t index) noexcept {
        Element* element = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        element->Release();
    }
    void ReleaseAll() noexcept {
        std::vector<Element*> items;
        items.swap(items_);
        for (Element* element : items) element->Release();
    }

  private:
    std::vector<Element*> items_;
};

class ZMailboxes final : public Collection<ZMailboxes, IZMailboxes, IZMailbox> {
  public:
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZMailboxes::Item>(0, runtime::kInvokeMethod),
        runtime::Bind<&IZMailboxes::get_Count>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMailboxes::get__NewEnum>(runtime::kDispidNewEnum,
                                                  runtime::kInvokePropertyGet),
    };
};

class ZHeaderFields final : public Collection<ZHeaderFields, IZHeaderFields, IZHeaderField> {
  public:
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZHeaderFields::Item>(0, runtime::kInvokeMethod),
        runtime::Bind<&IZHeaderFields::get_Count>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IZHeaderFields::get__NewEnum>(runtime::kDispidNewEnum,
                                                     runtime::kInvokePropertyGet),
    };
};

class ZMimeEntities final : public Collection<ZMimeEntities, IZMimeEntities, IZMimeEntity> {
  public:
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZMimeEntities::Item>(0, runtime::kInvokeMethod),
        runtime::Bind<&IZMimeEntities::get_Count>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntities::get__NewEnum>(runtime::kDispidNewEnum,
                                                     runtime::kInvokePropertyGet),
    };
};

class ZMessages final : public Collection<ZMessages, IZMessages, IZEPOMessage> {
  public:
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZMessages::Item>(0, runtime::kInvokeMethod),
        runtime::Bind<&IZMessages::Remove>(1, runtime::kInvokeMethod),
        runtime::Bind<&IZMessages::RemoveAll>(2, runtime::kInvokeMethod),
        runtime::Bind<&IZMessages::get_Count>(3, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMessages::get__NewEnum>(runtime::kDispidNewEnum,
                                                 runtime::kInvokePropertyGet),
    };

    // Later elements move down by one.
    runtime::Status Remove(std::int32_t nIndex) override {
        if (locked_) return runtime::kFailure;
        if (!InRange(nIndex)) return runtime::kInvalidArgument;
        ReleaseAt(nIndex);
        return runtime::kOk;
    }
    runtime::Status RemoveAll() override {
        if (locked_) return runtime::kFailure;
        ReleaseAll();
        return runtime::kOk;
    }

    // false locks the collection (a message's EncapsulatedMessages).
    void SetRemovable(bool removable) noexcept { locked_ = !removable; }
    bool Locked() const noexcept { return locked_; }

  private:
    bool locked_ = false;
};

}  // namespace eml::automation
