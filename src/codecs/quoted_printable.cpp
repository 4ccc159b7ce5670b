#include "codecs/quoted_printable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#if defined(__x86_64__)
#define EML_QP_WINDOWS 1
#include <immintrin.h>
#endif

namespace eml {

namespace {

constexpr unsigned char kCr = '\r';
constexpr unsigned char kLf = '\n';
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Content mode keeps, besides "=", the printable bytes that some gateways
// alter escaped as well (RFC 2045 section 6.7, note 8): !"#$-@[\]^`{|}~.
constexpr bool IsContentLiteral(int b) {
    if (b < 0x21 || b > 0x7E || b == '=') return false;
    if ((b >= 0x21 && b <= 0x24) || b == 0x2D || b == 0x40) return false;
    if ((b >= 0x5B && b <= 0x5E) || b == 0x60 || (b >= 0x7B && b <= 0x7E)) return false;
    return true;
}

// The "Q" form allows only these as themselves (RFC 2047 section 5 (3)).
constexpr bool IsHeaderLiteral(int b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' ||
           b == '+' || b == '/';
}

// Per byte, one 64-bit entry: the four characters written for it (a
// literal, or "=XX") in its low 32 bits, lowest first; how many of them
// count in bits 32-39; and in bits 40-47 its width for the writer's block
// test, where a CR of textMode counts 76 so that a block holding one is
// never taken whole and the CR is looked at byte by byte.
constexpr std::size_t kSoftLimit = 75;  // characters before the "=" of a soft break
constexpr std::size_t kBlock = 8;       // bytes per check-free block
constexpr unsigned kCrBlockWidth = kSoftLimit + 1;

struct EncodeTable {
    std::uint64_t packed[256];
    constexpr unsigned width(unsigned char b) const {
        return static_cast<unsigned>(packed[b] >> 32) & 0xFF;
    }
};
constexpr EncodeTable MakeEncodeTable(bool headerMode, bool textMode) {
    EncodeTable table{};
    for (int b = 0; b < 256; ++b) {
        bool literal = headerMode ? IsHeaderLiteral(b) : IsContentLiteral(b);
        std::uint64_t chars = literal ? static_cast<std::uint64_t>(b)
                                      : '=' | static_cast<std::uint64_t>(kHexDigits[b >> 4]) << 8 |
                                            static_cast<std::uint64_t>(kHexDigits[b & 15]) << 16;
        std::uint64_t width = literal ? 1 : 3;
        std::uint64_t blockWidth = textMode && b == kCr ? kCrBlockWidth : width;
        table.packed[b] = chars | width << 32 | blockWidth << 40;
    }
    return table;
}
constexpr EncodeTable kContentTable = MakeEncodeTable(false, false);
constexpr EncodeTable kTextTable = MakeEncodeTable(false, true);
constexpr EncodeTable kHeaderTable = MakeEncodeTable(true, false);

// The four characters of an entry, in order.
inline void StoreChars(char* out, std::uint64_t packed) {
    auto chars = static_cast<std::uint32_t>(packed);
    if constexpr (std::endian::native == std::endian::big) {
        chars =
            (chars >> 24) | ((chars >> 8) & 0xFF00u) | ((chars << 8) & 0xFF0000u) | (chars << 24);
    }
    std::memcpy(out, &chars, 4);
}

// The writer puts four characters for every byte and may write a whole
// block before finding that it does not fit: room for that after the text.
constexpr std::size_t kSlack = kBlock * kCrBlockWidth + 4;

// Decoding, by the character at hand:
//   1. "=" as the last character: kept as "=".
//   2. "=" and one or two hexadecimal digits (either case): one byte, of both
//      digits, or of the first alone when no second follows.
//   3. "=" CR LF: a soft line break, nothing written.
//   4. "=" and anything else (a CR not followed by LF too): both kept.
//   5. CR LF: kept; a CR alone is dropped.
//   6. Space and tab: kept, also before a line break.
//   7. Other bytes below 0x21, 0x7F and bytes from 0x80: dropped.
//   8. Anything else: kept; in header mode "_" becomes a space.
// What the decoder does with a byte outside an escape.
enum : unsigned char { kDrop = 0, kCopy = 1, kSpecial = 2 };
constexpr std::array<unsigned char, 256> MakeDecodeTable(bool headerMode) {
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        unsigned char action = kDrop;                                           // rule 7
        if (b == ' ' || b == '\t' || (b >= 0x21 && b <= 0x7E)) action = kCopy;  // rules 6, 8
        if (b == '=' || b == kCr || (headerMode && b == '_')) action = kSpecial;
        table[b] = action;
    }
    return table;
}
constexpr std::array<unsigned char, 256> kContentDecode = MakeDecodeTable(false);
constexpr std::array<unsigned char, 256> kHeaderDecode = MakeDecodeTable(true);

constexpr std::array<signed char, 256> MakeHexTable() {
    std::array<signed char, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<signed char>(10 + i);
        table['a' + i] = static_cast<signed char>(10 + i);
    }
    return table;
}
constexpr std::array<signed char, 256> kHex = MakeHexTable();

