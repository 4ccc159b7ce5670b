// Type information: the descriptions of a library's enumerations, interfaces
// and classes, with the dispatch ids and invoke kinds of their members, and
// the interfaces that hand the descriptions out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_unknown.h"
#include "zepo_runtime_variant.h"

namespace eml::runtime {

using DispatchId = std::int32_t;
inline constexpr DispatchId kDispidValue = 0;         // the default member
inline constexpr DispatchId kDispidUnknown = -1;      // a name that was not found
inline constexpr DispatchId kDispidPropertyPut = -3;  // names the value of a property put
inline constexpr DispatchId kDispidNewEnum = -4;      // the enumeration member

// Invoke kinds; a member's kind is one of them.
enum InvokeKind : std::uint16_t {
    kInvokeMethod = 1,
    kInvokePropertyGet = 2,
    kInvokePropertyPut = 4
};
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
    std::vector<MemberDesc> members;          // interfaces
    std::vector<EnumValueDesc> values;        // enumerations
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

}  // namespace eml::runtime
