// The connection point of one outgoing (event) interface, for source objects
// to embed: it keeps the sinks in advise order, one reference each, and fires
// events to them. It shares the reference count of its source.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zepo_runtime_connection_point.h"
#include "zepo_runtime_dispatch.h"
#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_type_info.h"
#include "zepo_runtime_unknown.h"

namespace eml::runtime {

class EventSource final : public ConnectionPoint {
  public:
    // source: the object that embeds this one (its references are counted
    // for the point; not owned).
    EventSource(const Guid& iid, ConnectionPointContainer* source) noexcept
        : iid_(iid), source_(source) {}
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;
    ~EventSource();

    const Guid& Iid() const noexcept { return iid_; }
    std::size_t SinkCount() const noexcept { return sinks_.size(); }

    // Calls Invoke(id, user-default locale, method, args as 32-bit integers)
    // on every sink in advise order, holding a reference during each call.
    // Sinks' failures are ignored; kOutOfMemory if the sink list cannot be
    // copied (then no sink is called).
    Status Fire(DispatchId id, std::span<const std::int32_t> args) noexcept;
    // The same with arguments of any type, in declaration order; each sink
    // gets its own shallow copy, the strings and arrays stay the caller's.
    Status Fire(DispatchId id, std::span<const Variant> args) noexcept;

    Status Query(const Guid& iid, void** out) override;
    std::uint32_t AddRef() override { return source_->AddRef(); }
    std::uint32_t Release() override { return source_->Release(); }
    Status GetInterface(Guid* iid) override;
    Status GetContainer(ConnectionPointContainer** out) override;
    Status Advise(Unknown* sink, std::uint32_t* cookie) override;
    Status Unadvise(std::uint32_t cookie) override;
    Status EnumConnections(ConnectionEnumerator** out) override;

  private:
    struct Sink {
        Dispatch* sink;
        std::uint32_t cookie;
    };
    Guid iid_;
    ConnectionPointContainer* source_;
    std::vector<Sink> sinks_;
    std::uint32_t nextCookie_ = 1;
};

}  // namespace eml::runtime