// Content-mode widths for the counting pass's block test: 1 or 3, and in
// textMode a CR counts 256 more, so that a block holding one never passes
// as fitting and the CR is looked at byte by byte.
struct WidthTable {
    std::uint16_t width[256];
};
constexpr WidthTable MakeWidthTable(bool textMode) {
    WidthTable table{};
    for (int b = 0; b < 256; ++b) {
        table.width[b] =
            static_cast<std::uint16_t>(kContentTable.width(static_cast<unsigned char>(b)));
        if (textMode && b == kCr) table.width[b] += 256;
    }
    return table;
}
constexpr WidthTable kTextWidths = MakeWidthTable(true);
constexpr WidthTable kBinaryWidths = MakeWidthTable(false);

// The content-mode line rules, walked by the counting pass and by the
// writing pass alike. A block of eight bytes that fits the rest of the line
// as a whole, and holds no CR in textMode, is taken at once
// (Sink::TryBlock); everything else goes byte by byte: Put(byte),
// HardBreak(), SoftBreak().
//
// A byte of width w (1 or 3) fits while lineLen + w <= 75; at exactly 76 it
// is still written when a hard break follows at once (textMode), since the
// line then ends without a soft break.
template <typename Sink>
void WalkContent(const unsigned char* in, std::size_t length, bool textMode, Sink& sink) {
    std::size_t lineLen = 0;
    std::size_t i = 0;
    while (i < length) {
        while (length - i >= kBlock && sink.TryBlock(in + i, lineLen)) i += kBlock;
        // Byte by byte across the end of the line, then blocks again.
        const std::size_t stop = length - i > kBlock ? i + kBlock : length;
        while (i < stop) {
            unsigned char b = in[i];
            if (textMode && b == kCr && i + 1 < length && in[i + 1] == kLf) {
                sink.HardBreak();
                lineLen = 0;
                i += 2;
                break;
            }
            std::size_t w = kContentTable.width(b);
            if (lineLen + w <= kSoftLimit ||
                (lineLen + w == kSoftLimit + 1 && textMode && length - i >= 3 && in[i + 1] == kCr &&
                 in[i + 2] == kLf)) {
                sink.Put(b);
                lineLen += w;
                ++i;
            } else {
                sink.SoftBreak();
                lineLen = 0;
                break;
            }
        }
    }
}

struct CountSink {
    const WidthTable& widths;
    std::uint64_t count = 0;
    bool TryBlock(const unsigned char* b, std::size_t& lineLen) {
        std::size_t sum = std::size_t{widths.width[b[0]]} + widths.width[b[1]] +
                          widths.width[b[2]] + widths.width[b[3]] + widths.width[b[4]] +
                          widths.width[b[5]] + widths.width[b[6]] + widths.width[b[7]];
        if (lineLen + sum > kSoftLimit) return false;
        lineLen += sum;
        count += sum;
        return true;
    }
    void Put(unsigned char b) { count += kContentTable.width(b); }
    void HardBreak() { count += 2; }
    void SoftBreak() { count += 3; }
};

