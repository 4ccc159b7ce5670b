#include "events.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "variants.h"

namespace zepo {

namespace {

bool Finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// The handler, released with the Python lock taken: the sink that holds it
// goes when the source lets it go, which may be outside Python.
struct HandlerRef {
    explicit HandlerRef(py::object h) : handler(h.release().ptr()) {}
    ~HandlerRef() {
        if (Finalizing()) return;  // the interpreter is gone or going: leave it
        py::gil_scoped_acquire gil;
        Py_DECREF(handler);
    }
    PyObject* handler;
};

struct EventInterface {
    std::string name;
    std::unordered_map<rt::DispatchId, std::string> events;
};

// The name and events of the source's default event interface.
rt::Status DescribeEvents(rt::Unknown* source, const rt::Guid& iid, EventInterface* out) {
    rt::Ref<rt::ClassInfoProvider> provider;
    rt::Status s = rt::QueryAs(source, provider.Put());
    if (rt::Failed(s)) return s;
    rt::Ref<rt::TypeInfo> classInfo;
    if (rt::Failed(s = provider->GetClassInfo(classInfo.Put()))) return s;
    rt::Ref<rt::TypeLibrary> library;
    if (rt::Failed(s = classInfo->GetLibrary(library.Put()))) return s;
    rt::Ref<rt::TypeInfo> events;
    if (rt::Failed(s = library->GetTypeInfoOfGuid(iid, events.Put()))) return s;
    const rt::TypeDesc& desc = events->Describe();
    out->name = desc.name;
    for (const rt::MemberDesc& m : desc.members) out->events.emplace(m.id, m.name);
    return rt::kOk;
}

void Deliver(const HandlerRef& ref, const std::string& name,
             std::span<const rt::Variant> arguments) {
    py::gil_scoped_acquire gil;
    try {
        py::object handler = py::reinterpret_borrow<py::object>(ref.handler);
        if (!py::hasattr(handler, name.c_str())) return;  // not every event is wanted
        py::list values;
        for (const rt::Variant& v : arguments) values.append(FromVariant(v));
        handler.attr(name.c_str())(*py::tuple(values));
    } catch (py::error_already_set& e) {
        // The source is in the middle of a transfer: the failure is reported
        // the way Python reports errors of callbacks, and the transfer goes on.
        e.discard_as_unraisable(py::str(name));
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        PyErr_WriteUnraisable(nullptr);
    }
}

}  // namespace

Connection::~Connection() {
    try {
        Close();
    } catch (...) {
        PyErr_Clear();  // nothing to report a failed unadvise to
    }
}

void Connection::Close() {
    if (!source_) return;
    rt::Ref<rt::Unknown> source = std::move(source_);
    source_ = rt::Ref<rt::Unknown>();
    if (Finalizing()) {
        rt::DisconnectEvents(source.get(), iid_, cookie_);
        return;
    }
    {
        py::gil_scoped_release released;
        std::lock_guard<std::recursive_mutex> lock(CallLock());
        rt::DisconnectEvents(source.get(), iid_, cookie_);
    }
    ReleaseOutsidePython(source.Detach());
}

std::string Connection::Repr() const {
    return std::string("<zepo.Connection ") + name_ + (Closed() ? " closed>" : ">");
}

Connection Connect(Object& source, py::object handler) {
    if (handler.is_none()) throw py::type_error("connect() needs a handler object");
    rt::Guid iid;
    rt::Status s = rt::DefaultSourceInterface(source.dispatch(), &iid);
    if (rt::Failed(s)) {
        throw py::type_error("'" + source.TypeName() + "' object is no source of events");
    }
    auto events = std::make_shared<EventInterface>();
    s = DescribeEvents(source.dispatch(), iid, events.get());
    if (rt::Failed(s)) RaiseStatus(s, nullptr, source.TypeName() + " events");
    auto ref = std::make_shared<HandlerRef>(std::move(handler));
    auto deliver = [ref, events](rt::DispatchId id, std::span<const rt::Variant> arguments) {
        if (Finalizing()) return;
        auto found = events->events.find(id);
        if (found != events->events.end()) Deliver(*ref, found->second, arguments);
    };
    rt::Ref<rt::Dispatch> sink;
    s = rt::CreateEventSink(iid, deliver, sink.Put());
    if (rt::Failed(s)) RaiseStatus(s, nullptr, "connect");
    ref.reset();  // the sink holds the handler now
    rt::Ref<rt::Unknown> unknown;
    source.dispatch()->Query(rt::Unknown::kIid, unknown.PutVoid());
    std::uint32_t cookie = 0;
    {
        py::gil_scoped_release released;
        std::lock_guard<std::recursive_mutex> lock(CallLock());
        s = rt::ConnectEvents(unknown.get(), iid, sink.get(), &cookie);
        sink.Reset();  // the source holds it while connected
    }
    if (rt::Failed(s)) RaiseStatus(s, nullptr, "connect");
    return Connection(std::move(unknown), iid, cookie, events->name);
}

}  // namespace zepo
