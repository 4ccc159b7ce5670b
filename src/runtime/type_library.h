// Type libraries: the description of a module's interfaces, enumerations and
// classes, carried by the module as text (resource 1 of type "TYPELIB") and
// parsed into a LibraryDesc. The text form, one item per line, '#' comments:
//
//   library ZPTestLib {GUID} 2.0
//   enum COLOR
//     COLOR_RED = 1
//   end
//   interface ICounter {GUID} dual          (or: dispinterface _ICounterEvents {GUID})
//     method 1 Add(int32 nValue, out retval int32 pTotal)
//     propget 2 Name(out retval string pVal)
//     propput 2 Name(string newVal)
//     hidden propget -4 _NewEnum(out retval unknown ppEnum)
//   end
//   class Counter {GUID}
//     default interface ICounter
//     default source _ICounterEvents
//   end
//
// Parameter attributes (before the type): in, out, retval, optional. Types:
// int16, int32, uint8, bool, string, variant, dispatch, unknown, error, or the
// name of an enumeration (passed as int32) or interface (passed as dispatch).
#pragma once

#include <string>
#include <string_view>

#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_type_info.h"

namespace eml::runtime {

// Parses text; on failure *error (when given) names the line and the fault.
Status ParseTypeLibrary(std::string_view text, TypeLibrary** out,
                        std::string* error = nullptr) noexcept;

// The TypeInfo of the interface or class `guid` in library, ready for hosts.
Status TypeInfoOf(TypeLibrary* library, const Guid& guid, TypeInfo** out) noexcept;

// Names compare without regard to ASCII case, in UTF-16 and in 8-bit text.
bool SameName(std::u16string_view a, std::string_view b) noexcept;
bool SameName(std::string_view a, std::string_view b) noexcept;

}  // namespace eml::runtime
