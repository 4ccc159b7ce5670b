// Events: the connection points through which a source calls the sinks of one
// outgoing interface, their container, and the class information by which a
// host finds an object's default source interface.
#pragma once

#include <cstdint>
#include <span>

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_type_info.h"
#include "zepo_runtime_unknown.h"

namespace eml::runtime {

// Names the class of an object, so a host finds its default source interface.
class ClassInfoProvider : public Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("23FF1CE5-AC91-43FA-B260-EE848958CA42");
    virtual Status GetClassInfo(TypeInfo** out) = 0;

  protected:
    ~ClassInfoProvider() = default;
};

struct Connection {
    Unknown* sink = nullptr;  // a reference, released by the receiver
    std::uint32_t cookie = 0;
};

class ConnectionEnumerator : public Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("27BDB79A-102B-4578-B4A6-128941BCD5FF");
    virtual Status Next(std::uint32_t count, Connection* out, std::uint32_t* fetched) = 0;
    virtual Status Skip(std::uint32_t count) = 0;
    virtual Status Reset() = 0;
    virtual Status Clone(ConnectionEnumerator** out) = 0;

  protected:
    ~ConnectionEnumerator() = default;
};

class ConnectionPointContainer;

// One outgoing interface of a source. Advise queries the sink for that
// interface (kCannotConnect without it) and hands back a cookie; Unadvise
// with an unknown cookie gives kNoConnection. Sinks are called in advise order.
class ConnectionPoint : public Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("A035202E-E208-44D6-900C-50B691A05497");
    virtual Status GetInterface(Guid* iid) = 0;
    virtual Status GetContainer(ConnectionPointContainer** out) = 0;
    virtual Status Advise(Unknown* sink, std::uint32_t* cookie) = 0;
    virtual Status Unadvise(std::uint32_t cookie) = 0;
    virtual Status EnumConnections(ConnectionEnumerator** out) = 0;

  protected:
    ~ConnectionPoint() = default;
};

// Lists a container's connection points (each handed out with a reference);
// Next, Skip, Reset and Clone as for ConnectionEnumerator.
class ConnectionPointEnumerator : public Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("D1E6B1A6-A4F1-4687-BDCB-CEEAE26A9523");
    virtual Status Next(std::uint32_t count, ConnectionPoint** out, std::uint32_t* fetched) = 0;
    virtual Status Skip(std::uint32_t count) = 0;
    virtual Status Reset() = 0;
    virtual Status Clone(ConnectionPointEnumerator** out) = 0;

  protected:
    ~ConnectionPointEnumerator() = default;
};

class ConnectionPointContainer : public Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("CC56DC2A-CE6F-45F2-B67F-6A6B2DA02F66");
    // Every outgoing interface of the object, in a fixed order.
    virtual Status EnumConnectionPoints(ConnectionPointEnumerator** out) = 0;
    // kNoInterface when the object is no source of iid.
    virtual Status FindConnectionPoint(const Guid& iid, ConnectionPoint** out) = 0;

  protected:
    ~ConnectionPointContainer() = default;
};

// An enumerator over points (a reference to each is taken now), for
// containers to hand out from EnumConnectionPoints.
Status CreateConnectionPointEnumerator(std::span<ConnectionPoint* const> points,
                                       ConnectionPointEnumerator** out) noexcept;

}  // namespace eml::runtime
