// Automation strings: length-prefixed UTF-16 texts that the runtime allocates
// and their receiver frees.
#pragma once

#include <cstdint>
#include <string_view>

namespace eml::runtime {

// A length-prefixed UTF-16 string, NUL-terminated; nullptr is the empty string.
using String = char16_t*;

// A new copy of text (an empty text gives an empty, non-null string);
// nullptr when memory is exhausted.
String AllocString(std::u16string_view text) noexcept;
// A new string of length units, NUL-terminated, its units left for the
// caller to fill; nullptr when memory is exhausted.
String AllocStringOfLength(std::uint32_t length) noexcept;
// Cuts s, made by AllocStringOfLength and filled, to its first length units
// (no more than it holds) and terminates it there; the string, which may
// have moved. Fails never: when the block cannot shrink it stays as it was.
String ShrinkString(String s, std::uint32_t length) noexcept;
void FreeString(String s) noexcept;
// Length in UTF-16 units; 0 for nullptr.
std::uint32_t StringLength(const char16_t* s) noexcept;
std::u16string_view StringView(const char16_t* s) noexcept;

}  // namespace eml::runtime
