// The component object runtime that hosts and the component module share:
// identities, reference-counted interfaces, automation strings and variants,
// late-bound dispatch described by a type library, events through connection
// points, per-thread error information, and activation of classes through
// the registry. A host program needs only this header and libzeporuntime.
//
// Every function and interface method reports through a Status (below);
// nothing throws, except std::bad_alloc from the few functions that return a
// std::string or std::u16string. Interface pointers handed out carry one
// reference that the receiver releases; Strings handed out are freed by the
// receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eml::runtime {

// ---- Identity ---------------------------------------------------------------

// A 128-bit identifier of a class, an interface, a library or a category.
// Text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", optionally in braces.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

// Upper-case text form, in braces when braces is true.
std::string FormatGuid(const Guid& guid, bool braces = true);

namespace detail {
constexpr int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace detail

// Parses the text form with or without braces, hex digits in either case.
constexpr bool ParseGuid(std::string_view text, Guid* out) noexcept {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;
    std::uint8_t bytes[16] = {};
    std::size_t n = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        int hi = detail::HexValue(text[i]);
        int lo = detail::HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    Guid g;
    g.data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    g.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
    if (out != nullptr) *out = g;
    return true;
}

// A Guid written in source code; a malformed literal does not compile.
consteval Guid GuidLiteral(std::string_view text) {
    Guid g;
    if (!ParseGuid(text, &g)) throw "malformed Guid literal";
    return g;
}

// ---- Status values ----------------------------------------------------------

// Zero and positive values are success, negative ones failure.
using Status = std::int32_t;

inline constexpr Status kOk = 0;
inline constexpr Status kFalse = 1;
inline constexpr Status kNotImplemented = static_cast<Status>(0x80004001);
inline constexpr Status kNoInterface = static_cast<Status>(0x80004002);
inline constexpr Status kNullPointer = static_cast<Status>(0x80004003);
inline constexpr Status kFailure = static_cast<Status>(0x80004005);
inline constexpr Status kOutOfMemory = static_cast<Status>(0x8007000E);
inline constexpr Status kInvalidArgument = static_cast<Status>(0x80070057);
inline constexpr Status kNoAggregation = static_cast<Status>(0x80040110);
inline constexpr Status kClassNotAvailable = static_cast<Status>(0x80040111);
inline constexpr Status kClassNotRegistered = static_cast<Status>(0x80040154);
inline constexpr Status kChangedMode = static_cast<Status>(0x80010106);
inline constexpr Status kNoConnection = static_cast<Status>(0x80040200);
inline constexpr Status kCannotConnect = static_cast<Status>(0x80040202);
// Dispatch errors.
inline constexpr Status kUnknownName = static_cast<Status>(0x80020006);
inline constexpr Status kMemberNotFound = static_cast<Status>(0x80020003);
inline constexpr Status kParamNotFound = static_cast<Status>(0x80020004);
inline constexpr Status kTypeMismatch = static_cast<Status>(0x80020005);
inline constexpr Status kException = static_cast<Status>(0x80020009);
inline constexpr Status kOverflow = static_cast<Status>(0x8002000A);
inline constexpr Status kBadParamCount = static_cast<Status>(0x8002000E);
inline constexpr Status kElementNotFound = static_cast<Status>(0x8002802B);

constexpr bool Succeeded(Status s) noexcept { return s >= 0; }
constexpr bool Failed(Status s) noexcept { return s < 0; }
// The failure value of an automation method that reports result code `code`.
constexpr Status MethodFailure(std::int32_t code) noexcept {
    return static_cast<Status>(0x800A0000u | static_cast<std::uint32_t>(code & 0xFFFF));
}

// ---- The unknown interface and references -----------------------------------

// Every interface derives from Unknown. Query hands out the interface `iid`
// with a new reference (kNoInterface and *out = nullptr when absent).
class Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("70BF2655-C01D-4CEF-8A62-9C405E5A1F3B");
    virtual Status Query(const Guid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~Unknown() = default;
};

// Query for the interface type T (which names its kIid).
template <class T>
Status QueryAs(Unknown* object, T** out) {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    if (object == nullptr) return kNullPointer;
    return object->Query(T::kIid, reinterpret_cast<void**>(out));
}

// An owning interface pointer: releases what it holds, adds a reference on copy.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(T* p) : p_(p) { if (p_) p_->AddRef(); }  // adds a reference
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~Ref() { Reset(); }
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
    // Takes over a reference the caller already owns.
    static Ref Adopt(T* p) { Ref r; r.p_ = p; return r; }
    void Reset() { if (p_) { T* p = p_; p_ = nullptr; p->Release(); } }
    // Releases the current pointer and returns the slot for an out parameter.
    T** Put() { Reset(); return &p_; }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Detach() { T* p = p_; p_ = nullptr; return p; }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// ---- Automation strings -----------------------------------------------------

// A length-prefixed UTF-16 string, NUL-terminated; nullptr is the empty string.
using String = char16_t*;

// A new copy of text (an empty text gives an empty, non-null string);
// nullptr when memory is exhausted.
String AllocString(std::u16string_view text) noexcept;
void FreeString(String s) noexcept;
// Length in UTF-16 units; 0 for nullptr.
std::uint32_t StringLength(const char16_t* s) noexcept;
std::u16string_view StringView(const char16_t* s) noexcept;

// The system's default code page: the character set of the LC_CTYPE locale
// as the environment (LC_ALL, LC_CTYPE, LANG) names it; "UTF-8" for C/POSIX.
std::string DefaultCodePage();
// Wide text to 8-bit text in the default code page; characters it cannot
// hold become "?". kOk or kOutOfMemory.
Status ToCodePage(std::u16string_view text, std::string* out) noexcept;
// 8-bit text in the default code page to a new String; an empty text gives
// nullptr (none). Undecodable bytes become "?".
Status FromCodePage(std::string_view text, String* out) noexcept;

// ---- Automation variants ----------------------------------------------------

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
    kVarByRef = 0x4000,
};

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
    OwnedVariant(std::int32_t v) { type = kVarInt32; int32 = v; }
    OwnedVariant(std::int16_t v) { type = kVarInt16; int16 = v; }
    OwnedVariant(bool v) { type = kVarBool; boolean = v ? kVariantTrue : kVariantFalse; }
    OwnedVariant(std::u16string_view text);  // empty type on exhausted memory
    OwnedVariant(const char16_t* text) : OwnedVariant(text ? std::u16string_view(text) : std::u16string_view()) {}
    OwnedVariant(Dispatch* object);  // adds a reference
    OwnedVariant(const OwnedVariant& o) : Variant() { CopyVariant(this, o); }
    OwnedVariant(OwnedVariant&& o) noexcept : Variant(o) { o.type = kVarEmpty; o.raw_ = 0; }
    OwnedVariant& operator=(const OwnedVariant& o) { if (this != &o) CopyVariant(this, o); return *this; }
    OwnedVariant& operator=(OwnedVariant&& o) noexcept;
    ~OwnedVariant() { ClearVariant(this); }
    // The marker for a missing optional argument.
    static OwnedVariant Missing() { OwnedVariant v; v.type = kVarError; v.error = kParamNotFound; return v; }
};

