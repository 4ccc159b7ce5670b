// Automation variants: clearing, copying and the conversions between the
// types that method arguments and results use.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "runtime/code_page.h"
#include "zepo_runtime_dispatch.h"
#include "zepo_runtime_variant.h"

namespace eml::runtime {

namespace {

// Releases, copies and converts Variant values. A variant of type string, byte array, dispatch or
// unknown normally owns what it points at, and ClearVariant releases it; one with the kVarByRef
// flag only points at storage held elsewhere. ChangeVariantType first reads through such a
// reference, then builds the result in a local variant with CopyVariant or one of the To helpers,
// and replaces dest only once that has succeeded.
Unknown* ObjectOf(const Variant& v) {
    return v.type == kVarDispatch ? static_cast<Unknown*>(v.dispatch) : v.unknown;
}

// A by-reference variant read as the value it points at (into a borrowed copy).
bool ReadThrough(const Variant& src, Variant* out) {
    // Both paths share the string or object with src and take no reference, so out must not
    // outlive the source and must not be passed to ClearVariant.
    if ((src.type & kVarByRef) == 0) {
        *out = src;
        return true;
    }
    std::uint16_t base = src.type & ~kVarByRef;
    if (src.refInt16 == nullptr) return false;
    out->type = base;
    switch (base) {
        case kVarInt16:
            out->int16 = *src.refInt16;
            return true;
        case kVarBool:
            out->boolean = *src.refBool;
            return true;
        case kVarInt32:
            out->int32 = *src.refInt32;
            return true;
        case kVarUInt8:
            out->uint8 = *src.refUInt8;
            return true;
        case kVarError:
            out->error = *src.refError;
            return true;
        case kVarString:
            out->string = *src.refString;
            return true;
        case kVarDispatch:
            out->dispatch = *src.refDispatch;
            return true;
        case kVarUnknown:
            out->unknown = *src.refUnknown;
            return true;
        case kVarVariant:
            // The inner variant may be a reference too, so it is read the same way until a value
            // is reached.
            return ReadThrough(*src.refVariant, out);
        default:
            return false;
    }
}

bool NumberOf(const Variant& v, std::int64_t* n) {
    switch (v.type) {
        case kVarEmpty:
            *n = 0;
            return true;
        case kVarInt16:
            *n = v.int16;
            return true;
        // True counts as -1, not 1, so a Boolean turned into kVarInt16 gives -1 or 0, whatever
        // non-zero value it holds.
        case kVarBool:
            *n = v.boolean != 0 ? -1 : 0;
            return true;
        case kVarInt32:
            *n = v.int32;
            return true;
        case kVarUInt8:
            *n = v.uint8;
            return true;
        default:
            return false;
    }
}

// Decimal text (spaces around allowed), or "True"/"False" in any case.
Status ParseNumber(const char16_t* s, std::int64_t* n) {
    std::string text;
    for (char16_t c : StringView(s)) {
        if (c > 0x7F) return kTypeMismatch;
        text += static_cast<char>(c);
    }
    std::size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
    // Null, empty and all-blank text ends here.
    if (b == std::string::npos) return kTypeMismatch;
    // For "  42 " b is 2 and e is 3, which leaves two characters.
    text = text.substr(b, e - b + 1);
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "true") {
        *n = -1;
        return kOk;
    }
    if (lower == "false") {
        *n = 0;
        return kOk;
    }
    // from_chars takes a minus sign but no plus sign, so a leading plus is stepped over.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), *n);
    if (ec == std::errc::result_out_of_range) return kOverflow;
    // Text left after the digits is refused: "12abc" and "3.5" both stop early.
    if (ec != std::errc() || ptr != text.data() + text.size()) return kTypeMismatch;
    return kOk;
}

Status ToNumber(const Variant& v, std::uint16_t type, Variant* out) {
    std::int64_t n = 0;
    if (v.type == kVarString) {
        Status s = ParseNumber(v.string, &n);
        if (Failed(s)) return s;
    } else if (!NumberOf(v, &n)) {
        return kTypeMismatch;
    }
    // Zeroes the whole value, since a narrow write below may fill only part of it.
    out->raw_ = 0;
    switch (type) {
        case kVarInt16:
            // Values that do not fit are refused, not cut off: 40000 as kVarInt16 gives kOverflow.
            if (n < INT16_MIN || n > INT16_MAX) return kOverflow;
            out->int16 = static_cast<std::int16_t>(n);
            break;
        case kVarInt32:
            if (n < INT32_MIN || n > INT32_MAX) return kOverflow;
            out->int32 = static_cast<std::int32_t>(n);
            break;
        case kVarUInt8:
            if (n < 0 || n > 255) return kOverflow;
            out->uint8 = static_cast<std::uint8_t>(n);
            break;
        case kVarBool:
            out->boolean = n != 0 ? kVariantTrue : kVariantFalse;
            break;
        default:
            return kTypeMismatch;
    }
    out->type = type;
    return kOk;
}

Status ToStringVariant(const Variant& v, Variant* out) {
    if (v.type == kVarString) {
        out->type = kVarString;
        out->string = v.string == nullptr ? nullptr : AllocString(StringView(v.string));
        return v.string != nullptr && out->string == nullptr ? kOutOfMemory : kOk;
    }
    std::int64_t n = 0;
    if (!NumberOf(v, &n)) return kTypeMismatch;
    std::string text;
    if (v.type == kVarBool)
        text = n != 0 ? "True" : "False";
    else if (v.type == kVarEmpty)
        text.clear();
    else
        text = std::to_string(n);
    // The text is plain ASCII here (digits, a minus sign, True or False), so widening each char
    // gives correct UTF-16.
    std::u16string wide(text.begin(), text.end());
    out->type = kVarString;
    // An empty variant becomes a string of length zero, not a null pointer, so null can only mean
    // that memory ran out.
    out->string = AllocString(wide);
    return out->string != nullptr ? kOk : kOutOfMemory;
}

Status ToObject(const Variant& v, std::uint16_t type, Variant* out) {
    if (v.type != kVarDispatch && v.type != kVarUnknown) return kTypeMismatch;
    Unknown* object = ObjectOf(v);
    out->type = type;
    out->raw_ = 0;
    if (object == nullptr) return kOk;
    const Guid& iid = type == kVarDispatch ? Dispatch::kIid : Unknown::kIid;
    void* p = nullptr;
    // A successful Query supplies the reference that out then owns, so no AddRef follows.
    if (Failed(object->Query(iid, &p))) {
        out->type = kVarEmpty;
        return kTypeMismatch;
    }
    if (type == kVarDispatch)
        out->dispatch = static_cast<Dispatch*>(p);
    else
        out->unknown = static_cast<Unknown*>(p);
    return kOk;
}

}  // namespace

