#include "codecs/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/sockets.h"

namespace eml {

// ---------------------------------------------------------------------------
// Holders

namespace {

// Outputs from this size on, written whole, have their fresh pages mapped in
// at once: one call instead of a fault per page.
constexpr std::uint64_t kPrefaultFrom = 4 * 1024 * 1024;

}  // namespace

void EncodedText::Release() noexcept {
    text_.reset();
    length_ = 0;
}

char* EncodedText::Allocate(std::size_t capacity) noexcept {
    Release();
    text_.reset(new (std::nothrow) char[capacity == 0 ? 1 : capacity]);
    return text_.get();
}

void EncodedText::SetLength(std::size_t length) noexcept {
    length_ = length;
    text_[length] = '\0';
}

void DecodedData::Release() noexcept {
    bytes_.reset();
    length_ = 0;
}

char* DecodedData::Allocate(std::size_t capacity) noexcept {
    Release();
    bytes_.reset(new (std::nothrow) char[capacity == 0 ? 1 : capacity]);
    return bytes_.get();
}

void DecodedData::SetLength(std::uint32_t length) noexcept {
    length_ = length;
    bytes_[length] = '\0';
}

namespace {

// ---------------------------------------------------------------------------
// Tables

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineChars = 76;  // characters per encoded line
constexpr int kLineBytes = 57;  // input bytes per encoded line

// Two alphabet characters for every 12-bit value: a group of three bytes
// takes two look-ups.
struct PairTable {
    char pairs[4096][2];
};
constexpr PairTable MakePairTable() {
    PairTable table{};
    for (int v = 0; v < 4096; ++v) {
        table.pairs[v][0] = kAlphabet[v >> 6];
        table.pairs[v][1] = kAlphabet[v & 63];
    }
    return table;
}
constexpr PairTable kPairs = MakePairTable();

constexpr std::array<std::int8_t, 256> MakeIndexTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr std::array<std::int8_t, 256> kIndex = MakeIndexTable();

// For the clean-group path: each character's six bits already in place in a
// 24-bit group; a non-alphabet character sets the top byte, so one OR of the
// four look-ups tells whether the whole group is clean.
constexpr std::uint32_t kBad = 0xFF000000u;
struct GroupTables {
    std::uint32_t shifted[4][256];
};
constexpr GroupTables MakeGroupTables() {
    GroupTables tables{};
    for (int slot = 0; slot < 4; ++slot) {
        for (int c = 0; c < 256; ++c) {
            int index = kIndex[c];
            tables.shifted[slot][c] =
                index < 0 ? kBad : static_cast<std::uint32_t>(index) << (18 - 6 * slot);
        }
    }
    return tables;
}
constexpr GroupTables kGroup = MakeGroupTables();

inline std::uint64_t LoadBigEndian64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// ---------------------------------------------------------------------------
// Encoding

// Three bytes to four characters.
inline void EncodeGroup(const unsigned char* in, char* out) {
    std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs.pairs[v >> 12], 2);
    std::memcpy(out + 2, kPairs.pairs[v & 0xFFF], 2);
}

// Six bytes to eight characters; reads eight bytes.
inline void EncodeTwoGroups(const unsigned char* in, char* out) {
    std::uint64_t v = LoadBigEndian64(in);
    std::memcpy(out, kPairs.pairs[(v >> 52) & 0xFFF], 2);
    std::memcpy(out + 2, kPairs.pairs[(v >> 40) & 0xFFF], 2);
    std::memcpy(out + 4, kPairs.pairs[(v >> 28) & 0xFFF], 2);
    std::memcpy(out + 6, kPairs.pairs[(v >> 16) & 0xFFF], 2);
}

// Whole groups of `count` bytes (a multiple of 3) into 4/3 as many
// characters. Never reads past `count`.
char* EncodeGroups(const unsigned char* in, std::size_t count, char* out) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 6, out += 8) EncodeTwoGroups(in + i, out);
    for (; i < count; i += 3, out += 4) EncodeGroup(in + i, out);
    return out;
}