// ---- Type information -------------------------------------------------------

using DispatchId = std::int32_t;
inline constexpr DispatchId kDispidValue = 0;         // the default member
inline constexpr DispatchId kDispidUnknown = -1;      // a name that was not found
inline constexpr DispatchId kDispidPropertyPut = -3;  // names the value of a property put
inline constexpr DispatchId kDispidNewEnum = -4;      // the enumeration member

// Invoke kinds; a member's kind is one of them.
enum InvokeKind : std::uint16_t { kInvokeMethod = 1, kInvokePropertyGet = 2, kInvokePropertyPut = 4 };
inline constexpr std::uint32_t kLocaleUserDefault = 0x0400;

enum class TypeKind : std::uint8_t { kEnum, kInterface, kDispInterface, kClass };

// One parameter: its declared base type (a VarType without kVarByRef; an
// enumeration is kVarInt32, an interface kVarDispatch or kVarUnknown, with
// typeName naming it) and its direction.
struct ParamDesc {
    std::string name;
    std::uint16_t type = kVarEmpty;
    std::string typeName;
    bool in = true;
    bool out = false;
    bool retval = false;
    bool optional = false;
};

struct MemberDesc {
    std::string name;
    DispatchId id = 0;
    InvokeKind kind = kInvokeMethod;
    std::vector<ParamDesc> params;  // in declaration order, retval last
    bool hidden = false;
};

struct EnumValueDesc {
    std::string name;
    std::int32_t value = 0;
};

// An interface implemented by a class; isSource marks an event interface.
struct ImplementedDesc {
    std::string name;
    Guid iid;
    bool isDefault = false;
    bool isSource = false;
};

struct TypeDesc {
    TypeKind kind = TypeKind::kInterface;
    std::string name;
    Guid guid;
    std::vector<MemberDesc> members;        // interfaces
    std::vector<EnumValueDesc> values;      // enumerations
    std::vector<ImplementedDesc> interfaces;  // classes
};

struct LibraryDesc {
    std::string name;
    Guid guid;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::vector<TypeDesc> types;
};

class TypeLibrary;

// The description of one type; Describe() stays valid while this is held.
class TypeInfo : public Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("E7608EAB-4966-42BA-B81E-9C61012B82F3");
    virtual const TypeDesc& Describe() = 0;
    virtual Status GetLibrary(TypeLibrary** out) = 0;