Status CreateByteArray(std::span<const std::uint8_t> bytes, ByteArray** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    // count has 32 bits, so the cast below would cut a longer size short.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return kInvalidArgument;
    auto* array = new (std::nothrow) ByteArray;
    if (array == nullptr) return kOutOfMemory;
    if (!bytes.empty()) {
        array->data = new (std::nothrow) std::uint8_t[bytes.size()];
        if (array->data == nullptr) {
            delete array;
            return kOutOfMemory;
        }
        std::memcpy(array->data, bytes.data(), bytes.size());
    }
    array->count = static_cast<std::uint32_t>(bytes.size());
    *out = array;
    return kOk;
}

void DestroyByteArray(ByteArray* array) noexcept {
    if (array == nullptr) return;
    delete[] array->data;
    delete array;
}

void ClearVariant(Variant* v) noexcept {
    if (v == nullptr) return;
    // Types with kVarByRef match no case, so the storage they point at is left alone.
    switch (v->type) {
        case kVarByteArray:
            DestroyByteArray(v->bytes);
            break;
        case kVarString:
            FreeString(v->string);
            break;
        case kVarDispatch:
            if (v->dispatch) v->dispatch->Release();
            break;
        case kVarUnknown:
            if (v->unknown) v->unknown->Release();
            break;
        default:
            break;
    }
    // Leaves an empty variant, so clearing it again releases nothing twice.
    v->type = kVarEmpty;
    v->raw_ = 0;
}

