#include "engine/engine_handle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "compose/outgoing_message.h"
#include "parser/mime_tree.h"

namespace eml {

namespace {

using Slot = std::atomic<std::uintptr_t>;

// One array of slots, replaced whole when the table grows: slot 0 holds the
// count of slots after it (a power of two), so that a lookup reads an array
// and its size in one step.
std::unique_ptr<Slot[]> NewSlots(std::size_t capacity) {
    std::unique_ptr<Slot[]> slots(new Slot[capacity + 1]);
    slots[0].store(capacity, std::memory_order_relaxed);
    for (std::size_t i = 1; i <= capacity; ++i) slots[i].store(0, std::memory_order_relaxed);
    return slots;
}

std::size_t HomeIn(std::uintptr_t address, std::size_t capacity) noexcept {
    // Fibonacci hashing spreads aligned addresses over the slots.
    const std::uint64_t mixed = address * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 32) & (capacity - 1);
}

// Every pointer handed out and not yet released, kept with what it is in its
// low bits (what the engine hands out is at least 8-byte aligned), in an
// open-addressing table with linear probing, at most half full. Changes take
// the lock. Lookups, made by every entry point, take none: they read under a
// version count that a change makes odd while it runs and moves on when it
// ends, and read again when it moved, so they may read slots being changed
// (all slots are atomics) but never answer from them. A slot read (acquire)
// that sees a change's store (release) also sees the count it made odd. Arrays outgrown are
// kept, not freed, since a lookup may still be reading one; together they
// are smaller than the current array.
class IssuedTable {
  public:
    constexpr IssuedTable() = default;
    ~IssuedTable() { current_.store(nullptr, std::memory_order_release); }

    bool Insert(std::uintptr_t entry) noexcept {
        std::lock_guard<std::mutex> guard(lock_);
        if ((count_ + 1) * 2 > Capacity() && !Grow()) return false;
        BeginChange();
        Place(array_.get(), entry);
        ++count_;
        EndChange();
        return true;
    }

    bool Erase(const void* issued, unsigned kindBits) noexcept {
        std::lock_guard<std::mutex> guard(lock_);
        std::size_t at = 0;
        if (!Find(array_.get(), issued, kindBits, at)) return false;
        BeginChange();
        RemoveAt(at);
        --count_;
        EndChange();
        return true;
    }

    bool Contains(const void* issued, unsigned kindBits) noexcept {
        for (int attempt = 0; attempt < 64; ++attempt) {
            const std::uint64_t before = version_.load(std::memory_order_acquire);
            if ((before & 1) != 0) continue;  // a change is running
            std::size_t at = 0;
            const bool found = Find(current_.load(std::memory_order_acquire), issued, kindBits, at);
            if (version_.load(std::memory_order_relaxed) == before) return found;
        }
        std::lock_guard<std::mutex> guard(lock_);  // changes keep coming: wait for one
        std::size_t at = 0;
        return Find(array_.get(), issued, kindBits, at);
    }

  private:
    static constexpr std::uintptr_t kKindMask = 7;

    std::size_t Capacity() const noexcept {
        return array_ == nullptr ? 0 : array_[0].load(std::memory_order_relaxed);
    }

    // Probes from the pointer's home slot to the first empty one; at is the
    // slot found. The table is never full, so a probe ends.
    static bool Find(const Slot* slots, const void* issued, unsigned kindBits,
                     std::size_t& at) noexcept {
        if (slots == nullptr) return false;
        const std::size_t mask = slots[0].load(std::memory_order_relaxed) - 1;
        const auto address = reinterpret_cast<std::uintptr_t>(issued);
        at = HomeIn(address, mask + 1);
        for (std::size_t probes = 0; probes <= mask; ++probes) {
            const std::uintptr_t entry = slots[at + 1].load(std::memory_order_acquire);
            if (entry == 0) return false;
            if ((entry & ~kKindMask) == address) {
                return (kindBits & (1u << (entry & kKindMask))) != 0;
            }
            at = (at + 1) & mask;
        }
        return false;
    }

    static void Place(Slot* slots, std::uintptr_t entry) noexcept {
        const std::size_t mask = slots[0].load(std::memory_order_relaxed) - 1;
        std::size_t at = HomeIn(entry & ~kKindMask, mask + 1);
        while (slots[at + 1].load(std::memory_order_relaxed) != 0) at = (at + 1) & mask;
        slots[at + 1].store(entry, std::memory_order_release);
    }