// Writes four characters for every byte and advances by its width. A block
// is written first and taken back when it turns out not to fit.
struct WriteSink {
    const EncodeTable& table;
    char* out;
    bool TryBlock(const unsigned char* b, std::size_t& lineLen) {
        char* o = out;
        std::size_t blockWidth = 0;
        for (std::size_t k = 0; k < kBlock; ++k) {
            std::uint64_t e = table.packed[b[k]];
            StoreChars(o + blockWidth, e);
            blockWidth += (e >> 40) & 0xFF;
        }
        if (lineLen + blockWidth > kSoftLimit) return false;
        lineLen += blockWidth;
        out = o + blockWidth;
        return true;
    }
    void Put(unsigned char b) {
        std::uint64_t e = table.packed[b];
        StoreChars(out, e);
        out += (e >> 32) & 0xFF;
    }
    void HardBreak() {
        out[0] = '\r';
        out[1] = '\n';
        out += 2;
    }
    void SoftBreak() {
        out[0] = '=';
        out[1] = '\r';
        out[2] = '\n';
        out += 3;
    }
};

// One step of the decoder at a "=", a CR or (header mode) a "_": writes at
// `o` and returns how far input and output moved on.
struct Step {
    std::size_t consumed;
    std::size_t written;
};
Step DecodeSpecial(const unsigned char* in, std::size_t n, std::size_t i, char* o) {
    unsigned char b = in[i];
    if (b == '=') {
        if (i + 1 == n) {  // rule 1
            o[0] = '=';
            return {1, 1};
        }
        int h1 = kHex[in[i + 1]];
        if (h1 >= 0) {  // rule 2
            int h2 = i + 2 < n ? kHex[in[i + 2]] : -1;
            if (h2 >= 0) {
                o[0] = static_cast<char>((h1 << 4) | h2);
                return {3, 1};
            }
            o[0] = static_cast<char>(h1);
            return {2, 1};
        }
        if (in[i + 1] == kCr && i + 2 < n && in[i + 2] == kLf) return {3, 0};  // rule 3
        // rule 4: kept as written
        o[0] = '=';
        o[1] = static_cast<char>(in[i + 1]);
        return {2, 2};
    }
    if (b == kCr) {  // rule 5
        if (i + 1 < n && in[i + 1] == kLf) {
            o[0] = '\r';
            o[1] = '\n';
            return {2, 2};
        }
        return {1, 0};
    }
    o[0] = ' ';  // "_" in header mode
    return {1, 1};
}

// One step of the rules at in[i], with two characters after it: a plain
// byte (rules 6-8), a whole escape "=XX", or DecodeSpecial.
inline Step DecodeOne(const unsigned char* in, std::size_t n, std::size_t i, char* o,
                      const std::array<unsigned char, 256>& action) {
    const unsigned char b = in[i];
    const unsigned char a = action[b];
    if (a != kSpecial) {  // rules 6-8
        *o = static_cast<char>(b);
        return {1, a};
    }
    const int h1 = kHex[in[i + 1]];
    const int h2 = kHex[in[i + 2]];
    if (b == '=' && (h1 | h2) >= 0) {  // rule 2, the common escape
        *o = static_cast<char>((h1 << 4) | h2);
        return {3, 1};
    }
    return DecodeSpecial(in, n, i, o);
}

#if EML_QP_WINDOWS
// A window decodes the characters in[0, 16) at once when they are printable
// ASCII, CR LF pairs, whole escapes "=XX" and soft breaks (the last of
// these may reach in[17]); it stops before the first character that needs
// the rules one by one (another control byte, a byte from 0x7F, any other
// "=") and decodes nothing when that is the first. It reads in[0, kWindowReach) and writes
// up to 16 bytes at o.
constexpr std::size_t kWindowReach = 18;