Status CopyVariant(Variant* dest, const Variant& src) noexcept {
    if (dest == nullptr) return kNullPointer;
    // Must come before the clear, which would otherwise destroy the source of a self-copy.
    if (dest == &src) return kOk;
    // From here on a failed allocation leaves dest empty, not with its old value.
    ClearVariant(dest);
    // Starts out sharing the pointers of src; the branches below then give it its own string, its
    // own bytes or one more reference to the object.
    Variant copy = src;
    if (src.type == kVarString && src.string != nullptr) {
        copy.string = AllocString(StringView(src.string));
        if (copy.string == nullptr) return kOutOfMemory;
    } else if (src.type == kVarByteArray && src.bytes != nullptr) {
        Status s = CreateByteArray({src.bytes->data, src.bytes->count}, &copy.bytes);
        if (Failed(s)) return s;
    } else if ((src.type == kVarDispatch || src.type == kVarUnknown) && ObjectOf(src) != nullptr) {
        ObjectOf(src)->AddRef();
    }
    *dest = copy;
    return kOk;
}

// On failure dest keeps its old value. The string "12" with type kVarInt32 passes through ToNumber
// and ParseNumber and gives 12, while "300" with kVarUInt8 returns kOverflow.
Status ChangeVariantType(Variant* dest, const Variant& src, std::uint16_t type) noexcept {
    if (dest == nullptr) return kNullPointer;
    Variant value;
    if (!ReadThrough(src, &value)) return kTypeMismatch;
    Variant out;
    Status s;
    // The helpers build std::string values, whose bad_alloc must not leave this noexcept function.
    try {
        if (value.type == type) {
            // Also reached for a reference to the requested type, which becomes a value with its
            // own copy.
            s = CopyVariant(&out, value);
        } else {
            switch (type) {
                case kVarEmpty:
                    s = kOk;
                    break;
                case kVarNull:
                    out.type = kVarNull;
                    s = kOk;
                    break;
                case kVarInt16:
                case kVarInt32:
                case kVarUInt8:
                case kVarBool:
                    s = ToNumber(value, type, &out);
                    break;
                case kVarString:
                    s = ToStringVariant(value, &out);
                    break;
                case kVarDispatch:
                case kVarUnknown:
                    s = ToObject(value, type, &out);
                    break;
                default:
                    s = kTypeMismatch;
                    break;
            }
        }
    } catch (const std::bad_alloc&) {
        s = kOutOfMemory;
    }
    if (Failed(s)) {
        ClearVariant(&out);
        return s;
    }
    ClearVariant(dest);  // after reading src, which may be dest
    *dest = out;
    return kOk;
}

OwnedVariant::OwnedVariant(std::u16string_view text) {
    String s = AllocString(text);
    // If the allocation fails, the type is left unset, since a constructor has no status to
    // return.
    if (s != nullptr) {
        type = kVarString;
        string = s;
    }
}

// Takes a reference of its own and leaves the caller's alone. A null object gives a kVarDispatch
// variant that holds null.
OwnedVariant::OwnedVariant(Dispatch* object) {
    type = kVarDispatch;
    dispatch = object;
    if (object) object->AddRef();
}

OwnedVariant& OwnedVariant::operator=(OwnedVariant&& o) noexcept {
    if (this != &o) {
        ClearVariant(this);
        // Takes over the raw fields with no AddRef or string copy; o is then emptied so that only
        // one of the two releases the value.
        static_cast<Variant&>(*this) = o;
        o.type = kVarEmpty;
        o.raw_ = 0;
    }
    return *this;
}

}  // namespace eml::runtime
