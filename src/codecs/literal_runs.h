// Literal runs: the stretch of input that a decoder copies as it is, up to
// the next byte it must look at. Found 32, 16 or 8 bytes at a time (AVX2 or
// SSE2, picked once at run time, or a word-at-a-time scan elsewhere) and
// copied in bulk while scanning.
#pragma once

#include <cstddef>

namespace eml {

// How a run is looked for; kBest is the fastest this processor offers.
enum class RunScanner { kBest, kWord, kSse2, kAvx2 };

// Copies in[0, n) to out up to the first byte that is not printable ASCII
// (0x20-0x7E) or equals stopA or stopB, and returns how many bytes it
// copied. Only whole blocks are looked at: fewer than a block's bytes (at
// most 31) may be left unscanned at the end, so the count may stop short
// of n without a stop byte there. Writes up to a block's bytes beyond the
// count, never beyond out + n.
using LiteralRunCopier = std::size_t (*)(const unsigned char* in, std::size_t n, char* out,
                                         unsigned char stopA, unsigned char stopB) noexcept;

// Whether this build and processor can use scanner.
bool RunScannerAvailable(RunScanner scanner) noexcept;
// The copier of scanner; an unavailable one gives kBest's.
LiteralRunCopier LiteralRunCopierFor(RunScanner scanner = RunScanner::kBest) noexcept;

}  // namespace eml