// For every mask of eight bits, the byte indexes of its set bits in order:
// a shuffle that packs the kept bytes of eight together.
constexpr std::array<std::uint64_t, 256> MakePackTable() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t indexes = 0;
        unsigned k = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((mask >> bit) & 1) indexes |= std::uint64_t{bit} << (8 * k++);
        }
        for (; k < 8; ++k) indexes |= std::uint64_t{0x80} << (8 * k);
        table[mask] = indexes;
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> kPackTable = MakePackTable();

// The values of hexadecimal digits (either case), 0 elsewhere, with the
// lanes that hold one in valid. Bytes from 0x80 are negative here and
// match no range.
__attribute__((target("avx2"))) inline __m128i HexValues(__m128i c, __m128i& valid) {
    const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                        _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), c));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmpgt_epi8(_mm_set1_epi8('f' + 1), lower));
    valid = _mm_or_si128(digit, letter);
    const __m128i value = _mm_blendv_epi8(_mm_sub_epi8(lower, _mm_set1_epi8('a' - 10)),
                                          _mm_sub_epi8(c, _mm_set1_epi8('0')), digit);
    return _mm_and_si128(value, valid);
}

__attribute__((target("avx2"))) Step DecodeWindow(const unsigned char* in, char* o) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2));
    __m128i valid1, valid2;
    const __m128i h1 = HexValues(next, valid1);
    const __m128i h2 = HexValues(after, valid2);
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i equals = _mm_cmpeq_epi8(v, _mm_set1_epi8('='));
    const __m128i escape = _mm_and_si128(equals, _mm_and_si128(valid1, valid2));
    const __m128i crLf = _mm_and_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(next, lf));
    const __m128i soft =
        _mm_and_si128(equals, _mm_and_si128(_mm_cmpeq_epi8(next, cr), _mm_cmpeq_epi8(after, lf)));
    const __m128i rules = _mm_or_si128(_mm_cmpgt_epi8(_mm_set1_epi8(0x20), v),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(escape));
    const auto softs = static_cast<unsigned>(_mm_movemask_epi8(soft));
    const auto pairs = static_cast<unsigned>(_mm_movemask_epi8(crLf));
    // A CR LF (rule 5) and a soft break (rule 3) pass when whole in the
    // window; a CR in its last place waits for the next one with its LF.
    const unsigned passing = (pairs & (0x7FFFu | (softs << 1))) | ((pairs << 1) & 0xFFFFu);
    const unsigned stops = (static_cast<unsigned>(_mm_movemask_epi8(rules)) & ~passing) |
                           (static_cast<unsigned>(_mm_movemask_epi8(equals)) & ~(escapes | softs));
    // The digits of an escape and the CR LF of a soft break are never a
    // stop, so every escape and soft break before the first stop ends
    // before it.
    const unsigned count = stops != 0 ? static_cast<unsigned>(std::countr_zero(stops)) : 16;
    if (count == 0) return {0, 0};
    const unsigned within = (1u << count) - 1;
    const unsigned starts = escapes & within;
    const unsigned breaks = softs & within;
    const unsigned kept =
        ~((starts << 1) | (starts << 2) | breaks | (breaks << 1) | (breaks << 2)) & within;
    std::size_t consumed = count;
    if ((starts | breaks) & 0x8000u) {
        consumed = 18;
    } else if ((starts | breaks) & 0x4000u) {
        consumed = 17;
    }
    const __m128i bytes = _mm_or_si128(
        _mm_and_si128(_mm_slli_epi16(h1, 4), _mm_set1_epi8(static_cast<char>(0xF0))), h2);
    const __m128i decoded = _mm_blendv_epi8(v, bytes, escape);
    const unsigned low = kept & 0xFF;
    const unsigned high = kept >> 8;
    const __m128i pack =
        _mm_set_epi64x(static_cast<long long>(kPackTable[high] + 0x0808080808080808u),
                       static_cast<long long>(kPackTable[low]));
    const __m128i packed = _mm_shuffle_epi8(decoded, pack);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
    const auto lowCount = static_cast<std::size_t>(std::popcount(low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + lowCount), _mm_unpackhi_epi64(packed, packed));
    return {consumed, lowCount + static_cast<std::size_t>(std::popcount(high))};
}
#endif

}  // namespace

