// Conversion between automation strings and 8-bit text in the system's
// default code page. The code page is the character set of the LC_CTYPE
// locale that the environment names (LC_ALL, then LC_CTYPE, then LANG),
// found without setlocale so that the host's own locale is left alone; the
// C and POSIX locales count as UTF-8. Characters that the code page cannot
// hold, and bytes that do not decode, become "?".
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "runtime/code_page.h"
#include "zepo_runtime_code_page.h"

namespace eml::runtime {

namespace {

constexpr const char* kWide = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

std::string LocaleName() {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

std::string CharsetOfLocale(const std::string& name) {
    if (name == "C" || name == "POSIX") return "UTF-8";
    locale_t loc = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        std::string charset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
        if (!charset.empty()) return charset;
    }
    // Not installed: the codeset the name carries ("de_DE.ISO-8859-1@euro").
    std::size_t dot = name.find('.');
    if (dot == std::string::npos) return "UTF-8";
    std::size_t at = name.find('@', dot);
    std::string charset =
        name.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
    return charset.empty() ? "UTF-8" : charset;
}

// One converter between the wide form and a code page, in one direction.
// iconv stops at an unconvertible character; we write "?" and step over it.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (Valid()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // unit: size of one input unit to skip on a fault; question: the "?" in
    // the output encoding. strict: a fault fails the run (kFailure) instead.
    Status Run(const char* in, std::size_t inBytes, std::size_t unit, std::string_view question,
               std::string* out, bool strict = false) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out->clear();
        out->resize(inBytes * 2 + 16);
        char* src = const_cast<char*>(in);
        std::size_t srcLeft = inBytes;
        std::size_t used = 0;
        while (true) {
            char* dst = out->data() + used;
            std::size_t dstLeft = out->size() - used;
            std::size_t r = srcLeft == 0 ? iconv(cd_, nullptr, nullptr, &dst, &dstLeft)
                                         : iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            used = out->size() - dstLeft;
            if (r != static_cast<std::size_t>(-1)) {
                if (srcLeft == 0) break;
                continue;
            }
            if (errno == E2BIG) {
                out->resize(out->size() * 2);
                continue;
            }
            if (errno != EILSEQ && errno != EINVAL) return kFailure;
            if (strict) {
                out->clear();
                return kFailure;
            }
            // Unconvertible or incomplete input: one "?" for one unit.
            if (out->size() - used < question.size()) out->resize(out->size() * 2);
            std::memcpy(out->data() + used, question.data(), question.size());
            used += question.size();
            std::size_t skip = srcLeft < unit ? srcLeft : unit;
            // A surrogate pair that the code page cannot hold is one character.
            if (unit == 2 && srcLeft >= 4) {
                char16_t u;
                std::memcpy(&u, src, 2);
                char16_t v;
                std::memcpy(&v, src + 2, 2);
                if (u >= 0xD800 && u < 0xDC00 && v >= 0xDC00 && v < 0xE000) skip = 4;
            }
            src += skip;
            srcLeft -= skip;
        }
        out->resize(used);
        return kOk;
    }

  private:
    iconv_t cd_;
};

// Opening a converter loads tables; each thread keeps its last two.
class ConverterCache {
  public:
    Converter* Get(const char* to, const char* from) {
        for (Entry& e : entries_) {
            if (e.converter && e.to == to && e.from == from) return e.converter.get();
        }
        Entry& slot = entries_[next_];
        next_ = (next_ + 1) % 2;
        slot.converter.reset();
        auto made = std::make_unique<Converter>(to, from);
        if (!made->Valid()) return nullptr;
        slot.to = to;
        slot.from = from;
        slot.converter = std::move(made);
        return slot.converter.get();
    }

  private:
    struct Entry {
        std::string to, from;
        std::unique_ptr<Converter> converter;
    };
    Entry entries_[2];
    int next_ = 0;
};
thread_local ConverterCache t_converters;

std::mutex g_mutex;
std::string g_localeName;  // the environment value the cache was made for
std::string g_charset;

}  // namespace

std::string DefaultCodePage() {
    std::string name = LocaleName();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_charset.empty() || name != g_localeName) {
        g_charset = CharsetOfLocale(name);
        g_localeName = name;
    }
    return g_charset;
}

Status WideToCharset(std::u16string_view text, const std::string& charset,
                     std::string* out) noexcept {
    if (out == nullptr) return kNullPointer;
    try {
        out->clear();
        if (text.empty()) return kOk;
        Converter* c = t_converters.Get(charset.c_str(), kWide);
        if (c == nullptr) return kInvalidArgument;
        return c->Run(reinterpret_cast<const char*>(text.data()), text.size() * 2, 2, "?", out);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status CharsetToWide(std::string_view text, const std::string& charset,
                     std::u16string* out) noexcept {
    if (out == nullptr) return kNullPointer;
    try {
        out->clear();
        if (text.empty()) return kOk;
        Converter* c = t_converters.Get(kWide, charset.c_str());
        if (c == nullptr) return kInvalidArgument;
        static constexpr char16_t kQuestion = u'?';
        std::string bytes;
        Status s = c->Run(text.data(), text.size(), 1,
                          std::string_view(reinterpret_cast<const char*>(&kQuestion), 2), &bytes);
        if (Failed(s)) return s;
        out->assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status CharsetToWideStrict(std::string_view text, const std::string& charset,
                           std::u16string* out) noexcept {
    if (out == nullptr) return kNullPointer;
    try {
        out->clear();
        if (text.empty()) return kOk;
        Converter* c = t_converters.Get(kWide, charset.c_str());
        if (c == nullptr) return kInvalidArgument;
        std::string bytes;
        Status s = c->Run(text.data(), text.size(), 1, {}, &bytes, true);
        if (Failed(s)) return s;
        out->assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

namespace {

using ToWide = Status (*)(std::string_view, const std::string&, std::u16string*) noexcept;

// text in charset (null: the default code page) turned by toWide into a new
// string at out; null for empty text.
Status DecodeToString(std::string_view text, const char* charset, ToWide toWide,
                      String* out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    if (text.empty()) return kOk;
    try {
        std::u16string wide;
        Status s =
            toWide(text, charset != nullptr ? std::string(charset) : DefaultCodePage(), &wide);
        if (Failed(s)) return s;
        *out = AllocString(wide);
        return *out != nullptr ? kOk : kOutOfMemory;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace

Status FromCodePageStrict(std::string_view text, String* out) noexcept {
    return DecodeToString(text, nullptr, CharsetToWideStrict, out);
}

Status FromUtf8(std::string_view text, String* out) noexcept {
    return DecodeToString(text, "UTF-8", CharsetToWideStrict, out);
}

Status ToCodePage(std::u16string_view text, std::string* out) noexcept {
    try {
        return WideToCharset(text, DefaultCodePage(), out);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status FromCodePage(std::string_view text, String* out) noexcept {
    return DecodeToString(text, nullptr, CharsetToWide, out);
}

}  // namespace eml::runtime
