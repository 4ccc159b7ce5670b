// Quoted-printable (RFC 2045 section 6.7) for message content, and the "Q"
// form of encoded words (RFC 2047 section 4.2) in header mode. The holders
// and return values are those of codecs/base64.h: 1 success, 0 memory
// exhausted (holder empty).
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/base64.h"
#include "codecs/literal_runs.h"

namespace eml {

// textMode: an input CR LF pair is a line break, written as CR LF; off
// (binary), CR and LF are escaped like other bytes. headerMode: "Q" encoding,
// with its own literal set and no line length limit. In content mode no line
// exceeds 76 characters. A null data pointer leaves the holder none.
int QpEncode(EncodedText& out, const void* data, std::uint32_t length, bool textMode,
             bool headerMode);

// Decodes; malformed escapes are kept or shortened, bytes that cannot stand
// in quoted-printable text are dropped. headerMode makes "_" a space. A null
// text or length 0 leaves the holder none.
int QpDecode(DecodedData& out, const char* text, std::uint32_t length, bool headerMode);
// QpDecode with a chosen run scanner, so that each one can be checked
// against the others; the result never depends on it.
int QpDecodeWith(DecodedData& out, const char* text, std::uint32_t length, bool headerMode,
                 RunScanner scanner);

// The exact count of bytes QpDecode gives for text, counted without keeping
// them.
std::uint64_t QpDecodedLength(std::string_view text, bool headerMode) noexcept;
// QpDecode's bytes written to out, which has room for exactly count =
// QpDecodedLength(text, headerMode) bytes: straight in, but for the end,
// which goes through a small scratch on the stack. 1; 0 when memory runs
// out for a piece that could not be cut small (a long run of "=" and CR).
int QpDecodeInto(char* out, std::size_t count, std::string_view text, bool headerMode) noexcept;

// 0-9 for "0"-"9", 10-15 for "A"-"F" and "a"-"f", -1 otherwise.
int HexDigitValue(char c) noexcept;

// View forms. A view longer than the 32-bit length range is refused (0).
int QpEncode(EncodedText& out, std::string_view data, bool textMode, bool headerMode);
int QpDecode(DecodedData& out, std::string_view text, bool headerMode);

}  // namespace eml
