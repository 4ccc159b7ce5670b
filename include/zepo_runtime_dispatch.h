// Late-bound dispatch: the interface through which a caller finds an object's
// members by name and invokes them with variant arguments.
#pragma once

#include <cstdint>
#include <string>

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_type_info.h"
#include "zepo_runtime_unknown.h"
#include "zepo_runtime_variant.h"

namespace eml::runtime {

// Arguments of a dynamic invocation, in declaration order. The last
// namedCount of them are named: names[i] is the parameter position (or
// kDispidPropertyPut) of values[count - namedCount + i]. A property put takes
// the new value as its last argument.
struct CallArgs {
    const Variant* values = nullptr;
    std::uint32_t count = 0;
    const DispatchId* names = nullptr;
    std::uint32_t namedCount = 0;
};

// Filled by Invoke when it returns kException: code is the member's failure.
struct ExceptionInfo {
    Status code = kOk;
    std::u16string source;
    std::u16string description;
    std::u16string helpFile;
    std::uint32_t helpContext = 0;
};

// Late-bound access to an object. GetIdsOfNames compares names without case;
// names[0] is a member, further names its parameters (ids are positions);
// unknown names give kUnknownName with kDispidUnknown in their slot.
// Invoke returns the dispatch errors, kException (exception filled) when the
// member failed with error information, or the member's own status.
// argError receives the position of an argument that failed to convert.
class Dispatch : public Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("37D61E91-7ECC-4FD7-9D28-14EE37B876FF");
    virtual Status GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual Status GetTypeInfo(std::uint32_t index, TypeInfo** out) = 0;
    virtual Status GetIdsOfNames(const char16_t* const* names, std::uint32_t count,
                                 DispatchId* ids) = 0;
    virtual Status Invoke(DispatchId id, std::uint32_t locale, std::uint16_t kind,
                          const CallArgs& args, Variant* result, ExceptionInfo* exception,
                          std::uint32_t* argError) = 0;

  protected:
    ~Dispatch() = default;
};

}  // namespace eml::runtime
