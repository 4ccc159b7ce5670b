#include "codecs/encoded_words.h"

namespace eml {

int EncodeHeaderText(EncodedText& out, const char*, const char*, WordEncoding, int) {
    out.Release();
    return 1;
}
int DecodeHeaderText(DecodedData& out, const char*) {
    out.Release();
    return 1;
}
int DecodeEncodedWord(std::string_view, std::size_t, std::size_t, std::string&) noexcept {
    return kNotAnEncodedWord;
}

}  // namespace eml
