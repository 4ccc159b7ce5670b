#include "codecs/charset_conversion.h"

#include <iconv.h>
#include <cerrno>
#include <cstring>
#include <new>

#include "text/mail_string.h"

namespace eml {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);  // what iconv_open fails with

// The name handed to iconv: trimmed, RFC 2231's "*language" removed; empty
// when the name is not one iconv may be given.
std::string ConverterName(std::string_view charset) {
    std::string_view name = TrimSpaces(charset);
    const std::size_t star = name.find('*');
    if (star != std::string_view::npos) name = TrimSpaces(name.substr(0, star));
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == ',') return {};
    }
    return std::string(name);
}

bool IsUtf8Name(std::string_view name) noexcept {
    return EqualsNoCase(name, "UTF-8") || EqualsNoCase(name, "utf8");
}

bool IsAsciiName(std::string_view name) noexcept {
    return EqualsNoCase(name, "us-ascii") || EqualsNoCase(name, "ascii");
}

bool IsAscii(std::string_view bytes) noexcept {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// One converter for one conversion. None is kept between calls: a
// thread-local one would keep the module loaded after a host unloads it
// (glibc's loaded tables are shared by every converter anyway).
class Converter {
  public:
    explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
    ~Converter() {
        if (cd_ != kNoConverter) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() const noexcept { return cd_; }

  private:
    iconv_t cd_;
};

// Runs the converter over the whole text; false at the first invalid or
// incomplete sequence.
bool RunConverter(iconv_t cd, std::string_view bytes, std::string& out) {
    out.resize(bytes.size() * 2 + 16);
    char* src = const_cast<char*>(bytes.data());
    std::size_t srcLeft = bytes.size();
    std::size_t used = 0;
    while (true) {
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        // With the input done, one more call writes what ends a shift state.
        const std::size_t r = srcLeft == 0 ? iconv(cd, nullptr, nullptr, &dst, &dstLeft)
                                           : iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r != static_cast<std::size_t>(-1)) {
            if (srcLeft == 0) break;
            continue;
        }
        if (errno != E2BIG) return false;  // EILSEQ, EINVAL: not valid in the charset
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return true;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (end - p <= more) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int k = 2; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += more + 1;
    }
    return true;
}

Utf8Conversion ConvertToUtf8(std::string_view bytes, std::string_view charset, std::string& out) {
    out.clear();
    const std::string name = ConverterName(charset);
    if (name.empty()) return Utf8Conversion::kUnknownCharset;
    if (bytes.empty()) return Utf8Conversion::kConverted;
    // UTF-8 and ASCII need no converter: checking is enough.
    if (IsUtf8Name(name) || IsAsciiName(name)) {
        const bool valid = IsUtf8Name(name) ? IsValidUtf8(bytes) : IsAscii(bytes);
        if (!valid) return Utf8Conversion::kInvalidBytes;
        out.assign(bytes);
        return Utf8Conversion::kConverted;
    }
    Converter converter(name);
    if (converter.get() == kNoConverter) {
        if (errno == ENOMEM) throw std::bad_alloc();
        return Utf8Conversion::kUnknownCharset;
    }
    if (!RunConverter(converter.get(), bytes, out)) {
        out.clear();
        return Utf8Conversion::kInvalidBytes;
    }
    return Utf8Conversion::kConverted;
}

}  // namespace eml
