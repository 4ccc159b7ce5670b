#include "automation/object_text.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zepo_runtime_code_page.h"

namespace eml::automation {

namespace {

std::size_t WidenAsciiTail(const unsigned char* in, std::size_t i, std::size_t size,
                           char16_t* out) noexcept {
    for (; i < size; ++i) {
        const unsigned char b = in[i];
        if (b >= 0x80) return i;
        out[i] = b;
    }
    return size;
}

// The widening functions below take out with room for size units: a block
// holding a byte that is not ASCII is widened whole all the same (the units
// from that byte on are the caller's to overwrite), so that the count comes
// from the block's mask in one step instead of a byte-by-byte rescan.
using Widen = std::size_t (*)(const unsigned char* in, std::size_t size, char16_t* out) noexcept;

#if defined(__x86_64__)
// 64 bytes a step with AVX2, where the processor has it.
__attribute__((target("avx2"))) std::size_t WidenAsciiAvx2(const unsigned char* in,
                                                           std::size_t size,
                                                           char16_t* out) noexcept {
    std::size_t i = 0;
    // Two vectors a step keep more loads in flight: the texts come from
    // memory, not from the cache.
    for (; i + 64 <= size; i += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(in + i + 2048), _MM_HINT_T0);  // never faults
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
        auto* to = reinterpret_cast<__m256i*>(out + i);
        _mm256_storeu_si256(to, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(a)));
        _mm256_storeu_si256(to + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1)));
        _mm256_storeu_si256(to + 2, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));
        _mm256_storeu_si256(to + 3, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));
        const std::uint64_t high =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
            (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b))} << 32);
        if (high != 0) return i + static_cast<std::size_t>(__builtin_ctzll(high));
    }
    return WidenAsciiTail(in, i, size, out);
}

bool HaveAvx2() noexcept {
    static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return have;
}
#endif

std::size_t WidenAsciiPlain(const unsigned char* in, std::size_t size, char16_t* out) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 32 <= size; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        auto* to = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(to, _mm_unpacklo_epi8(a, zero));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(a, zero));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi8(b, zero));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi8(b, zero));
        const std::uint32_t high = static_cast<std::uint32_t>(_mm_movemask_epi8(a)) |
                                   (static_cast<std::uint32_t>(_mm_movemask_epi8(b)) << 16);
        if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(high));
    }
#endif
    return WidenAsciiTail(in, i, size, out);
}

// The widening of ASCII bytes for this processor: it widens the ASCII bytes
// at the start of in into out, stopping at the first byte that is not
// ASCII, and returns how many it widened. Every locale character set of the
// platform holds ASCII as itself (none is stateful).
Widen AsciiWidener() noexcept {
#if defined(__x86_64__)
    if (HaveAvx2()) return WidenAsciiAvx2;
#endif
    return WidenAsciiPlain;
}

bool IsUtf8(const std::string& charset) noexcept {
    if (charset.size() != 5 && charset.size() != 4) return false;
    std::string lower;
    for (char c : charset) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower == "utf-8" || lower == "utf8";
}

bool Continuation(unsigned char b) noexcept {
    return (b & 0xC0) == 0x80;
}

struct Decoded {
    std::size_t bytes, units;
};

// Decodes the one sequence at in[i] into out[o]: one unit for ASCII or a
// character of the BMP, two for one past it, "?" for a byte that does not
// begin a valid sequence (invalid is then set).
inline Decoded DecodeOne(const unsigned char* in, std::size_t i, std::size_t size, char16_t* out,
                         std::size_t o, bool& invalid) noexcept {
    const unsigned char b = in[i];
    const std::size_t left = size - i;
    std::uint32_t code = 0;
    std::size_t length = 0;
    if (b < 0x80) {
        code = b;
        length = 1;
    } else if (b >= 0xC2 && b <= 0xDF && left >= 2 && Continuation(in[i + 1])) {
        code = ((b & 0x1Fu) << 6) | (in[i + 1] & 0x3Fu);
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF && left >= 3 && Continuation(in[i + 1]) &&
               Continuation(in[i + 2])) {
        code = ((b & 0x0Fu) << 12) | ((in[i + 1] & 0x3Fu) << 6) | (in[i + 2] & 0x3Fu);
        if (code >= 0x800 && (code < 0xD800 || code > 0xDFFF)) length = 3;
    } else if (b >= 0xF0 && b <= 0xF4 && left >= 4 && Continuation(in[i + 1]) &&
               Continuation(in[i + 2]) && Continuation(in[i + 3])) {
        code = ((b & 0x07u) << 18) | ((in[i + 1] & 0x3Fu) << 12) | ((in[i + 2] & 0x3Fu) << 6) |
               (in[i + 3] & 0x3Fu);
        if (code >= 0x10000 && code <= 0x10FFFF) length = 4;
    }
    if (length == 0) {
        out[o] = u'?';
        invalid = true;
        return {1, 1};
    }
    if (code >= 0x10000) {
        out[o] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        out[o + 1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        return {length, 2};
    }
    out[o] = static_cast<char16_t>(code);
    return {length, 1};
}

std::size_t DecodeUtf8Plain(const unsigned char* in, std::size_t size, char16_t* out,
                            bool& invalid) noexcept {
    std::size_t i = 0, o = 0;
    while (i < size) {
        if (in[i] < 0x80) {
            const std::size_t ascii = WidenAsciiPlain(in + i, size - i, out + o);
            i += ascii;
            o += ascii;
            if (i == size) break;
        }
        const Decoded d = DecodeOne(in, i, size, out, o, invalid);
        i += d.bytes;
        o += d.units;
    }
    return o;
}

#if defined(__x86_64__)
// The same 64 bytes a step with AVX2. A block is widened whole; its 8-bit
// bytes are then decoded where they stand. A byte that becomes "?" keeps
// every later unit of the block in place, so a text with stray 8-bit bytes
// (Latin-1 under a UTF-8 locale) is mended unit by unit; a valid sequence
// shifts the rest, which is widened again from after it.
__attribute__((target("avx2"))) std::size_t DecodeUtf8Avx2(const unsigned char* in,
                                                           std::size_t size, char16_t* out,
                                                           bool& invalid) noexcept {
    std::size_t i = 0, o = 0;
    while (i + 64 <= size) {
        _mm_prefetch(reinterpret_cast<const char*>(in + i + 2048), _MM_HINT_T0);  // never faults
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
        auto* to = reinterpret_cast<__m256i*>(out + o);
        _mm256_storeu_si256(to, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(a)));
        _mm256_storeu_si256(to + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1)));
        _mm256_storeu_si256(to + 2, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));
        _mm256_storeu_si256(to + 3, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));
        std::uint64_t high =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
            (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b))} << 32);
        bool shifted = false;
        while (high != 0) {
            const auto at = static_cast<std::size_t>(__builtin_ctzll(high));
            const Decoded d = DecodeOne(in, i + at, size, out, o + at, invalid);
            if (d.bytes != 1) {
                i += at + d.bytes;
                o += at + d.units;
                shifted = true;
                break;
            }
            high &= high - 1;
        }
        if (!shifted) {
            i += 64;
            o += 64;
        }
    }
    return o + DecodeUtf8Plain(in + i, size - i, out + o, invalid);
}
#endif

