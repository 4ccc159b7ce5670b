/*
 * Checks the literal-run copiers behind each available RunScanner against a plain byte-by-byte
 * rule. Each round fills a short string with printable bytes, usually plants one stop byte, copies
 * it into a buffer with guard bytes behind it, then compares count, copied bytes and guards.
 */
#include "codecs/literal_runs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace eml {
namespace {

constexpr RunScanner kScanners[] = {RunScanner::kBest, RunScanner::kWord, RunScanner::kSse2,
                                    RunScanner::kAvx2};

bool Stops(unsigned char b, unsigned char stopA, unsigned char stopB) {
    return b < 0x20 || b > 0x7E || b == stopA || b == stopB;
}

// Every scanner stops at the first stop byte of a scanned block, or leaves
// less than a block unscanned; it copies exactly the input up to its count
// and never writes past out + n.
TEST(LiteralRuns, EveryScannerStopsAtTheFirstStopByte) {
    std::mt19937 rng(31);
    const std::string stopBytes = std::string("=_\r\n\t\x1F\x7F\x80\xFF", 9) + std::string(1, '\0');
    for (RunScanner scanner : kScanners) {
        if (!RunScannerAvailable(scanner)) continue;
        const LiteralRunCopier copy = LiteralRunCopierFor(scanner);
        for (int round = 0; round < 3000; ++round) {
            const std::size_t n = rng() % 100;
            std::string in(n, 'a');
            for (char& c : in) c = static_cast<char>(0x20 + rng() % 0x5F);
            if (n > 0 && rng() % 4 != 0) {
                in[rng() % n] = stopBytes[rng() % stopBytes.size()];
            }
            // When both stops are '=', an underscore counts as an ordinary literal.
            const unsigned char stopB = rng() % 2 == 0 ? '_' : '=';
            std::vector<char> out(n + 8, '#');
            const std::size_t count =
                copy(reinterpret_cast<const unsigned char*>(in.data()), n, out.data(), '=', stopB);
            // The random fill can hold '=' or '_' by chance, so the expected stop is searched for
            // instead of taken from the planted position.
            std::size_t first = 0;
            while (first < n && !Stops(static_cast<unsigned char>(in[first]), '=', stopB)) ++first;
            ASSERT_LE(count, first) << "round " << round;
            // With n = 100 and first = 90, a count of 69 passes with 31 bytes left, while 64
            // fails.
            ASSERT_TRUE(count == first || n - count < 32) << "round " << round << " at " << count;
            ASSERT_EQ(std::string(out.data(), count), in.substr(0, count)) << "round " << round;
            for (std::size_t k = n; k < out.size(); ++k)
                ASSERT_EQ(out[k], '#') << "round " << round;
        }
    }
}

}  // namespace
}  // namespace eml
