// VariantContainer: the creatable container of ZPVariantLib that a host
// hands to ZMimeEntity.GetDecodedBody. The filler sets the type code (13:
// "array of unsigned bytes", the only one it holds), the element count and
// each element; the host reads the count, element i, or the whole content
// as one byte-array variant. SetElements (IVariantContainerEx) fills it
// from one byte array at once.
#pragma once

#include <cstdint>
#include <vector>

#include "automation/dual_object.h"
#include "zepo_email_automation.h"

namespace eml::automation {

class VariantContainer final : public DualObject<VariantContainer, IVariantContainerEx> {
  public:
    static constexpr LibraryFunction kLibrary = &VariantLibrary;
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IVariantContainer::get_Value>(0, runtime::kInvokePropertyGet),
        runtime::Bind<&IVariantContainer::get_TypeCode>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IVariantContainer::put_TypeCode>(1, runtime::kInvokePropertyPut),
        runtime::Bind<&IVariantContainer::get_Count>(2, runtime::kInvokePropertyGet),
        runtime::Bind<&IVariantContainer::put_Count>(2, runtime::kInvokePropertyPut),
        runtime::Bind<&IVariantContainer::SetElement>(3, runtime::kInvokeMethod),
        runtime::Bind<&IVariantContainer::GetElement>(4, runtime::kInvokeMethod),
        runtime::Bind<&IVariantContainerEx::SetElements>(100, runtime::kInvokeMethod),
    };

    explicit VariantContainer(runtime::Unknown* outer = nullptr) noexcept : DualObject(outer) {}

    void* FindMore(const runtime::Guid& iid) noexcept {
        return iid == IVariantContainer::kIid ? static_cast<IVariantContainer*>(this) : nullptr;
    }

    runtime::Status get_Value(Variant* pVal) override;
    runtime::Status get_TypeCode(std::int32_t* pVal) override;
    runtime::Status put_TypeCode(std::int32_t newVal) override;
    runtime::Status get_Count(std::int32_t* pVal) override;
    runtime::Status put_Count(std::int32_t newVal) override;
    runtime::Status SetElement(std::int32_t nIndex, Variant* vValue) override;
    runtime::Status GetElement(std::int32_t nIndex, Variant* pValue) override;
    runtime::Status SetElements(Variant* vElements) override;

  private:
    bool InRange(std::int32_t index) const noexcept {
        return index >= 0 && static_cast<std::size_t>(index) < bytes_.size();
    }

    std::int32_t typeCode_ = 0;  // 0 until the filler sets it
    std::vector<std::uint8_t> bytes_;
};

}  // namespace eml::automation