char* EncodeTail(const unsigned char* in, std::size_t rest, char* out) {
    out[0] = kAlphabet[in[0] >> 2];
    if (rest == 1) {
        out[1] = kAlphabet[(in[0] & 3) << 4];
        out[2] = '=';
    } else {
        out[1] = kAlphabet[((in[0] & 3) << 4) | (in[1] >> 4)];
        out[2] = kAlphabet[(in[1] & 15) << 2];
    }
    out[3] = '=';
    return out + 4;
}

// ---------------------------------------------------------------------------
// Decoding

inline std::uint32_t GroupValue(const unsigned char* p) {
    return kGroup.shifted[0][p[0]] | kGroup.shifted[1][p[1]] | kGroup.shifted[2][p[2]] |
           kGroup.shifted[3][p[3]];
}

// Writes the three bytes of a 24-bit group with one four-byte store; the
// fourth byte is scratch, overwritten by the next group or left in the
// slack at the end of the buffer.
inline void Store24(char* out, std::uint32_t v) {
    std::uint32_t w = v << 8;
    if constexpr (std::endian::native == std::endian::little) {
        w = ((w & 0xFF000000u) >> 24) | ((w & 0x00FF0000u) >> 8) | ((w & 0x0000FF00u) << 8) |
            ((w & 0x000000FFu) << 24);
    }
    std::memcpy(out, &w, 4);
}

constexpr std::ptrdiff_t kLineWithBreak = kLineChars + 2;

// The clean-input path: whole groups of four alphabet characters, and CR LF
// pairs between them, from `p` on. Stops at the first group that holds
// anything else, or at the end; `p` is left there. Every clean group leaves
// the slots empty, which is where the caller resumes byte by byte.
char* DecodeCleanGroups(const unsigned char*& p, const unsigned char* end, char* o) {
    for (;;) {
        // A whole line of 76 characters and its CR LF: the groups are
        // decoded without a test each, and the line is checked once.
        while (end - p >= kLineWithBreak && p[kLineChars] == '\r' && p[kLineChars + 1] == '\n') {
            std::uint32_t bad = 0;
            char* lineOut = o;
            for (int g = 0; g < kLineChars; g += 4) {
                std::uint32_t v = GroupValue(p + g);
                bad |= v;
                Store24(lineOut, v);
                lineOut += 3;
            }
            if (bad & kBad) break;
            o = lineOut;
            p += kLineWithBreak;
        }
        while (end - p >= 8) {
            std::uint32_t v1 = GroupValue(p);
            std::uint32_t v2 = GroupValue(p + 4);
            if ((v1 | v2) & kBad) break;
            Store24(o, v1);
            Store24(o + 3, v2);
            o += 6;
            p += 8;
        }
        if (end - p >= 4) {
            std::uint32_t v = GroupValue(p);
            if ((v & kBad) == 0) {
                Store24(o, v);
                o += 3;
                p += 4;
                continue;
            }
        }
        if (end - p >= 2 && p[0] == '\r' && p[1] == '\n') {
            p += 2;
            continue;
        }
        return o;
    }
}

// The decoder's slots: bytes that do not form clean groups go here one by
// one, and each full set of four emits the pairs whose both characters are in
// the alphabet.
struct Slots {
    unsigned char s[4];
    int filled = 0;
    bool lastGroupPadded = false;  // whether the last full group had "=" in slot 3
};

inline char* EmitPair(int high, int low, int highShift, int lowShift, char* out) {
    if (high >= 0 && low >= 0) {
        *out++ = static_cast<char>(((high << highShift) | (low >> lowShift)) & 0xFF);
    }
    return out;
}

char* EmitSlots(const Slots& slots, int count, char* out) {
    int a = kIndex[slots.s[0]];
    int b = kIndex[slots.s[1]];
    out = EmitPair(a, b, 2, 4, out);
    if (count >= 3) {
        int c = kIndex[slots.s[2]];
        out = EmitPair(b, c, 4, 2, out);
        if (count == 4) out = EmitPair(c, kIndex[slots.s[3]], 6, 0, out);
    }
    return out;
}

}  // namespace

