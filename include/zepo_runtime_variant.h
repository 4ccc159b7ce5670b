// Automation variants: the tagged values that late-bound calls take as
// arguments and give as results, their conversions, and OwnedVariant.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "zepo_runtime_status.h"
#include "zepo_runtime_string.h"
#include "zepo_runtime_unknown.h"

namespace eml::runtime {

class Dispatch;

// Variant type codes; kVarByRef is or-ed onto a base type for in/out arguments.
enum VarType : std::uint16_t {
    kVarEmpty = 0,
    kVarNull = 1,
    kVarInt16 = 2,
    kVarInt32 = 3,
    kVarString = 8,
    kVarDispatch = 9,
    kVarError = 10,  // with kParamNotFound: a missing optional argument
    kVarBool = 11,
    kVarVariant = 12,  // only by reference
    kVarUnknown = 13,
    kVarUInt8 = 17,
    kVarArray = 0x2000,  // only as kVarByteArray
    kVarByRef = 0x4000,
};
// A block of bytes (an array of unsigned bytes), owned by its variant.
inline constexpr std::uint16_t kVarByteArray = kVarArray | kVarUInt8;

struct ByteArray {
    std::uint32_t count = 0;
    std::uint8_t* data = nullptr;
};
// A new copy of bytes; kOutOfMemory, or kInvalidArgument beyond 2^32 - 1 bytes.
Status CreateByteArray(std::span<const std::uint8_t> bytes, ByteArray** out) noexcept;
void DestroyByteArray(ByteArray* array) noexcept;

using VariantBool = std::int16_t;
inline constexpr VariantBool kVariantTrue = -1;
inline constexpr VariantBool kVariantFalse = 0;

// A tagged value. Owns its string and its interface reference (not what a
// by-reference form points at); ClearVariant releases them.
struct Variant {
    std::uint16_t type = kVarEmpty;
    union {
        std::int64_t raw_ = 0;
        std::int16_t int16;
        std::int32_t int32;
        std::uint8_t uint8;
        VariantBool boolean;
        Status error;
        String string;
        Dispatch* dispatch;
        Unknown* unknown;
        ByteArray* bytes;
        std::int16_t* refInt16;
        std::int32_t* refInt32;
        std::uint8_t* refUInt8;
        VariantBool* refBool;
        Status* refError;
        String* refString;
        Dispatch** refDispatch;
        Unknown** refUnknown;
        Variant* refVariant;
    };
};

// Releases what v owns and makes it empty.
void ClearVariant(Variant* v) noexcept;
// Clears dest, then copies src into it (new string, new reference).
Status CopyVariant(Variant* dest, const Variant& src) noexcept;
// Converts src (by-reference forms read through) to `type` into dest, which
// may be src itself: kTypeMismatch when no conversion exists, kOverflow when
// the number does not fit. Strings convert from and to decimal numbers and
// "True"/"False"; booleans to numbers as -1/0.
Status ChangeVariantType(Variant* dest, const Variant& src, std::uint16_t type) noexcept;

// A Variant that cleans up after itself; converts implicitly from plain values
// so host helpers read naturally: CallByName(obj, u"Add", {2, 3}, &result).
class OwnedVariant : public Variant {
  public:
    OwnedVariant() = default;
    OwnedVariant(std::int32_t v) {
        type = kVarInt32;
        int32 = v;
    }
    OwnedVariant(std::int16_t v) {
        type = kVarInt16;
        int16 = v;
    }
    OwnedVariant(bool v) {
        type = kVarBool;
        boolean = v ? kVariantTrue : kVariantFalse;
    }
    OwnedVariant(std::u16string_view text);  // empty type on exhausted memory
    OwnedVariant(const char16_t* text)
        : OwnedVariant(text ? std::u16string_view(text) : std::u16string_view()) {}
    OwnedVariant(Dispatch* object);  // adds a reference
    OwnedVariant(const OwnedVariant& o) : Variant() { CopyVariant(this, o); }
    OwnedVariant(OwnedVariant&& o) noexcept : Variant(o) {
        o.type = kVarEmpty;
        o.raw_ = 0;
    }
    OwnedVariant& operator=(const OwnedVariant& o) {
        if (this != &o) CopyVariant(this, o);
        return *this;
    }
    OwnedVariant& operator=(OwnedVariant&& o) noexcept;
    ~OwnedVariant() { ClearVariant(this); }
    // The marker for a missing optional argument.
    static OwnedVariant Missing() {
        OwnedVariant v;
        v.type = kVarError;
        v.error = kParamNotFound;
        return v;
    }
};

}  // namespace eml::runtime
