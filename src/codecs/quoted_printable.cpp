#include "codecs/quoted_printable.h"

namespace eml {

int QpEncode(EncodedText& out, const void*, std::uint32_t, bool, bool) {
    out.Release();
    return 1;
}
int QpDecode(DecodedData& out, const char*, std::uint32_t, bool) {
    out.Release();
    return 1;
}
int HexDigitValue(char) noexcept { return -1; }
int QpEncode(EncodedText& out, std::string_view data, bool textMode, bool headerMode) {
    return QpEncode(out, data.data(), static_cast<std::uint32_t>(data.size()), textMode, headerMode);
}
int QpDecode(DecodedData& out, std::string_view text, bool headerMode) {
    return QpDecode(out, text.data(), static_cast<std::uint32_t>(text.size()), headerMode);
}

}  // namespace eml
