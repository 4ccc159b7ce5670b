// Connection points: advise, unadvise, enumeration of connections, firing.
#include "runtime/connection_point.h"

#include <algorithm>
#include <memory>
#include <new>

#include "runtime/object_base.h"
#include "zepo_runtime_variant.h"

namespace eml::runtime {

namespace {

// Keeps the sinks of one event interface, fires events to them, and enumerates connections and
// points. Advise stores the dispatch interface it gets from the sink under a cookie, and Unadvise
// finds it again by that cookie. Firing and enumerating both work on a copy of the sink list with
// references of its own, so later changes to the list do not disturb them. Enumerators share their
// copied list through a shared_ptr, and the last one to go releases the items.
struct ConnectionList {
    std::vector<Connection> items;
    ~ConnectionList() {
        for (Connection& c : items) c.sink->Release();
    }
};

// Holds one reference to each point; clones share the list.
struct PointList {
    std::vector<ConnectionPoint*> items;
    ~PointList() {
        for (ConnectionPoint* p : items) p->Release();
    }
};

// The two overloads let ListEnum::Next treat connections and plain points alike.
void AddRefItem(const Connection& c) {
    c.sink->AddRef();
}
void AddRefItem(ConnectionPoint* p) {
    p->AddRef();
}

// An enumerator over a shared list that holds one reference to each item:
// every item handed out gets one more; clones share the list.
template <class Interface, class List>
class ListEnum final : public ObjectBase<ListEnum<Interface, List>, Interface> {
  public:
    using Item = typename decltype(List::items)::value_type;

    ListEnum(std::shared_ptr<const List> list, std::size_t pos)
        : list_(std::move(list)), pos_(pos) {}
    void* FindInterface(const Guid& iid) noexcept {
        return iid == Interface::kIid ? static_cast<Interface*>(this) : nullptr;
    }
    // Hands out up to count items and says kFalse when it ran short: with 3 items at position 2,
    // Next(5) stores one item, sets fetched to 1 and returns kFalse. A count of 0 is kOk even with
    // a null out.
    Status Next(std::uint32_t count, Item* out, std::uint32_t* fetched) override {
        if (fetched) *fetched = 0;
        if (count > 0 && out == nullptr) return kNullPointer;
        std::uint32_t n = 0;
        for (; n < count && pos_ < list_->items.size(); ++n, ++pos_) {
            out[n] = list_->items[pos_];
            AddRefItem(out[n]);
        }
        if (fetched) *fetched = n;
        return n == count ? kOk : kFalse;
    }
    Status Skip(std::uint32_t count) override {
        // Comparing with what is left keeps pos_ within the list: with 3 items at position 1,
        // Skip(5) moves to 3 and returns kFalse.
        std::size_t left = list_->items.size() - pos_;
        pos_ += count < left ? count : left;
        return count <= left ? kOk : kFalse;
    }
    Status Reset() override {
        pos_ = 0;
        return kOk;
    }
    Status Clone(Interface** out) override {
        if (out == nullptr) return kNullPointer;
        *out = nullptr;
        // The copy starts at this enumerator's position and then moves on its own. The items need
        // no new references, as the shared list holds them.
        auto* copy = new (std::nothrow) ListEnum(list_, pos_);
        if (copy == nullptr) return kOutOfMemory;
        return copy->QueryAndRelease(Interface::kIid, reinterpret_cast<void**>(out));
    }

