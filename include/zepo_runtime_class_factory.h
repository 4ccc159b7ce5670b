// Class objects: the factory that makes instances of one class, and the
// functions by which an in-process module hands them out.
#pragma once

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_unknown.h"

namespace eml::runtime {

// A class object: makes instances (outer set: aggregated, then iid must be
// Unknown's, else kNoAggregation) and locks the module in memory.
class ClassFactory : public Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("DBFD005A-6817-4EB3-BB99-227A3E0751DB");
    virtual Status CreateInstance(Unknown* outer, const Guid& iid, void** out) = 0;
    virtual Status LockServer(bool lock) = 0;

  protected:
    ~ClassFactory() = default;
};

// What an in-process module exports, by these names, with C linkage.
using GetClassObjectFunction = Status (*)(const Guid* clsid, const Guid* iid, void** out);
using CanUnloadNowFunction = Status (*)();
using RegisterServerFunction = Status (*)();

}  // namespace eml::runtime
