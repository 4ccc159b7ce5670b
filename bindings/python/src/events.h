// Event sinks for Python handlers: connect advises a sink on the source's
// default event interface; each event calls the handler's method of the
// event's name with the event's arguments. The connection unadvises when
// closed or collected.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "object.h"

namespace zepo {

class Connection {
  public:
    Connection(rt::Ref<rt::Unknown> source, const rt::Guid& iid, std::uint32_t cookie,
               std::string interfaceName)
        : source_(std::move(source)), iid_(iid), cookie_(cookie), name_(std::move(interfaceName)) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) = default;

    void Close();
    bool Closed() const { return !source_; }
    std::string Repr() const;

  private:
    rt::Ref<rt::Unknown> source_;
    rt::Guid iid_;
    std::uint32_t cookie_;
    std::string name_;
};

Connection Connect(Object& source, py::object handler);

}  // namespace zepo
