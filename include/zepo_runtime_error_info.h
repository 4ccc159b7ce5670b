// Per-thread error information: the object that describes a failed call, set
// by the callee and taken by the caller, and the interface by which an object
// says which of its interfaces give it.
#pragma once

#include <cstdint>
#include <string>

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_string.h"
#include "zepo_runtime_unknown.h"

namespace eml::runtime {

// The error information of a failed call. Getters hand out new Strings.
class ErrorInfo : public Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("8A1B3C00-DBF1-4EFF-A0E8-54D202301BC0");
    virtual Status GetGuid(Guid* iid) = 0;
    virtual Status GetSource(String* out) = 0;
    virtual Status GetDescription(String* out) = 0;
    virtual Status GetHelpFile(String* out) = 0;
    virtual Status GetHelpContext(std::uint32_t* out) = 0;

  protected:
    ~ErrorInfo() = default;
};

// Answers kOk for interfaces whose failures carry error information, else kFalse.
class ErrorInfoSupport : public Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("DE438653-3717-4C87-A691-555AF6EB4E98");
    virtual Status SupportsErrorInfo(const Guid& iid) = 0;

  protected:
    ~ErrorInfoSupport() = default;
};

struct ErrorFields {
    std::u16string description;
    Guid iid;
    std::u16string source;
    std::u16string helpFile;
    std::uint32_t helpContext = 0;
};

Status CreateErrorInfo(const ErrorFields& fields, ErrorInfo** out) noexcept;
// Replaces the calling thread's error information (nullptr clears it).
Status SetErrorInfo(ErrorInfo* info) noexcept;
// Takes the calling thread's error information: kFalse and nullptr when none.
Status GetErrorInfo(ErrorInfo** out) noexcept;

}  // namespace eml::runtime
