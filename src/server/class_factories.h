// The class objects of the creatable classes: one factory per class, made
// on first request (under a lock, so concurrent requests get the same one)
// and kept by the module until it is unloaded. The module's own reference
// does not lock the module; a host holding the factory, or a server lock
// taken through LockServer, does.
#pragma once

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"

namespace eml::server {

// The class object of the creatable class clsid, asked for iid:
// kClassNotAvailable for a class that is not creatable or not in the table,
// and for one that has no creation function yet.
runtime::Status GetClassFactory(const runtime::Guid& clsid, const runtime::Guid& iid,
                                void** out) noexcept;

// Drops the module's references to the factories (when it is unloaded).
void ReleaseClassFactories() noexcept;

}  // namespace eml::server
