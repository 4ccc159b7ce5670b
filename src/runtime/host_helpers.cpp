// Helpers that make late-bound use pleasant from C++ hosts: calls and
// properties by name, the error description after a failed call, and event
// sinks made of plain callbacks.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "runtime/object_base.h"
#include "zepo_runtime_connection_point.h"
#include "zepo_runtime_error_info.h"
#include "zepo_runtime_host.h"
#include "zepo_runtime_string.h"

namespace eml::runtime {

namespace {

// Lets C++ code use Dispatch objects by member name and receive their events through a callback.
// CallByName, GetProperty and PutProperty go through InvokeByName, which looks the name up on each
// call, invokes it, and turns a reported exception into a status plus error information that
// TakeErrorDescription can collect on the same thread. For events, CreateEventSink wraps a handler
// in a CallbackSink, and ConnectEvents attaches it to the source's connection point for an
// interface, which DefaultSourceInterface can find.
Status IdOf(Dispatch* object, std::u16string_view name, DispatchId* id) {
    // A string_view need not end in a null, and GetIdsOfNames receives pointers without lengths,
    // so the name is copied into a terminated string that lives through the call.
    std::u16string text(name);
    const char16_t* names[] = {text.c_str()};
    return object->GetIdsOfNames(names, 1, id);
}

// Invokes and turns an exception into the member's own failure, keeping its
// description as the thread's error information.
Status InvokeByName(Dispatch* object, std::u16string_view name, std::uint16_t kind,
                    const Variant* values, std::uint32_t count, bool namedPut, Variant* result) {
    if (object == nullptr) return kNullPointer;
    DispatchId id = kDispidUnknown;
    Status s = IdOf(object, name, &id);
    if (Failed(s)) return s;
    static const DispatchId kPut = kDispidPropertyPut;
    // A property put passes its single value as a named argument with the id kDispidPropertyPut;
    // methods and gets pass no named arguments.
    CallArgs args{values, count, namedPut ? &kPut : nullptr, namedPut ? 1u : 0u};
    ExceptionInfo exception;
    s = object->Invoke(id, kLocaleUserDefault, kind, args, result, &exception, nullptr);
    // Only kException is unpacked below. Any other status, success included, is returned as it is
    // and leaves the thread's error information untouched.
    if (s != kException) return s;
    ErrorFields fields;
    fields.description = exception.description;
    fields.source = exception.source;
    fields.helpFile = exception.helpFile;
    fields.helpContext = exception.helpContext;
    ErrorInfo* info = nullptr;
    if (Succeeded(CreateErrorInfo(fields, &info))) {
        SetErrorInfo(info);
        // SetErrorInfo added its own reference, so this drops the one from CreateErrorInfo and the
        // thread's slot keeps the object alive.
        info->Release();
    }
    // The member may raise an exception without a failing code. If code were kOk, returning it
    // would look like success, so kException is returned instead.
    return Failed(exception.code) ? exception.code : kException;
}

class CallbackSink final : public ObjectBase<CallbackSink, Dispatch> {
  public:
    CallbackSink(const Guid& iid, EventHandler handler) : iid_(iid), handler_(std::move(handler)) {}
    void* FindInterface(const Guid& iid) noexcept {
        // The event interface's id is answered with the Dispatch pointer, so a source that queries
        // its sink for that interface gets an object it must call through Invoke.
        return iid == Dispatch::kIid || iid == iid_ ? static_cast<Dispatch*>(this) : nullptr;
    }
    Status GetTypeInfoCount(std::uint32_t* count) override {
        if (count == nullptr) return kNullPointer;
        *count = 0;
        return kOk;
    }
    Status GetTypeInfo(std::uint32_t, TypeInfo** out) override {
        if (out) *out = nullptr;
        return kNotImplemented;
    }
    Status GetIdsOfNames(const char16_t* const*, std::uint32_t count, DispatchId* ids) override {
        for (std::uint32_t i = 0; ids != nullptr && i < count; ++i) ids[i] = kDispidUnknown;
        return kUnknownName;
    }
    Status Invoke(DispatchId id, std::uint32_t, std::uint16_t, const CallArgs& args,
                  Variant* result, ExceptionInfo*, std::uint32_t*) override {
        if (result) ClearVariant(result);
        try {
            // The span views the source's own argument array in the order received, so a handler
            // must copy what it needs after it returns. With an empty handler, events are accepted
            // and ignored.
            if (handler_) handler_(id, std::span<const Variant>(args.values, args.count));
        } catch (...) {
            return kFailure;  // a host callback's exception must not cross into the source
        }
        return kOk;
    }

