// QpDecode in content and header mode on any text, against the rules
// written out slowly in the test reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codecs/codec_reference.h"
#include "codecs/quoted_printable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool headerMode : {false, true}) {
        eml::DecodedData out;
        if (eml::QpDecode(out, text, headerMode) != 1) std::abort();
        if (size > 0 && out.IsNone()) std::abort();
        if (out.length() > size) std::abort();
        if (!out.IsNone() && out.data()[out.length()] != '\0') std::abort();
        std::string_view got = out.IsNone() ? std::string_view() : out.view();
        if (got != eml::reference::QpDecode(text, headerMode)) std::abort();
    }
    return 0;
}
