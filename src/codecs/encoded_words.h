// Encoded words in header text (RFC 2047): "=?" charset "?" B-or-Q "?" text
// "?=". DecodeHeaderText delivers the carried bytes unconverted, whatever
// charset the word names; DecodeHeaderTextToUtf8 converts each word from it.
// Return values as in codecs/base64.h: 1 success, 0 memory exhausted
// (holder empty).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "codecs/base64.h"

namespace eml {

enum class WordEncoding { kB, kQ };

// Encodes the whole text as encoded words of at most 75 characters joined by
// CR LF and one space. firstLineRoom is how many of 75 characters the first
// word may take on its line. A charset that is empty or not a plain token is
// replaced by "ISO-8859-1". With UTF-8 ("UTF-8" or "utf8", any case) no
// word ends inside a character (RFC 2047 section 5). A null text leaves the
// holder none; an empty text gives an empty text.
int EncodeHeaderText(EncodedText& out, const char* text, const char* charset, WordEncoding mode,
                     int firstLineRoom);

// Replaces the encoded words of an unfolded header text by their bytes;
// white space between two decoded words is dropped, anything malformed stays
// as written. A null text leaves the holder none and succeeds.
int DecodeHeaderText(DecodedData& out, const char* text);

// Results of DecodeEncodedWord.
inline constexpr int kWordDecoded = 0;
inline constexpr int kNotAnEncodedWord = 2;

// Decodes the word of `text` that starts with "=?" at `start` and whose
// closing "?=" has its "=" at `end`, appending its bytes (up to the first NUL
// among them) to `result`. Memory exhaustion throws std::bad_alloc.
int DecodeEncodedWord(std::string_view text, std::size_t start, std::size_t end,
                      std::string& result);

// DecodeHeaderText in UTF-8: each encoded word is converted from the
// charset it names (adjacent words of one charset together, so a character
// split between them survives), the text around the words must be UTF-8
// already (ASCII always is). false, out empty, when a charset is unknown to
// the converter or bytes are not valid in theirs (codecs/charset_conversion.h);
// a word's text ends at its first NUL (its first U+0000 in UTF-16 and
// UTF-32), as in DecodeHeaderText. Memory exhaustion throws std::bad_alloc.
bool DecodeHeaderTextToUtf8(std::string_view text, std::string& out);

}  // namespace eml
