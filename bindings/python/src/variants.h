// Conversions between Python values and automation variants: None, bool,
// int, str, bytes-like objects and wrapped objects go in; strings, numbers,
// booleans, objects, enumerators and byte arrays come out.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "zepo_runtime.h"

namespace zepo {

namespace py = pybind11;

// A Python str as UTF-16, and back (lone surrogates pass through).
std::u16string ToUtf16(py::handle text);
py::str FromUtf16(std::u16string_view text);

// Fills `out` (empty on entry) from a Python value; raises TypeError or
// OverflowError naming `what` when the value has no automation form.
void ToVariant(py::handle value, eml::runtime::OwnedVariant* out, const std::string& what);

// The Python value of a variant; by-reference forms are read through.
py::object FromVariant(const eml::runtime::Variant& value);

}  // namespace zepo
