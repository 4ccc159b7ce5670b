// The generic dispatcher's name lookup and invocation.
#include "runtime/dispatcher.h"

#include <new>

#include "runtime/type_library.h"
#include "zepo_runtime_error_info.h"
#include "zepo_runtime_string.h"

namespace eml::runtime {

namespace {

// The slots of one call; every slot is cleared when the call ends.
class Slots {
  public:
    // The vector is sized once and does not grow, so the pointer from data() stays valid
    // throughout the thunk's call.
    explicit Slots(std::size_t n) : v_(n) {}
    ~Slots() {
        for (Variant& v : v_) ClearVariant(&v);
    }
    Variant* data() { return v_.data(); }
    Variant& operator[](std::size_t i) { return v_[i]; }

  private:
    std::vector<Variant> v_;
};

// Follows one level of reference only; a null reference gives back the argument itself.
const Variant& Deref(const Variant& v) {
    return v.type == (kVarVariant | kVarByRef) && v.refVariant != nullptr ? *v.refVariant : v;
}

// A caller can hold a place for an omitted argument with an error value of kParamNotFound, given
// directly or through a variant reference.
bool IsMissing(const Variant& v) {
    const Variant& d = Deref(v);
    return d.type == kVarError && d.error == kParamNotFound;
}

// Converts an argument to the declared type into a fresh slot.
Status ConvertIn(const Variant& arg, const ParamDesc& p, Variant* slot) {
    // A variant parameter keeps whatever type the caller passed, so it is copied without
    // conversion.
    if (p.type == kVarVariant) return CopyVariant(slot, Deref(arg));
    const std::uint16_t given = Deref(arg).type;
    if ((p.type == kVarDispatch || p.type == kVarUnknown) &&
        (given == kVarEmpty || given == kVarNull)) {  // no object
        slot->type = p.type;
        slot->raw_ = 0;
        return kOk;
    }
    return ChangeVariantType(slot, arg, p.type);
}

// Stores an out value through the caller's by-reference argument.
Status WriteBack(const Variant& arg, const Variant& value) {
    // For example, kVarInt32 | kVarByRef becomes kVarInt32, the type the caller's variable can
    // hold. Invoke calls this only for arguments with the by-reference flag.
    std::uint16_t base = arg.type & ~kVarByRef;
    if (base == kVarVariant) {
        if (arg.refVariant == nullptr) return kNullPointer;
        return CopyVariant(arg.refVariant, value);
    }
    Variant converted;
    // Conversion comes before the caller's variable is touched, so a failed one leaves the old
    // value in place.
    Status s = ChangeVariantType(&converted, value, base);
    if (Failed(s)) return s;
    switch (base) {
        case kVarInt16:
        case kVarBool:
            *arg.refInt16 = converted.int16;
            break;
        case kVarInt32:
            *arg.refInt32 = converted.int32;
            break;
        case kVarUInt8:
            *arg.refUInt8 = converted.uint8;
            break;
        case kVarError:
            *arg.refError = converted.error;
            break;
        case kVarString:
            // The caller's old string is freed and the converted one handed over, so converted
            // must not be cleared afterwards. The object cases below do the same with references.
            FreeString(*arg.refString);
            *arg.refString = converted.string;
            return kOk;
        case kVarDispatch:
            if (*arg.refDispatch) (*arg.refDispatch)->Release();
            *arg.refDispatch = converted.dispatch;
            return kOk;
        case kVarUnknown:
            if (*arg.refUnknown) (*arg.refUnknown)->Release();
            *arg.refUnknown = converted.unknown;
            return kOk;
        default:
            // No case took the converted value over, so it is still ours to clear.
            ClearVariant(&converted);
            return kTypeMismatch;
    }
    return kOk;
}

void FillException(ErrorInfo* info, Status code, ExceptionInfo* ex) {
    ex->code = code;
    String text = nullptr;
    if (Succeeded(info->GetSource(&text))) ex->source = StringView(text);
    FreeString(text);
    // Reset before each getter, so that one which fails without storing anything does not leave a
    // freed string to be freed again.
    text = nullptr;
    if (Succeeded(info->GetDescription(&text))) ex->description = StringView(text);
    FreeString(text);
    text = nullptr;
    if (Succeeded(info->GetHelpFile(&text))) ex->helpFile = StringView(text);
    FreeString(text);
    info->GetHelpContext(&ex->helpContext);
}

}  // namespace

DispatchTable::~DispatchTable() {
    if (info_ != nullptr) info_->Release();
}

// Pairs each member of the type with the binding of the same id and kind. A member without a
// binding, or with a different parameter count (the return value included), fails the whole call;
// surplus bindings are ignored, and the last of several matches wins.
Status DispatchTable::Init(TypeInfo* info, std::span<const MemberBinding> bindings) noexcept {
    if (info == nullptr) return kNullPointer;
    try {
        const TypeDesc& type = info->Describe();
        std::vector<Entry> entries;
        entries.reserve(type.members.size());
        for (const MemberDesc& m : type.members) {
            const MemberBinding* found = nullptr;
            for (const MemberBinding& b : bindings) {
                if (b.id == m.id && b.kind == m.kind) found = &b;
            }
            if (found == nullptr || found->arity != m.params.size()) return kFailure;
            entries.push_back(Entry{&m, found->thunk});
        }
        // Replaced only once every member has matched, so a failed Init leaves the earlier table
        // usable.
        entries_ = std::move(entries);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    if (info_ != nullptr) info_->Release();
    info_ = info;
    // The entries point into the description that info gave, so info is kept for as long as the
    // table uses them.
    info_->AddRef();
    return kOk;
}

Status DispatchTable::GetTypeInfoCount(std::uint32_t* count) noexcept {
    if (count == nullptr) return kNullPointer;
    *count = 1;
    return kOk;
}

Status DispatchTable::GetTypeInfo(std::uint32_t index, TypeInfo** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    if (index != 0) return kInvalidArgument;
    if (info_ == nullptr) return kFailure;
    info_->AddRef();
    *out = info_;
    return kOk;
}

// The first name is a member and the rest are its parameters, whose ids are zero-based positions:
// for a member with parameters a and b, "b" gives 1. An unknown parameter does not stop the
// search, so the other ids are still filled in.
Status DispatchTable::GetIdsOfNames(const char16_t* const* names, std::uint32_t count,
                                    DispatchId* ids) noexcept {
    if (names == nullptr || ids == nullptr) return kNullPointer;
    if (count == 0) return kOk;
    for (std::uint32_t i = 0; i < count; ++i) ids[i] = kDispidUnknown;
    std::u16string_view member = names[0] ? std::u16string_view(names[0]) : std::u16string_view();
    Status result = kOk;
    const MemberDesc* first = nullptr;
    for (const Entry& e : entries_) {
        if (SameName(member, e.desc->name)) {
            first = e.desc;
            break;
        }
    }
    if (first == nullptr) return kUnknownName;
    ids[0] = first->id;
    for (std::uint32_t i = 1; i < count; ++i) {
        std::u16string_view param =
            names[i] ? std::u16string_view(names[i]) : std::u16string_view();
        for (const Entry& e : entries_) {
            // Several entries can share an id, such as the get and put of a property, so the
            // parameters of all of them are searched. The first match wins.
            if (e.desc->id != first->id) continue;
            for (std::size_t k = 0; k < e.desc->params.size() && ids[i] == kDispidUnknown; ++k) {
                if (SameName(param, e.desc->params[k].name)) ids[i] = static_cast<DispatchId>(k);
            }
        }
        if (ids[i] == kDispidUnknown) result = kUnknownName;
    }
    return result;
}

// kind is a set of bits, tried in the fixed order below. A kind with none of these three bits
// finds nothing, which Invoke reports as kMemberNotFound.
const DispatchTable::Entry* DispatchTable::Find(DispatchId id, std::uint16_t kind) const noexcept {
    // A caller may offer method and property get together; the method wins.
    for (std::uint16_t k : {kInvokeMethod, kInvokePropertyGet, kInvokePropertyPut}) {
        if ((kind & k) == 0) continue;
        for (const Entry& e : entries_) {
            if (e.desc->id == id && e.desc->kind == k) return &e;
        }
    }
    return nullptr;
}

// Runs one call in stages: match arguments to parameters, convert them into slots, call the thunk
// on the slots, then write back out values and move the return value to result. Errors in matching
// or conversion return before the thunk has run.
Status DispatchTable::Invoke(void* self, DispatchId id, std::uint16_t kind, const CallArgs& args,
                             Variant* result, ExceptionInfo* exception,
                             std::uint32_t* argError) noexcept {
    if (args.count > 0 && args.values == nullptr) return kNullPointer;
    // Also keeps the subtraction for positional from wrapping below zero.
    if (args.namedCount > args.count || (args.namedCount > 0 && args.names == nullptr))
        return kInvalidArgument;
    const Entry* entry = Find(id, kind);
    if (entry == nullptr) return kMemberNotFound;
    const std::vector<ParamDesc>& params = entry->desc->params;
    const std::size_t n = params.size();
    const bool hasRetval = n > 0 && params.back().retval;
    // The return value is the last parameter, and callers cannot supply it.
    const std::size_t supplied = hasRetval ? n - 1 : n;
    const std::uint32_t positional = args.count - args.namedCount;
    try {
        // Which caller argument goes to each parameter (-1: none).
        std::vector<std::ptrdiff_t> source(n, -1);
        if (positional > supplied) return kBadParamCount;
        // Positional arguments come first in values and named ones follow: with count 3 and
        // namedCount 1, values[0] and values[1] fill parameters 0 and 1, and values[2] goes where
        // names[0] says.
        for (std::uint32_t i = 0; i < positional; ++i) source[i] = i;
        for (std::uint32_t i = 0; i < args.namedCount; ++i) {
            DispatchId name = args.names[i];
            // The new value of a property put goes to the last parameter: with an index and a
            // value, supplied is 2 and the position is 1.
            std::size_t pos = name == kDispidPropertyPut && entry->desc->kind == kInvokePropertyPut
                                  ? supplied - 1
                                  : static_cast<std::size_t>(name);
            if (name < 0 && name != kDispidPropertyPut) pos = n;
            // Refuses positions out of range, the return value's position, and a parameter that
            // already has an argument. The range test must come first, as it guards the index into
            // source.
            if (pos >= supplied || source[pos] >= 0) {
                if (argError) *argError = positional + i;
                return kParamNotFound;
            }
            source[pos] = positional + i;
        }
        Slots slots(n);
        for (std::size_t k = 0; k < n; ++k) {
            const ParamDesc& p = params[k];
            // The declared type is set even where no argument is read, so the thunk finds out-only
            // and return slots already typed.
            slots[k].type = p.type == kVarVariant ? std::uint16_t{kVarEmpty} : p.type;
            if (p.retval) continue;
            const Variant* arg = source[k] >= 0 ? &args.values[source[k]] : nullptr;
            if (arg == nullptr || IsMissing(*arg)) {
                // An argument that was not passed is a wrong count; one passed but marked as
                // missing is kParamNotFound.
                if (!p.optional) return arg == nullptr ? kBadParamCount : kParamNotFound;
                if (p.type == kVarVariant) {
                    // The marker is passed on, so the thunk can tell an omitted variant from an
                    // empty one.
                    slots[k].type = kVarError;
                    slots[k].error = kParamNotFound;
                }
                continue;  // an optional typed parameter gets its zero value
            }
            // An out-only argument needs somewhere to go; an in/out one given
            // by value (a script passing an expression) is read and not written back.
            if (p.out && !p.in && (arg->type & kVarByRef) == 0) {
                if (argError) *argError = static_cast<std::uint32_t>(source[k]);
                return kTypeMismatch;
            }
            if (p.in) {
                slots[k].type = kVarEmpty;
                Status s = ConvertIn(*arg, p, &slots[k]);
                // Running out of memory is not the argument's fault, so argError is left alone.
                // Other failures name the argument by its index in values, and only overflow keeps
                // its own code.
                if (s == kOutOfMemory) return s;
                if (Failed(s)) {
                    if (argError) *argError = static_cast<std::uint32_t>(source[k]);
                    return s == kOverflow ? kOverflow : kTypeMismatch;
                }
            }
        }
        // Stale information from an earlier call must not describe this one.
        SetErrorInfo(nullptr);
        Status s = entry->thunk(self, slots.data());
        if (Failed(s)) {
            ErrorInfo* info = nullptr;
            if (GetErrorInfo(&info) == kOk && info != nullptr) {
                // With an exception record the details go there, along with the original status.
                // Otherwise they are set again for the caller to fetch. Either way the caller sees
                // kException instead of s.
                if (exception != nullptr)
                    FillException(info, s, exception);
                else
                    SetErrorInfo(info);
                info->Release();
                return kException;
            }
            return s;
        }
        for (std::size_t k = 0; k < supplied; ++k) {
            // Omitted arguments and in/out ones passed by value have nowhere to be written. If a
            // later write fails, the earlier ones stay done.
            if (params[k].out && source[k] >= 0 && (args.values[source[k]].type & kVarByRef) != 0) {
                Status w = WriteBack(args.values[source[k]], slots[k]);
                if (Failed(w)) return w;
            }
        }
        if (result != nullptr) {
            // result must hold a valid variant on entry, as its old content is cleared. It stays
            // empty when the member returns no value.
            ClearVariant(result);
            if (hasRetval) {
                *result = slots[n - 1];
                // The value now belongs to the caller, so the slot is emptied; otherwise Slots
                // would clear the same string or object at the end.
                slots[n - 1].type = kVarEmpty;
                slots[n - 1].raw_ = 0;
            }
        }
        // Returns the thunk's own status, so a success code other than kOk reaches the caller.
        return s;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace eml::runtime