// Decodes UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF) into out, which holds size units; each byte that does not begin
// a valid sequence becomes "?", as the code-page converter makes it.
// Returns the units written; invalid is set when a byte became "?". Units
// never outnumber bytes, so out may be the text's own host string.
std::size_t DecodeUtf8(const unsigned char* in, std::size_t size, char16_t* out,
                       bool& invalid) noexcept {
    invalid = false;
#if defined(__x86_64__)
    if (HaveAvx2()) return DecodeUtf8Avx2(in, size, out, invalid);
#endif
    return DecodeUtf8Plain(in, size, out, invalid);
}

}  // namespace

namespace {

// The conversion of both: strict fails with kFailure where a byte does not
// decode, instead of writing "?". The host string is allocated once at the
// text's length, which no decoding exceeds, and filled in one pass.
runtime::Status TextToHost(std::string_view text, bool strict, runtime::String* out) noexcept {
    if (out == nullptr) return runtime::kNullPointer;
    *out = nullptr;
    if (text.empty()) return runtime::kOk;
    if (text.size() > 0x3FFFFFF0u) return runtime::kOutOfMemory;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto size = static_cast<std::uint32_t>(text.size());
    runtime::String wide = runtime::AllocStringOfLength(size);
    if (wide == nullptr) return runtime::kOutOfMemory;
    // Most texts are ASCII, the same in every locale's character set.
    const Widen widen = AsciiWidener();
    const std::size_t ascii = widen(bytes, size, wide);
    if (ascii == size) {
        *out = wide;
        return runtime::kOk;
    }
    std::string codePage;
    try {
        codePage = runtime::DefaultCodePage();
    } catch (...) {
        runtime::FreeString(wide);
        return runtime::kOutOfMemory;
    }
    if (!IsUtf8(codePage)) {
        runtime::FreeString(wide);
        return strict ? runtime::FromCodePageStrict(text, out) : runtime::FromCodePage(text, out);
    }
    // UTF-8, the usual code page, is decoded here, from where the ASCII
    // ended, into the same string.
    bool invalid = false;
    const std::size_t length =
        ascii + DecodeUtf8(bytes + ascii, size - ascii, wide + ascii, invalid);
    if (strict && invalid) {
        runtime::FreeString(wide);
        return runtime::kFailure;
    }
    *out = runtime::ShrinkString(wide, static_cast<std::uint32_t>(length));
    return runtime::kOk;
}

}  // namespace

runtime::Status Utf8ToHost(std::string_view text, runtime::String* out) noexcept {
    if (out == nullptr) return runtime::kNullPointer;
    *out = nullptr;
    if (text.empty()) return runtime::kOk;
    if (text.size() > 0x3FFFFFF0u) return runtime::kOutOfMemory;
    const auto size = static_cast<std::uint32_t>(text.size());
    runtime::String wide = runtime::AllocStringOfLength(size);
    if (wide == nullptr) return runtime::kOutOfMemory;
    bool invalid = false;
    const std::size_t length =
        DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), size, wide, invalid);
    if (invalid) {
        // Not UTF-8 after all: the converter gives its own answer.
        runtime::FreeString(wide);
        return runtime::FromUtf8(text, out);
    }
    *out = runtime::ShrinkString(wide, static_cast<std::uint32_t>(length));
    return runtime::kOk;
}

runtime::Status TextToHostFast(std::string_view text, runtime::String* out) noexcept {
    return TextToHost(text, false, out);
}

runtime::Status TextToHostStrict(std::string_view text, runtime::String* out) noexcept {
    return TextToHost(text, true, out);
}

void ReleaseDeferred(runtime::Unknown* object) noexcept {
    if (object == nullptr) return;
    thread_local std::vector<runtime::Unknown*>* pending = nullptr;
    if (pending != nullptr) {
        try {
            pending->push_back(object);
            return;
        } catch (const std::bad_alloc&) {
            // No room to queue it: release it here, nesting one level.
            object->Release();
            return;
        }
    }
    std::vector<runtime::Unknown*> queue;
    pending = &queue;
    object->Release();
    while (!queue.empty()) {
        runtime::Unknown* next = queue.back();
        queue.pop_back();
        next->Release();
    }
    pending = nullptr;
}

}  // namespace eml::automation
