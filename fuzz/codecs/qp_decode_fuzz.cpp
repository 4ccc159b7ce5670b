// QpDecode in content and header mode on any text, against the rules
// written out slowly in the test reference; each run scanner, the count and
// the decoding into an exact buffer against QpDecode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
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
        for (eml::RunScanner scanner :
             {eml::RunScanner::kWord, eml::RunScanner::kSse2, eml::RunScanner::kAvx2}) {
            eml::DecodedData other;
            if (eml::QpDecodeWith(other, text.data(), static_cast<std::uint32_t>(size), headerMode,
                                  scanner) != 1 ||
                other.view() != out.view()) {
                std::abort();
            }
        }
        if (eml::QpDecodedLength(text, headerMode) != got.size()) std::abort();
        std::string into(got.size(), '#');
        if (eml::QpDecodeInto(into.data(), into.size(), text, headerMode) != 1 || into != got)
            std::abort();
    }
    return 0;
}
