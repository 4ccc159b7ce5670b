// Helpers for C++ hosts: late-bound calls and properties by name, the error
// description after a failed call, and event sinks made of callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "zepo_runtime_dispatch.h"
#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_type_info.h"
#include "zepo_runtime_unknown.h"
#include "zepo_runtime_variant.h"

namespace eml::runtime {

// Late-bound calls by name with plain arguments. On a failure that carries
// error information they return the member's failure status and leave the
// information for TakeErrorDescription.
Status CallByName(Dispatch* object, std::u16string_view name,
                  std::initializer_list<OwnedVariant> args = {}, OwnedVariant* result = nullptr);
Status GetProperty(Dispatch* object, std::u16string_view name, OwnedVariant* result);
Status PutProperty(Dispatch* object, std::u16string_view name, const OwnedVariant& value);

// Takes the calling thread's error information and gives its description
// (empty when there is none).
std::u16string TakeErrorDescription();

// A sink for the event interface eventIid that passes every event to handler
// with its dispatch id and arguments (in declaration order).
using EventHandler = std::function<void(DispatchId id, std::span<const Variant> args)>;
Status CreateEventSink(const Guid& eventIid, EventHandler handler, Dispatch** out) noexcept;
// The class's default source interface, through its ClassInfoProvider.
Status DefaultSourceInterface(Unknown* object, Guid* iid) noexcept;
// Advise / unadvise sink on the source's connection point for eventIid.
Status ConnectEvents(Unknown* source, const Guid& eventIid, Unknown* sink,
                     std::uint32_t* cookie) noexcept;
Status DisconnectEvents(Unknown* source, const Guid& eventIid, std::uint32_t cookie) noexcept;

}  // namespace eml::runtime