int HexDigitValue(char c) noexcept {
    return kHex[static_cast<unsigned char>(c)];
}

int QpEncode(EncodedText& out, const void* data, std::uint32_t length, bool textMode,
             bool headerMode) {
    out.Release();
    if (data == nullptr) return 1;
    const auto* in = static_cast<const unsigned char*>(data);

    // Header mode is one unbroken line, and never holds CR LF even in
    // textMode: a line break inside an encoded word would end the field.
    std::uint64_t count = 0;
    if (headerMode) {
        for (std::size_t i = 0; i < length; ++i) count += kHeaderTable.width(in[i]);
    } else {
        CountSink counter{textMode ? kTextWidths : kBinaryWidths};
        WalkContent(in, length, textMode, counter);
        count = counter.count;
    }
    // 64-bit count: up to about 3.1 characters per input byte.
    if (count + kSlack >= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        return 0;
    char* o = out.Allocate(static_cast<std::size_t>(count) + kSlack);
    if (o == nullptr) return 0;

    if (headerMode) {
        WriteSink writer{kHeaderTable, o};
        for (std::size_t i = 0; i < length; ++i) writer.Put(in[i]);
    } else {
        WriteSink writer{textMode ? kTextTable : kContentTable, o};
        WalkContent(in, length, textMode, writer);
    }
    out.SetLength(static_cast<std::size_t>(count));
    return 1;
}

int QpDecode(DecodedData& out, const char* text, std::uint32_t length, bool headerMode) {
    return QpDecodeWith(out, text, length, headerMode, RunScanner::kBest);
}

namespace {

// The decoding loop over in[0, n), as if the text ended there: writes only
// within o[0, n) and returns the end of what it wrote.
char* DecodeRange(const unsigned char* in, std::size_t n, char* o, bool headerMode,
                  RunScanner scanner) {
    const std::array<unsigned char, 256>& action = headerMode ? kHeaderDecode : kContentDecode;
    std::size_t i = 0;
    // While two characters follow: runs of printable bytes (rule 8) in bulk,
    // then the byte that stopped the run: other plain bytes (rules 6-8) and
    // whole escapes "=XX" at once, everything else through DecodeSpecial.
    // A run writes ahead of the output at most as far as the input reaches,
    // and the output never runs ahead of the input.
#if EML_QP_WINDOWS
    // Content mode on a processor with AVX2: windows of 16 characters,
    // escapes and all, with the rules taking over where a window cannot.
    if (!headerMode && (scanner == RunScanner::kBest || scanner == RunScanner::kAvx2) &&
        RunScannerAvailable(RunScanner::kAvx2)) {
        while (n - i >= kWindowReach) {
            Step step = DecodeWindow(in + i, o);
            if (step.consumed == 0) step = DecodeOne(in, n, i, o, action);
            i += step.consumed;
            o += step.written;
        }
    }
#endif
    const LiteralRunCopier copyRun = LiteralRunCopierFor(scanner);
    const unsigned char stopB = headerMode ? '_' : '=';
    while (i + 2 < n) {
        const std::size_t run = copyRun(in + i, n - i, o, '=', stopB);
        i += run;
        o += run;
        if (i + 2 >= n) break;
        const Step step = DecodeOne(in, n, i, o, action);
        i += step.consumed;
        o += step.written;
    }
    while (i < n) {
        unsigned char a = action[in[i]];
        if (a == kSpecial) {
            Step step = DecodeSpecial(in, n, i, o);
            i += step.consumed;
            o += step.written;
        } else {
            *o = static_cast<char>(in[i]);
            o += a;
            ++i;
        }
    }
    return o;
}

// Whether a text may be cut before in[at] (0 < at < n) and its pieces
// decoded apart, with the same result: no step of the rules reaches across,
// as the two characters before the cut are no "=" and the last is no CR.
bool SafeCut(const unsigned char* in, std::size_t at) {
    return in[at - 1] != '=' && in[at - 1] != kCr && (at < 2 || in[at - 2] != '=');
}

}  // namespace

int QpDecodeWith(DecodedData& out, const char* text, std::uint32_t length, bool headerMode,
                 RunScanner scanner) {
    out.Release();
    if (text == nullptr || length == 0) return 1;

    // No rule writes more characters than it consumes, so the input length
    // bounds the output; the stored length is the exact count written.
    std::uint64_t capacity = std::uint64_t{length} + 1;  // 2^32 would wrap a 32-bit size_t
    if (capacity >= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        return 0;
    char* const start = out.Allocate(static_cast<std::size_t>(capacity));
    if (start == nullptr) return 0;
    const char* o = DecodeRange(reinterpret_cast<const unsigned char*>(text), length, start,
                                headerMode, scanner);
    out.SetLength(static_cast<std::uint32_t>(o - start));
    return 1;
}

std::uint64_t QpDecodedLength(std::string_view text, bool headerMode) noexcept {
    // The rules step by step (whole windows where the processor has them),
    // each writing into a scratch that is only counted.
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::array<unsigned char, 256>& action = headerMode ? kHeaderDecode : kContentDecode;
    char scratch[32];
    std::uint64_t count = 0;
    std::size_t i = 0;
#if EML_QP_WINDOWS
    if (!headerMode && RunScannerAvailable(RunScanner::kAvx2)) {
        while (n - i >= kWindowReach) {
            Step step = DecodeWindow(in + i, scratch);
            if (step.consumed == 0) step = DecodeOne(in, n, i, scratch, action);
            i += step.consumed;
            count += step.written;
        }
    }
#endif
    while (i + 2 < n) {
        const Step step = DecodeOne(in, n, i, scratch, action);
        i += step.consumed;
        count += step.written;
    }
    while (i < n) {
        if (action[in[i]] == kSpecial) {
            const Step step = DecodeSpecial(in, n, i, scratch);
            i += step.consumed;
            count += step.written;
        } else {
            count += action[in[i]];
            ++i;
        }
    }
    return count;
}

int QpDecodeInto(char* out, std::size_t count, std::string_view text, bool headerMode) noexcept {
    // Pieces of about 1 MB, cut where no step reaches across, go straight
    // into out while a piece's length (which bounds what it writes) fits
    // the room left; the end goes in pieces of about 4 KB through a scratch
    // on the stack (or one of its own for a piece that could not be cut).
    constexpr std::size_t kPiece = 1024 * 1024;
    constexpr std::size_t kSmallPiece = 4 * 1024;
    char scratch[kSmallPiece + 64];
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t written = 0;
    std::size_t at = 0;
    while (at < n) {
        const std::size_t piece = written + kPiece + 64 <= count ? kPiece : kSmallPiece;
        std::size_t cut = n - at > piece ? at + piece : n;
        while (cut < n && !SafeCut(in, cut)) ++cut;
        const std::size_t length = cut - at;
        std::unique_ptr<char[]> own;
        char* to = out + written;
        if (written + length > count) {
            to = scratch;
            if (length > sizeof scratch) {
                own.reset(new (std::nothrow) char[length]);
                if (!own) return 0;
                to = own.get();
            }
        }
        const auto made = static_cast<std::size_t>(
            DecodeRange(in + at, length, to, headerMode, RunScanner::kBest) - to);
        const std::size_t kept = std::min(made, count - written);
        if (to != out + written) std::memcpy(out + written, to, kept);
        written += kept;
        at = cut;
    }
    return 1;
}

int QpEncode(EncodedText& out, std::string_view data, bool textMode, bool headerMode) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        out.Release();
        return 0;
    }
    return QpEncode(out, data.data(), static_cast<std::uint32_t>(data.size()), textMode,
                    headerMode);
}

int QpDecode(DecodedData& out, std::string_view text, bool headerMode) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        out.Release();
        return 0;
    }
    return QpDecode(out, text.data(), static_cast<std::uint32_t>(text.size()), headerMode);
}

}  // namespace eml
