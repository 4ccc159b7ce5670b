/*
 * Copies printable text in blocks while searching for the first byte a decoder must handle itself.
 * The three kernels share one loop: load a block, store it whole, build a mask of stop bytes, then
 * either return the position of the first stop or move on by a block. LiteralRunCopierFor hands
 * out one of them as a function pointer, with the processor check deciding whether the AVX2 kernel
 * may be used.
 */
#include "codecs/literal_runs.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
// x86-64 always includes SSE2; a 32-bit build has to enable it.
#define EML_RUNS_X86 1
#include <immintrin.h>
#endif

namespace eml {

namespace {

using Kernel = LiteralRunCopier;

// Eight bytes at a time. Each test below flags the lowest byte it matches
// exactly; a borrow may flag bytes above a match, never below one, so the
// lowest flag of their union is the first stop byte.
std::size_t CopyRunWord(const unsigned char* in, std::size_t n, char* out, unsigned char stopA,
                        unsigned char stopB) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    // Sets the high bit of a byte that is zero; the other bits are noise until kHigh masks them.
    const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v; };
    std::size_t i = 0;
    while (n - i >= 8) {
        std::uint64_t x;
        std::memcpy(&x, in + i, 8);
        // Stored before the test, so bytes after a stop are written too; the loop condition keeps
        // them within out + n.
        std::memcpy(out + i, &x, 8);
        // A byte below 0x20 borrows into its high bit (0x1F - 0x20 gives 0xFF), x itself flags
        // bytes from 0x80, and XOR turns a match into zero.
        const std::uint64_t flags =
            (((x - kOnes * 0x20) & ~x) | x | zeroByte(x ^ (kOnes * 0x7F)) |
             zeroByte(x ^ (kOnes * stopA)) | zeroByte(x ^ (kOnes * stopB))) &
            kHigh;
        if (flags != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                // The flag of byte k is bit 8k + 7: a stop at byte 3 gives 31 / 8 = 3.
                return i + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
            } else {
                return i + static_cast<std::size_t>(std::countl_zero(flags)) / 8;
            }
        }
        i += 8;
    }
    // Fewer than 8 bytes remain, neither copied nor examined; the caller handles them.
    return i;
}

#if EML_RUNS_X86
// Sixteen bytes at a time; bytes from 0x80 are negative as signed bytes and
// fall under the "below 0x20" test.
std::size_t CopyRunSse2(const unsigned char* in, std::size_t n, char* out, unsigned char stopA,
                        unsigned char stopB) noexcept {
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i a = _mm_set1_epi8(static_cast<char>(stopA));
    const __m128i b = _mm_set1_epi8(static_cast<char>(stopB));
    std::size_t i = 0;
    while (n - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)));
        // One bit per byte, so the lowest set bit is the index itself: mask 0x0020 gives 5.
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
        i += 16;
    }
    return i;
}

// The attribute enables AVX2 for this function alone, so it may run only after HasAvx2 has said
// yes.
__attribute__((target("avx2"))) std::size_t CopyRunAvx2(const unsigned char* in, std::size_t n,
                                                        char* out, unsigned char stopA,
                                                        unsigned char stopB) noexcept {
    const __m256i space = _mm256_set1_epi8(0x20);
    const __m256i del = _mm256_set1_epi8(0x7F);
    const __m256i a = _mm256_set1_epi8(static_cast<char>(stopA));
    const __m256i b = _mm256_set1_epi8(static_cast<char>(stopB));
    std::size_t i = 0;
    while (n - i >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
        // Signed: 0x20 > v holds for control bytes and for bytes from 0x80.
        const __m256i stops =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi8(space, v), _mm256_cmpeq_epi8(v, del)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b)));
        // Byte 31 lands in the sign bit, and countr_zero accepts only unsigned types.
        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(stops));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
        i += 32;
    }
    return i;
}

bool HasAvx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

Kernel PickBest() noexcept {
#if EML_RUNS_X86
    // SSE2 needs no check, being part of the build's baseline here.
    return HasAvx2() ? CopyRunAvx2 : CopyRunSse2;
#else
    return CopyRunWord;
#endif
}

}  // namespace

bool RunScannerAvailable(RunScanner scanner) noexcept {
    switch (scanner) {
        case RunScanner::kBest:
        case RunScanner::kWord:
            return true;
#if EML_RUNS_X86
        case RunScanner::kSse2:
            return true;
        case RunScanner::kAvx2:
            return HasAvx2();
#endif
        default:
            return false;
    }
}

LiteralRunCopier LiteralRunCopierFor(RunScanner scanner) noexcept {
    // Initialized once, on the first call, even with several threads.
    static const Kernel best = PickBest();
    switch (scanner) {
        case RunScanner::kWord:
            return CopyRunWord;
#if EML_RUNS_X86
        case RunScanner::kSse2:
            return CopyRunSse2;
        case RunScanner::kAvx2:
            return HasAvx2() ? CopyRunAvx2 : best;
#endif
        default:
            // Without the x86 kernels, kSse2 and kAvx2 also end up here and get CopyRunWord.
            return best;
    }
}

}  // namespace eml
