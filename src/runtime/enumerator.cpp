// Enumerators of variants over a snapshot that clones share.
#include <memory>
#include <new>
#include <vector>

#include "runtime/object_base.h"
#include "zepo_runtime_enumerator.h"

namespace eml::runtime {

namespace {

// Hands out a fixed list of variants to callers that pull them in batches. CreateVariantEnumerator
// copies the caller's items into one Snapshot, so later changes to the source don't show. Clones
// share that snapshot through a shared_ptr to const and differ only in their position; when the
// last one goes, the snapshot clears its variants.
struct Snapshot {
    std::vector<Variant> items;
    ~Snapshot() {
        for (Variant& v : items) ClearVariant(&v);
    }
};

class VariantEnum final : public ObjectBase<VariantEnum, VariantEnumerator> {
  public:
    VariantEnum(std::shared_ptr<const Snapshot> items, std::size_t pos)
        : items_(std::move(items)), pos_(pos) {}
    void* FindInterface(const Guid& iid) noexcept {
        return iid == VariantEnumerator::kIid ? static_cast<VariantEnumerator*>(this) : nullptr;
    }
    Status Next(std::uint32_t count, Variant* out, std::uint32_t* fetched) override {
        if (fetched) *fetched = 0;
        if (count > 0 && out == nullptr) return kNullPointer;
        std::uint32_t n = 0;
        while (n < count && pos_ < items_->items.size()) {
            // The caller's array may be uninitialised, so each slot becomes an empty variant
            // before the copy. Whatever it held is overwritten, not released.
            out[n] = Variant();
            Status s = CopyVariant(&out[n], items_->items[pos_]);
            if (Failed(s)) {
                for (std::uint32_t i = 0; i < n; ++i) ClearVariant(&out[i]);
                return s;
            }
            ++n;
            ++pos_;
        }
        if (fetched) *fetched = n;
        // With two items left, Next(3) fills out[0] and out[1], sets fetched to 2 and returns
        // kFalse. Next(0) returns kOk.
        return n == count ? kOk : kFalse;
    }
    Status Skip(std::uint32_t count) override {
        // pos_ never exceeds the size, so this cannot wrap, and comparing count with it avoids
        // overflowing pos_ + count. With 5 items at position 3, Skip(2) gives kOk and Skip(3)
        // gives kFalse; both end at 5.
        std::size_t left = items_->items.size() - pos_;
        if (count > left) {
            pos_ = items_->items.size();
            return kFalse;
        }
        pos_ += count;
        return kOk;
    }
    Status Reset() override {
        pos_ = 0;
        return kOk;
    }
    Status Clone(VariantEnumerator** out) override {
        if (out == nullptr) return kNullPointer;
        *out = nullptr;
        auto* copy = new (std::nothrow) VariantEnum(items_, pos_);
        if (copy == nullptr) return kOutOfMemory;
        return copy->QueryAndRelease(VariantEnumerator::kIid, reinterpret_cast<void**>(out));
    }

  private:
    std::shared_ptr<const Snapshot> items_;
    std::size_t pos_;
};

}  // namespace

Status CreateVariantEnumerator(std::span<const Variant> items, VariantEnumerator** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    try {
        auto snapshot = std::make_shared<Snapshot>();
        // Every slot exists as an empty variant before copying starts, so an early return lets the
        // snapshot's destructor clear copied and untouched slots alike.
        snapshot->items.resize(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            Status s = CopyVariant(&snapshot->items[i], items[i]);
            if (Failed(s)) return s;
        }
        auto* e = new VariantEnum(std::move(snapshot), 0);
        return e->QueryAndRelease(VariantEnumerator::kIid, reinterpret_cast<void**>(out));
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace eml::runtime