int Base64Index(char c) noexcept {
    return kIndex[static_cast<unsigned char>(c)];
}

std::uint64_t Base64EncodedLength(std::uint32_t length, bool noLineBreaks) noexcept {
    std::uint64_t chars = (std::uint64_t{length} + 2) / 3 * 4;
    // Every line but the last holds 76 characters and ends in CR LF.
    std::uint64_t breaks = (!noLineBreaks && chars > 0) ? (chars - 1) / kLineChars : 0;
    return chars + 2 * breaks;
}

int Base64Encode(EncodedText& out, const void* data, std::uint32_t length, bool noLineBreaks) {
    out.Release();
    if (data == nullptr) return 1;
    const auto* in = static_cast<const unsigned char*>(data);

    std::uint64_t total = Base64EncodedLength(length, noLineBreaks);
    if (total >= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) return 0;
    char* o = out.Allocate(static_cast<std::size_t>(total) + 1);
    if (o == nullptr) return 0;
    if (total >= kPrefaultFrom) platform::PrefaultBuffer(o, static_cast<std::size_t>(total));

    std::size_t rest = length;
    if (!noLineBreaks) {
        // Whole lines of 57 bytes; CR LF before every line but the first.
        while (rest >= static_cast<std::size_t>(kLineBytes)) {
            o = EncodeGroups(in, kLineBytes, o);
            in += kLineBytes;
            rest -= kLineBytes;
            if (rest > 0) {
                o[0] = '\r';
                o[1] = '\n';
                o += 2;
            }
        }
    }
    std::size_t whole = rest / 3 * 3;
    o = EncodeGroups(in, whole, o);
    if (rest > whole) o = EncodeTail(in + whole, rest - whole, o);
    out.SetLength(static_cast<std::size_t>(total));
    return 1;
}

namespace {

// The decoding loop over text[p, end) with the slots carried in and out, so
// that a text can be decoded in consecutive pieces: a piece must not end
// between the CR and the LF of a pair. Writes at most the bound of
// Base64Decode for the piece's bytes and the slots' (and 4 bytes of scratch
// after the last) from o on; returns the end of what it wrote.
char* DecodeSteps(Slots& slots, const unsigned char* p, const unsigned char* end, char* o) {
    while (p < end) {
        if (slots.filled == 0) {
            char* before = o;
            o = DecodeCleanGroups(p, end, o);
            if (o != before) slots.lastGroupPadded = false;  // a clean group ends in no "="
            if (p == end) break;
        }
        // One byte into the slots.
        if (p[0] == '\r' && end - p >= 2 && p[1] == '\n') {
            p += 2;
            continue;
        }
        slots.s[slots.filled++] = *p++;
        if (slots.filled == 4) {
            o = EmitSlots(slots, 4, o);
            slots.lastGroupPadded = slots.s[3] == '=';
            slots.filled = 0;
        }
    }
    return o;
}

// The bytes of a last, partial group.
char* FinishSteps(const Slots& slots, char* o) {
    if (!slots.lastGroupPadded && slots.filled >= 2) o = EmitSlots(slots, slots.filled, o);
    return o;
}

// How many bytes EmitSlots writes for these slots.
int SlotsCount(const Slots& slots, int count) {
    char scratch[3];
    return static_cast<int>(EmitSlots(slots, count, scratch) - scratch);
}

}  // namespace

int Base64Decode(DecodedData& out, const char* text, std::uint32_t length) {
    out.Release();
    if (text == nullptr || length == 0) return 1;

    // Every slot holds one input byte and every four slots give at most
    // three bytes, so this bounds the output; the stored length is the
    // exact count of bytes emitted.
    std::uint64_t bound = std::uint64_t{length} / 4 * 3 + 4;
    if (bound >= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) return 0;
    char* const start = out.Allocate(static_cast<std::size_t>(bound));
    if (start == nullptr) return 0;
    if (bound >= kPrefaultFrom) platform::PrefaultBuffer(start, static_cast<std::size_t>(bound));

    const auto* p = reinterpret_cast<const unsigned char*>(text);
    Slots slots;
    char* o = DecodeSteps(slots, p, p + length, start);
    o = FinishSteps(slots, o);
    out.SetLength(static_cast<std::uint32_t>(o - start));
    return 1;
}