protected:
    ~TypeInfo() = default;
};

class TypeLibrary : public Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("67731AA8-02C7-4017-910E-A9F4F3152022");
    virtual const LibraryDesc& Describe() = 0;
    // kElementNotFound when the library has no such type.
    virtual Status GetTypeInfoOfGuid(const Guid& guid, TypeInfo** out) = 0;
    virtual Status GetTypeInfoOfName(std::string_view name, TypeInfo** out) = 0;

protected:
    ~TypeLibrary() = default;
};

// Loads the type library of a module file (its resource 1 of type "TYPELIB")
// or of a type library text file.
Status LoadTypeLibrary(const char* path, TypeLibrary** out) noexcept;

// ---- Dispatch ---------------------------------------------------------------

// Arguments of a dynamic invocation, in declaration order. The last
// namedCount of them are named: names[i] is the parameter position (or
// kDispidPropertyPut) of values[count - namedCount + i]. A property put takes
// the new value as its last argument.
struct CallArgs {
    const Variant* values = nullptr;
    std::uint32_t count = 0;
    const DispatchId* names = nullptr;
    std::uint32_t namedCount = 0;
};

// Filled by Invoke when it returns kException: code is the member's failure.
struct ExceptionInfo {
    Status code = kOk;
    std::u16string source;
    std::u16string description;
    std::u16string helpFile;
    std::uint32_t helpContext = 0;
};

// Late-bound access to an object. GetIdsOfNames compares names without case;
// names[0] is a member, further names its parameters (ids are positions);
// unknown names give kUnknownName with kDispidUnknown in their slot.
// Invoke returns the dispatch errors, kException (exception filled) when the
// member failed with error information, or the member's own status.
// argError receives the position of an argument that failed to convert.
class Dispatch : public Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("37D61E91-7ECC-4FD7-9D28-14EE37B876FF");
    virtual Status GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual Status GetTypeInfo(std::uint32_t index, TypeInfo** out) = 0;
    virtual Status GetIdsOfNames(const char16_t* const* names, std::uint32_t count, DispatchId* ids) = 0;
    virtual Status Invoke(DispatchId id, std::uint32_t locale, std::uint16_t kind, const CallArgs& args,
                          Variant* result, ExceptionInfo* exception, std::uint32_t* argError) = 0;

protected:
    ~Dispatch() = default;
};

// ---- Enumerators ------------------------------------------------------------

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

// ---- Events -----------------------------------------------------------------

// Names the class of an object, so a host finds its default source interface.
class ClassInfoProvider : public Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("23FF1CE5-AC91-43FA-B260-EE848958CA42");
    virtual Status GetClassInfo(TypeInfo** out) = 0;

protected:
    ~ClassInfoProvider() = default;
};

struct Connection {
    Unknown* sink = nullptr;  // a reference, released by the receiver
    std::uint32_t cookie = 0;
};

class ConnectionEnumerator : public Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("27BDB79A-102B-4578-B4A6-128941BCD5FF");
    virtual Status Next(std::uint32_t count, Connection* out, std::uint32_t* fetched) = 0;
    virtual Status Skip(std::uint32_t count) = 0;
    virtual Status Reset() = 0;
    virtual Status Clone(ConnectionEnumerator** out) = 0;

protected:
    ~ConnectionEnumerator() = default;
};

class ConnectionPointContainer;

// One outgoing interface of a source. Advise queries the sink for that
// interface (kCannotConnect without it) and hands back a cookie; Unadvise
// with an unknown cookie gives kNoConnection. Sinks are called in advise order.
class ConnectionPoint : public Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("A035202E-E208-44D6-900C-50B691A05497");
    virtual Status GetInterface(Guid* iid) = 0;
    virtual Status GetContainer(ConnectionPointContainer** out) = 0;
    virtual Status Advise(Unknown* sink, std::uint32_t* cookie) = 0;
    virtual Status Unadvise(std::uint32_t cookie) = 0;
    virtual Status EnumConnections(ConnectionEnumerator** out) = 0;

protected:
    ~ConnectionPoint() = default;
};

class ConnectionPointContainer : public Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("CC56DC2A-CE6F-45F2-B67F-6A6B2DA02F66");
    // kNoInterface when the object is no source of iid.
    virtual Status FindConnectionPoint(const Guid& iid, ConnectionPoint** out) = 0;

protected:
    ~ConnectionPointContainer() = default;
};

// ---- Error information ------------------------------------------------------

// The error information of a failed call. Getters hand out new Strings.
class ErrorInfo : public Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("8A1B3C00-DBF1-4EFF-A0E8-54D202301BC0");
    virtual Status GetGuid(Guid* iid) = 0;
    virtual Status GetSource(String* out) = 0;
    virtual Status GetDescription(String* out) = 0;
    virtual Status GetHelpFile(String* out) = 0;
    virtual Status GetHelpContext(std::uint32_t* out) = 0;

