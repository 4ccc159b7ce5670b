// MethodErrors: the piece every class with methods (ZEPOSmtp, ZEPOPop3,
// ZEPOMessage, ZMimeEntity) shares: its EnableMethodErrors flag (false at
// creation), the reporting of method results through ReportResult, and the
// answer to the error-information query: yes for the class's own dual
// interface and the extended interfaces derived from it, no for any other.
//
// A mixin of DualObject: Derived names `static constexpr ClassIdentity
// kIdentity` and, optionally, `static constexpr runtime::Guid
// kExtendedIids[]` (interfaces that extend its dual one).
#pragma once

#include <cstdint>

#include "automation/report_result.h"
#include "base/status.h"
#include "zepo_runtime_error_info.h"
#include "zepo_runtime_variant.h"

namespace eml::automation {

template <class Derived>
class MethodErrors : public runtime::ErrorInfoSupport {
  public:
    using Provided = runtime::ErrorInfoSupport;

    runtime::Status SupportsErrorInfo(const runtime::Guid& iid) override {
        if (iid == Derived::kIdentity.iid) return runtime::kOk;
        if constexpr (requires { Derived::kExtendedIids; }) {
            for (const runtime::Guid& extended : Derived::kExtendedIids) {
                if (iid == extended) return runtime::kOk;
            }
        }
        return runtime::kFalse;
    }

    // The ends of every method: the result code in pReturnVal (may be null),
    // and the raised failure when the flag is set.
    runtime::Status Report(EngineStatus status, std::int16_t* pReturnVal) const noexcept {
        return ReportResult(enabled_, Derived::kIdentity, status, pReturnVal);
    }

    bool MethodErrorsEnabled() const noexcept { return enabled_; }

    // The EnableMethodErrors property: reads true or false, stores whether
    // the value written is nonzero.
    runtime::Status GetEnableMethodErrors(runtime::VariantBool* pVal) const noexcept {
        if (pVal == nullptr) return runtime::kNullPointer;
        *pVal = enabled_ ? runtime::kVariantTrue : runtime::kVariantFalse;
        return runtime::kOk;
    }
    runtime::Status PutEnableMethodErrors(runtime::VariantBool newVal) noexcept {
        enabled_ = newVal != 0;
        return runtime::kOk;
    }

  protected:
    ~MethodErrors() = default;

  private:
    bool enabled_ = false;
};

}  // namespace eml::automation