  private:
    std::shared_ptr<const List> list_;
    std::size_t pos_;
};

using ConnectionEnum = ListEnum<ConnectionEnumerator, ConnectionList>;
using PointEnum = ListEnum<ConnectionPointEnumerator, PointList>;

}  // namespace

Status CreateConnectionPointEnumerator(std::span<ConnectionPoint* const> points,
                                       ConnectionPointEnumerator** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    try {
        auto list = std::make_shared<PointList>();
        // Reserving first means push_back cannot throw between AddRef and the entry in the list,
        // which would lose a reference. The same holds in EnumConnections.
        list->items.reserve(points.size());
        for (ConnectionPoint* p : points) {
            // Leaving here destroys the list, which releases the points taken so far.
            if (p == nullptr) return kInvalidArgument;
            p->AddRef();
            list->items.push_back(p);
        }
        auto* e = new PointEnum(std::move(list), 0);
        return e->QueryAndRelease(ConnectionPointEnumerator::kIid, reinterpret_cast<void**>(out));
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

EventSource::~EventSource() {
    std::vector<Sink> sinks;
    // The member list is emptied before the first Release, so a sink that calls back finds no
    // half-released entries.
    sinks.swap(sinks_);
    for (Sink& s : sinks) s.sink->Release();
}

Status EventSource::Query(const Guid& iid, void** out) {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    if (!(iid == Unknown::kIid) && !(iid == ConnectionPoint::kIid)) return kNoInterface;
    // The reference is counted on the source, which therefore lives as long as someone holds the
    // point.
    AddRef();
    *out = static_cast<ConnectionPoint*>(this);
    return kOk;
}

Status EventSource::GetInterface(Guid* iid) {
    if (iid == nullptr) return kNullPointer;
    *iid = iid_;
    return kOk;
}

Status EventSource::GetContainer(ConnectionPointContainer** out) {
    if (out == nullptr) return kNullPointer;
    // source_ is not owned here, so the caller's reference has to be added.
    source_->AddRef();
    *out = source_;
    return kOk;
}

Status EventSource::Advise(Unknown* sink, std::uint32_t* cookie) {
    if (cookie == nullptr) return kNullPointer;
    *cookie = 0;
    if (sink == nullptr) return kNullPointer;
    // The sink answers for the event interface with its dispatch interface.
    Dispatch* events = nullptr;
    // The reference that Query hands out becomes the list's own, so none is added below. Unadvise
    // or the destructor gives it back.
    if (Failed(sink->Query(iid_, reinterpret_cast<void**>(&events))) || events == nullptr)
        return kCannotConnect;
    try {
        // The cookie number moves on only after the entry is stored. Numbering starts at 1, which
        // sets a first cookie apart from the 0 left by a failed call.
        sinks_.push_back(Sink{events, nextCookie_});
    } catch (const std::bad_alloc&) {
        events->Release();
        return kOutOfMemory;
    }
    *cookie = nextCookie_++;
    return kOk;
}

Status EventSource::Unadvise(std::uint32_t cookie) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->cookie == cookie) {
            // Copied out first, because erase invalidates the iterator. Erasing keeps the other
            // sinks in advise order.
            Dispatch* sink = it->sink;
            sinks_.erase(it);
            sink->Release();  // after the list is consistent: Release may re-enter
            return kOk;
        }
    }
    return kNoConnection;
}

Status EventSource::EnumConnections(ConnectionEnumerator** out) {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    try {
        auto list = std::make_shared<ConnectionList>();
        list->items.reserve(sinks_.size());
        for (const Sink& s : sinks_) {
            s.sink->AddRef();
            list->items.push_back(Connection{s.sink, s.cookie});
        }
        auto* e = new ConnectionEnum(std::move(list), 0);
        return e->QueryAndRelease(ConnectionEnumerator::kIid, reinterpret_cast<void**>(out));
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status EventSource::Fire(DispatchId id, std::span<const std::int32_t> args) noexcept {
    std::vector<Variant> values;
    try {
        values.resize(args.size());
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        values[i].type = kVarInt32;
        values[i].int32 = args[i];
    }
    // The explicit span type selects the Variant overload, which does the firing. The integers own
    // nothing, so values needs no clearing.
    return Fire(id, std::span<const Variant>(values));
}

Status EventSource::Fire(DispatchId id, std::span<const Variant> args) noexcept {
    // A handler may advise or unadvise while we fire: walk a copy.
    std::vector<Dispatch*> sinks;
    std::vector<Variant> values;
    // All memory is obtained before the first AddRef, so running out leaves no reference to undo
    // and no sink called.
    try {
        sinks.reserve(sinks_.size());
        values.resize(args.size());
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    // Every sink is referenced before any is called: one that an earlier handler unadvises stays
    // alive and still gets this event, while one advised meanwhile waits for the next.
    for (const Sink& s : sinks_) {
        s.sink->AddRef();
        sinks.push_back(s.sink);
    }
    for (Dispatch* sink : sinks) {
        std::copy(args.begin(), args.end(), values.begin());  // a sink may change its copy
        CallArgs call{values.data(), static_cast<std::uint32_t>(values.size()), nullptr, 0};
        sink->Invoke(id, kLocaleUserDefault, kInvokeMethod, call, nullptr, nullptr, nullptr);
        sink->Release();
    }
    return kOk;
}

}  // namespace eml::runtime
