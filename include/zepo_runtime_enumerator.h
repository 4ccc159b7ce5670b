// Enumerators of variants: what an object's enumeration member hands out, and
// one made over a copy of items.
#pragma once

#include <cstdint>
#include <span>

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_unknown.h"
#include "zepo_runtime_variant.h"

namespace eml::runtime {

// Next copies up to count items into out (kOk when all count came, else
// kFalse); Skip likewise; Clone starts at the same position.
class VariantEnumerator : public Unknown {
  public:
    static constexpr Guid kIid = GuidLiteral("E9C4C452-9512-4054-ABF8-1691CCF5F48E");
    virtual Status Next(std::uint32_t count, Variant* out, std::uint32_t* fetched) = 0;
    virtual Status Skip(std::uint32_t count) = 0;
    virtual Status Reset() = 0;
    virtual Status Clone(VariantEnumerator** out) = 0;

  protected:
    ~VariantEnumerator() = default;
};

// An enumerator over a copy of items, taken now.
Status CreateVariantEnumerator(std::span<const Variant> items, VariantEnumerator** out) noexcept;

}  // namespace eml::runtime
