// DecodeHeaderTextToUtf8 on any text: no crash; a text it converts is valid
// UTF-8 up to its first NUL; a text of ASCII words in ASCII charsets gives
// the bytes the byte decoder gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/charset_conversion.h"
#include "codecs/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    std::string utf8;
    const bool converted = eml::DecodeHeaderTextToUtf8(text, utf8);
    if (!converted && !utf8.empty()) std::abort();
    if (converted && !eml::IsValidUtf8(utf8)) std::abort();
    eml::DecodedData bytes;
    if (eml::DecodeHeaderText(bytes, text.c_str()) != 1) std::abort();
    // Nothing but ASCII in and out, and only the us-ascii charset named:
    // both decoders agree.
    bool ascii = bytes.view().find_first_of('\0') == std::string::npos;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    for (char c : bytes.view()) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::size_t at = 0;
    while (ascii && (at = text.find("=?", at)) != std::string::npos) {
        at += 2;
        ascii = text.compare(at, 9, "us-ascii?") == 0;
    }
    if (ascii && (!converted || utf8 != bytes.view())) std::abort();
    return 0;
}
