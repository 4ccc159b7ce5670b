// Automation strings: a 32-bit byte count, the UTF-16 units, a NUL unit.
// The String points at the first unit, so it reads as a plain wide text.
#include <cstdlib>
#include <cstring>

#include "zepo_runtime_guid.h"
#include "zepo_runtime_string.h"

namespace eml::runtime {

// Allocates, measures, shortens and frees counted UTF-16 strings, and prints a Guid as text.
// Callers hold a pointer to the first unit while the malloc block starts four bytes earlier, so
// the functions that touch the count or the block step back by that much. A string must therefore
// be released with FreeString, not with a plain free.
String AllocStringOfLength(std::uint32_t length) noexcept {
    // Keeps the byte count within 32 bits: 0x3FFFFFF0 units take 0x7FFFFFE0 bytes.
    if (length > 0x3FFFFFF0u) return nullptr;
    const std::size_t bytes = std::size_t{length} * sizeof(char16_t);
    auto* block =
        static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(char16_t)));
    if (block == nullptr) return nullptr;
    const std::uint32_t count = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &count, sizeof count);
    auto* units = reinterpret_cast<char16_t*>(block + sizeof(std::uint32_t));
    // Only the count and this NUL are written; the units before it are for the caller to fill.
    units[length] = u'\0';
    return units;
}

// Callers must go on with the returned pointer, since realloc may move the block. Going from 10
// units to 5 only rewrites the count and the NUL; going to 4 also cuts the block to 4 + 8 + 2
// bytes.
String ShrinkString(String s, std::uint32_t length) noexcept {
    if (s == nullptr) return s;
    const std::uint32_t old = StringLength(s);
    if (length >= old) return s;
    const std::uint32_t count = length * static_cast<std::uint32_t>(sizeof(char16_t));
    auto* block = reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t);
    std::memcpy(block, &count, sizeof count);
    s[length] = u'\0';
    // A block much larger than its text gives the rest back.
    if (length >= old / 2) return s;
    void* smaller = std::realloc(block, sizeof(std::uint32_t) + count + sizeof(char16_t));
    // The old block is still valid here and already holds the shorter text.
    if (smaller == nullptr) return s;
    return reinterpret_cast<char16_t*>(static_cast<unsigned char*>(smaller) +
                                       sizeof(std::uint32_t));
}

String AllocString(std::u16string_view text) noexcept {
    // Tested before the cast, which could otherwise wrap a huge size to a small one.
    if (text.size() > 0x3FFFFFF0u) return nullptr;
    String units = AllocStringOfLength(static_cast<std::uint32_t>(text.size()));
    if (units != nullptr && !text.empty())
        std::memcpy(units, text.data(), text.size() * sizeof(char16_t));
    return units;
}

void FreeString(String s) noexcept {
    if (s != nullptr) std::free(reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t));
}

std::uint32_t StringLength(const char16_t* s) noexcept {
    if (s == nullptr) return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(s) - sizeof(std::uint32_t),
                sizeof bytes);
    return bytes / sizeof(char16_t);
}

std::u16string_view StringView(const char16_t* s) noexcept {
    return s == nullptr ? std::u16string_view() : std::u16string_view(s, StringLength(s));
}

std::string FormatGuid(const Guid& g, bool braces) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // 32 digits, 4 dashes and 2 braces.
    out.reserve(38);
    if (braces) out += '{';
    auto put = [&](std::uint32_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i) out += kHex[(value >> (i * 4)) & 0xF];
    };
    put(g.data1, 8);
    out += '-';
    put(g.data2, 4);
    out += '-';
    put(g.data3, 4);
    out += '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) out += '-';
        put(g.data4[i], 2);
    }
    if (braces) out += '}';
    return out;
}

}  // namespace eml::runtime