std::uint64_t Base64DecodedLength(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    std::uint64_t count = 0;
    Slots slots;
    while (p < end) {
        // Clean groups and the CR LF pairs between them, as the decoder
        // takes them, three bytes each.
        if (slots.filled == 0) {
            bool groups = false;
            for (;;) {
                if (end - p >= 4 && (GroupValue(p) & kBad) == 0) {
                    count += 3;
                    p += 4;
                    groups = true;
                } else if (end - p >= 2 && p[0] == '\r' && p[1] == '\n') {
                    p += 2;
                } else {
                    break;
                }
            }
            if (groups) slots.lastGroupPadded = false;  // a clean group ends in no "="
            if (p == end) break;
        }
        if (p[0] == '\r' && end - p >= 2 && p[1] == '\n') {
            p += 2;
            continue;
        }
        slots.s[slots.filled++] = *p++;
        if (slots.filled == 4) {
            count += static_cast<std::uint64_t>(SlotsCount(slots, 4));
            slots.lastGroupPadded = slots.s[3] == '=';
            slots.filled = 0;
        }
    }
    if (!slots.lastGroupPadded && slots.filled >= 2) {
        count += static_cast<std::uint64_t>(SlotsCount(slots, slots.filled));
    }
    return count;
}

int Base64DecodeInto(char* out, std::size_t count, std::string_view text) noexcept {
    // Pieces of 1 MB go straight into out while their bound fits the room
    // left (the slots carry up to three bytes from one piece to the next,
    // hence the 4 more); the end goes in pieces of 3 KB through a scratch
    // on the stack. A piece never ends between a CR and its LF.
    constexpr std::size_t kPiece = 1024 * 1024;
    constexpr std::size_t kSmallPiece = 3 * 1024;
    const auto bound = [](std::size_t length) { return (length + 4) / 4 * 3 + 4; };
    char scratch[bound(kSmallPiece + 1)];
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    std::size_t written = 0;
    Slots slots;
    while (p < end) {
        const bool direct = written + bound(kPiece + 1) <= count;
        const std::size_t piece = direct ? kPiece : kSmallPiece;
        const unsigned char* pieceEnd =
            end - p > static_cast<std::ptrdiff_t>(piece) ? p + piece : end;
        if (pieceEnd < end && pieceEnd[-1] == '\r' && pieceEnd[0] == '\n') ++pieceEnd;
        char* const to = direct ? out + written : scratch;
        const auto made = static_cast<std::size_t>(DecodeSteps(slots, p, pieceEnd, to) - to);
        if (!direct) std::memcpy(out + written, scratch, std::min(made, count - written));
        written += std::min(made, count - written);
        p = pieceEnd;
    }
    const auto made = static_cast<std::size_t>(FinishSteps(slots, scratch) - scratch);
    std::memcpy(out + written, scratch, std::min(made, count - written));
    return 1;
}

char* Base64EncodeInto(char* out, const void* data, std::size_t length) noexcept {
    const auto* in = static_cast<const unsigned char*>(data);
    const std::size_t whole = length / 3 * 3;
    out = EncodeGroups(in, whole, out);
    if (whole < length) out = EncodeTail(in + whole, length - whole, out);
    return out;
}

int Base64Encode(EncodedText& out, std::string_view data, bool noLineBreaks) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        out.Release();
        return 0;
    }
    return Base64Encode(out, data.data(), static_cast<std::uint32_t>(data.size()), noLineBreaks);
}

int Base64Decode(DecodedData& out, std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        out.Release();
        return 0;
    }
    return Base64Decode(out, text.data(), static_cast<std::uint32_t>(text.size()));
}

}  // namespace eml
