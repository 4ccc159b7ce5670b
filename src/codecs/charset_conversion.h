// Strict conversion of text in a named charset to UTF-8 (iconv): nothing is
// replaced or dropped, so a conversion either gives the whole text or says
// it cannot. Names are those a message declares ("ISO-8859-1", "koi8-r",
// RFC 2231's "charset*language" form); a name holding "/" or a control is
// refused, so a message cannot pass options to the converter.
#pragma once

#include <string>
#include <string_view>

namespace eml {

// Results of ConvertToUtf8.
enum class Utf8Conversion {
    kConverted,       // out holds the whole text in UTF-8
    kUnknownCharset,  // the converter does not know the name (out empty)
    kInvalidBytes,    // a byte sequence is not valid in the charset (out empty)
};

// Converts bytes from charset to UTF-8, replacing out. An empty text
// converts to an empty text whatever the name. Memory exhaustion throws
// std::bad_alloc.
Utf8Conversion ConvertToUtf8(std::string_view bytes, std::string_view charset, std::string& out);

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsValidUtf8(std::string_view bytes) noexcept;

}  // namespace eml