protected:
    ~ErrorInfo() = default;
};

// Answers kOk for interfaces whose failures carry error information, else kFalse.
class ErrorInfoSupport : public Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("DE438653-3717-4C87-A691-555AF6EB4E98");
    virtual Status SupportsErrorInfo(const Guid& iid) = 0;

protected:
    ~ErrorInfoSupport() = default;
};

struct ErrorFields {
    std::u16string description;
    Guid iid;
    std::u16string source;
    std::u16string helpFile;
    std::uint32_t helpContext = 0;
};

Status CreateErrorInfo(const ErrorFields& fields, ErrorInfo** out) noexcept;
// Replaces the calling thread's error information (nullptr clears it).
Status SetErrorInfo(ErrorInfo* info) noexcept;
// Takes the calling thread's error information: kFalse and nullptr when none.
Status GetErrorInfo(ErrorInfo** out) noexcept;

// ---- Threads ----------------------------------------------------------------

enum class Concurrency { kSingleThreaded, kMultiThreaded };

// kOk on the thread's first call, kFalse on a repeated call in the same mode,
// kChangedMode (not counted) in the other mode. Each kOk/kFalse pairs with
// one UninitializeThread.
Status InitializeThread(Concurrency mode) noexcept;
void UninitializeThread() noexcept;

// ---- Classes and activation -------------------------------------------------

// A class object: makes instances (outer set: aggregated, then iid must be
// Unknown's, else kNoAggregation) and locks the module in memory.
class ClassFactory : public Unknown {
public:
    static constexpr Guid kIid = GuidLiteral("DBFD005A-6817-4EB3-BB99-227A3E0751DB");
    virtual Status CreateInstance(Unknown* outer, const Guid& iid, void** out) = 0;
    virtual Status LockServer(bool lock) = 0;

protected:
    ~ClassFactory() = default;
};

// What an in-process module exports, by these names, with C linkage.
using GetClassObjectFunction = Status (*)(const Guid* clsid, const Guid* iid, void** out);
using CanUnloadNowFunction = Status (*)();
using RegisterServerFunction = Status (*)();

// The class of a ProgID (following "CurVer" when it has no "CLSID" of its
// own); kClassNotRegistered when unknown.
Status ClassIdFromProgId(std::string_view progId, Guid* clsid) noexcept;
Status ProgIdFromClassId(const Guid& clsid, std::string* progId) noexcept;
// Loads the module registered under the class's "InprocServer32" and asks it
// for the class object. kClassNotRegistered when the registry has no module.
Status GetClassObject(const Guid& clsid, const Guid& iid, void** out) noexcept;
Status CreateInstance(const Guid& clsid, Unknown* outer, const Guid& iid, void** out) noexcept;
Status CreateInstance(std::string_view progId, Unknown* outer, const Guid& iid, void** out) noexcept;
template <class T>
Status CreateObject(std::string_view progId, T** out) {
    return CreateInstance(progId, nullptr, T::kIid, reinterpret_cast<void**>(out));
}
// Unloads every loaded module whose DllCanUnloadNow answers kOk. Call it
// where no other thread is still inside a module's object (a last Release
// returning), e.g. when the host is idle.
void FreeUnusedModules() noexcept;

// ---- Host helpers -----------------------------------------------------------

// Late-bound calls by name with plain arguments. On a failure that carries
// error information they return the member's failure status and leave the
// information for TakeErrorDescription.
Status CallByName(Dispatch* object, std::u16string_view name, std::initializer_list<OwnedVariant> args = {},
                  OwnedVariant* result = nullptr);
Status GetProperty(Dispatch* object, std::u16string_view name, OwnedVariant* result);
Status PutProperty(Dispatch* object, std::u16string_view name, const OwnedVariant& value);

// Takes the calling thread's error information and gives its description
// (empty when there is none).
std::u16string TakeErrorDescription();

// A sink for the event interface eventIid that passes every event to handler
// with its dispatch id and arguments (in declaration order).
using EventHandler = std::function<void(DispatchId id, std::span<const Variant> args)>;
Status CreateEventSink(const Guid& eventIid, EventHandler handler, Dispatch** out) noexcept;
// The class's default source interface, through its ClassInfoProvider.
Status DefaultSourceInterface(Unknown* object, Guid* iid) noexcept;
// Advise / unadvise sink on the source's connection point for eventIid.
Status ConnectEvents(Unknown* source, const Guid& eventIid, Unknown* sink, std::uint32_t* cookie) noexcept;
Status DisconnectEvents(Unknown* source, const Guid& eventIid, std::uint32_t cookie) noexcept;

}  // namespace eml::runtime