    // Empties slot at and moves later entries of its run back, so that no
    // probe meets a gap before its entry (no tombstones, no rebuilding).
    void RemoveAt(std::size_t at) noexcept {
        Slot* slots = array_.get() + 1;
        const std::size_t mask = Capacity() - 1;
        for (std::size_t next = (at + 1) & mask;; next = (next + 1) & mask) {
            const std::uintptr_t entry = slots[next].load(std::memory_order_relaxed);
            if (entry == 0) break;
            // The entry may fill the gap unless its home lies after the gap
            // on the way to where it sits.
            const std::size_t home = HomeIn(entry & ~kKindMask, mask + 1);
            if (((next - home) & mask) >= ((next - at) & mask)) {
                slots[at].store(entry, std::memory_order_release);
                at = next;
            }
        }
        slots[at].store(0, std::memory_order_release);
    }

    bool Grow() noexcept {
        std::unique_ptr<Slot[]> grown;
        try {
            outgrown_.reserve(outgrown_.size() + 1);
            grown = NewSlots(array_ == nullptr ? 64 : Capacity() * 2);
        } catch (...) {  // no memory
            return false;
        }
        for (std::size_t i = 1; i <= Capacity(); ++i) {
            const std::uintptr_t entry = array_[i].load(std::memory_order_relaxed);
            if (entry != 0) Place(grown.get(), entry);
        }
        BeginChange();
        if (array_ != nullptr) outgrown_.push_back(std::move(array_));
        array_ = std::move(grown);
        current_.store(array_.get(), std::memory_order_release);
        EndChange();
        return true;
    }

    void BeginChange() noexcept {
        version_.store(version_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    void EndChange() noexcept {
        version_.store(version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    std::atomic<std::uint64_t> version_{0};
    std::atomic<const Slot*> current_{nullptr};  // array_ as lookups see it
    std::mutex lock_;
    std::unique_ptr<Slot[]> array_;  // the rest under the lock
    std::size_t count_ = 0;
    std::vector<std::unique_ptr<Slot[]>> outgrown_;  // reserved before growing
};

// Built before any code runs. Destroyed with the module (which a host may
// unload), freeing its arrays; a lookup made after that finds nothing.
constinit IssuedTable g_issued;

}  // namespace

bool RememberIssued(const void* issued, std::int32_t what) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(issued);
    if (issued == nullptr || (address & 7) != 0 || what < 1 || what > 7) return false;
    return g_issued.Insert(address | static_cast<std::uintptr_t>(what));
}

bool ForgetIssued(const void* issued, unsigned whatBits) noexcept {
    if (issued == nullptr) return false;
    return g_issued.Erase(issued, whatBits);
}

bool IsIssued(const void* issued, unsigned whatBits) noexcept {
    if (issued == nullptr) return false;
    return g_issued.Contains(issued, whatBits);
}

EngineHandle* NewHandle(void* object, std::int32_t kind) noexcept {
    auto* handle = new (std::nothrow) EngineHandle{};
    if (handle == nullptr) return nullptr;
    handle->object = object;
    handle->kind = kind;
    if (!RememberIssued(handle, kIssuedHandle)) {
        delete handle;
        return nullptr;
    }
    return handle;
}

bool DestroyHandle(EngineHandle* handle) noexcept {
    if (!ForgetIssued(handle, KindBit(kIssuedHandle))) return false;
    switch (handle->kind) {
        case kKindOutgoing:
            delete static_cast<OutgoingMessage*>(handle->object);
            break;
        case kKindParsed:
            delete static_cast<ParsedMessage*>(handle->object);
            break;
        case kKindEntity:
            delete static_cast<MimeEntityNode*>(handle->object);
            break;
        default:  // an unknown kind destroys nothing
            break;
    }
    delete handle;
    return true;
}

EngineStatus CheckHandle(const EngineHandle* handle, unsigned kindBits) noexcept {
    // The record is read only once the table says it is one handed out.
    if (!IsIssued(handle, KindBit(kIssuedHandle)) || handle->object == nullptr) {
        return status::kInvalidHandle;
    }
    if (handle->kind < 0 || handle->kind > 30 || (kindBits & KindBit(handle->kind)) == 0) {
        return status::kInvalidHandle;
    }
    return status::kSuccess;
}

}  // namespace eml
