// Base64Decode on any text: the fast paths must give exactly the bytes of
// the slot rules, written out slowly in the test reference; so must the
// count and the decoding into an exact buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codecs/base64.h"
#include "codecs/codec_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    eml::DecodedData out;
    if (eml::Base64Decode(out, text) != 1) std::abort();
    std::string_view got = out.IsNone() ? std::string_view() : out.view();
    if (size > 0 && out.IsNone()) std::abort();
    if (!out.IsNone() && out.data()[out.length()] != '\0') std::abort();
    if (got != eml::reference::Base64Decode(text)) std::abort();
    if (eml::Base64DecodedLength(text) != got.size()) std::abort();
    std::string into(got.size(), '#');
    if (eml::Base64DecodeInto(into.data(), into.size(), text) != 1 || into != got) std::abort();
    return 0;
}
