// DecodeHeaderText on any NUL-terminated text: no crash, a result never
// longer than the text, the text back unchanged when it holds no "=?".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    eml::DecodedData out;
    if (eml::DecodeHeaderText(out, text.c_str()) != 1) std::abort();
    if (out.IsNone() || out.data()[out.length()] != '\0') std::abort();
    if (out.length() > text.size()) std::abort();
    if (text.find("=?") == std::string::npos && out.view() != text) std::abort();
    return 0;
}