  private:
    Guid iid_;
    EventHandler handler_;
};

Status FindPoint(Unknown* source, const Guid& iid, ConnectionPoint** out) {
    Ref<ConnectionPointContainer> container;
    Status s = QueryAs(source, container.Put());
    if (Failed(s)) return s;
    return container->FindConnectionPoint(iid, out);
}

}  // namespace

Status CallByName(Dispatch* object, std::u16string_view name,
                  std::initializer_list<OwnedVariant> args, OwnedVariant* result) {
    try {
        // Passing both kinds lets one call reach either a method or a readable property of that
        // name.
        return InvokeByName(object, name, kInvokeMethod | kInvokePropertyGet, args.begin(),
                            static_cast<std::uint32_t>(args.size()), false, result);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status GetProperty(Dispatch* object, std::u16string_view name, OwnedVariant* result) {
    if (result == nullptr) return kNullPointer;
    try {
        return InvokeByName(object, name, kInvokePropertyGet, nullptr, 0, false, result);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status PutProperty(Dispatch* object, std::u16string_view name, const OwnedVariant& value) {
    try {
        return InvokeByName(object, name, kInvokePropertyPut, &value, 1, true, nullptr);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

std::u16string TakeErrorDescription() {
    ErrorInfo* info = nullptr;
    // GetErrorInfo empties the thread's slot and hands over its reference. The object must
    // therefore be released here, and a second call yields an empty string until another error is
    // set.
    if (GetErrorInfo(&info) != kOk || info == nullptr) return {};
    String text = nullptr;
    std::u16string description;
    if (Succeeded(info->GetDescription(&text))) description = StringView(text);
    FreeString(text);
    info->Release();
    return description;
}

Status CreateEventSink(const Guid& eventIid, EventHandler handler, Dispatch** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    try {
        auto* sink = new CallbackSink(eventIid, std::move(handler));
        return sink->QueryAndRelease(Dispatch::kIid, reinterpret_cast<void**>(out));
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status DefaultSourceInterface(Unknown* object, Guid* iid) noexcept {
    if (iid == nullptr) return kNullPointer;
    Ref<ClassInfoProvider> provider;
    Status s = QueryAs(object, provider.Put());
    if (Failed(s)) return s;
    Ref<TypeInfo> info;
    s = provider->GetClassInfo(info.Put());
    if (Failed(s)) return s;
    for (const ImplementedDesc& d : info->Describe().interfaces) {
        // A class may also list interfaces it implements itself or secondary event interfaces, so
        // both flags are required. The first match wins; with none, iid is left unchanged.
        if (d.isSource && d.isDefault) {
            *iid = d.iid;
            return kOk;
        }
    }
    return kElementNotFound;
}

Status ConnectEvents(Unknown* source, const Guid& eventIid, Unknown* sink,
                     std::uint32_t* cookie) noexcept {
    Ref<ConnectionPoint> point;
    Status s = FindPoint(source, eventIid, point.Put());
    if (Failed(s)) return s;
    // The cookie identifies this one connection. DisconnectEvents looks the point up afresh, so
    // the caller must keep the cookie and pass it with the same eventIid.
    return point->Advise(sink, cookie);
}

Status DisconnectEvents(Unknown* source, const Guid& eventIid, std::uint32_t cookie) noexcept {
    Ref<ConnectionPoint> point;
    Status s = FindPoint(source, eventIid, point.Put());
    if (Failed(s)) return s;
    return point->Unadvise(cookie);
}

}  // namespace eml::runtime
