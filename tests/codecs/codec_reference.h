// Slow, literal renderings of the codec rules, one step per line, for the
// tests to compare the fast codecs against on random and damaged input.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace eml::reference {

// The -1 for characters outside the alphabet includes "=", and that is how the decoder below drops
// padding without a case of its own.
inline int Index(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 decoding: slots of four, pairs emitted when both characters are in
// the alphabet, a CR LF pair skipped, the end rule after a padded group.
inline std::string Base64Decode(std::string_view text) {
    std::string out;
    unsigned char s[4];
    int filled = 0;
    bool padded = false;
    // Builds one byte from two neighbouring slots, and the mask drops bits already used by the
    // previous byte. For "QUJD" the indexes are 16, 20, 9, 3: (16 << 2) | (20 >> 4) = 65, (20 <<
    // 4) | (9 >> 2) = 322, masked to 66, and (9 << 6) | 3 = 579, masked to 67, giving "ABC".
    auto pair = [&](unsigned char hi, unsigned char lo, int hs, int ls) {
        int a = Index(hi), b = Index(lo);
        if (a >= 0 && b >= 0) out.push_back(static_cast<char>(((a << hs) | (b >> ls)) & 0xFF));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Tested before a slot is filled, so a pair may also stand inside a group. A lone CR or LF
        // falls through and takes a slot.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        s[filled++] = static_cast<unsigned char>(text[i]);
        if (filled == 4) {
            // Each pair is judged on its own: in "QU!D" the bad third slot spoils the second and
            // third pairs, and "A" still comes out.
            pair(s[0], s[1], 2, 4);
            pair(s[1], s[2], 4, 2);
            pair(s[2], s[3], 6, 0);
            // Overwritten by each full group, so only the last full group decides about the
            // leftover slots.
            padded = s[3] == '=';
            filled = 0;
        }
    }
    if (!padded) {
        // One leftover slot holds just six bits and emits nothing; two give one byte, three give
        // two.
        if (filled >= 2) pair(s[0], s[1], 2, 4);
        if (filled == 3) pair(s[1], s[2], 4, 2);
    }
    return out;
}

inline std::string Base64Encode(std::string_view data, bool noLineBreaks) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int count = 0;
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    while (i < data.size()) {
        // The break is written before the next group, never after the last one: 57 bytes give 76
        // characters and no CR LF, and a 58th byte brings the break. Groups add four characters,
        // so the count meets 76 exactly.
        if (!noLineBreaks && count == 76) {
            out += "\r\n";
            count = 0;
        }
        std::size_t rest = data.size() - i;
        if (rest >= 3) {
            out += alphabet[at(i) >> 2];
            out += alphabet[((at(i) & 3) << 4) | (at(i + 1) >> 4)];
            out += alphabet[((at(i + 1) & 15) << 2) | (at(i + 2) >> 6)];
            out += alphabet[at(i + 2) & 63];
            i += 3;
        } else if (rest == 2) {
            out += alphabet[at(i) >> 2];
            out += alphabet[((at(i) & 3) << 4) | (at(i + 1) >> 4)];
            out += alphabet[(at(i + 1) & 15) << 2];
            out += '=';
            i += 2;
        } else {
            out += alphabet[at(i) >> 2];
            out += alphabet[(at(i) & 3) << 4];
            out += "==";
            i += 1;
        }
        count += 4;
    }
    return out;
}

inline int Hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Quoted-printable decoding, rules 1-8 in their order.
inline std::string QpDecode(std::string_view t, bool headerMode) {
    std::string out;
    std::size_t i = 0;
    auto c = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    while (i < t.size()) {
        if (c(i) == '=') {
            if (i + 1 == t.size()) {
                out += '=';
                i += 1;
            } else if (Hex(c(i + 1)) >= 0 && i + 2 < t.size() && Hex(c(i + 2)) >= 0) {
                // Reached only with two hex digits of either case: "=e9" and "=E9" both give the
                // byte E9.
                out += static_cast<char>((Hex(c(i + 1)) << 4) | Hex(c(i + 2)));
                i += 3;
            } else if (Hex(c(i + 1)) >= 0) {
                // A single hex digit counts as the whole value: "=4G" gives byte 4, and the "G" is
                // then read as ordinary text.
                out += static_cast<char>(Hex(c(i + 1)));
                i += 2;
            } else if (c(i + 1) == '\r' && i + 2 < t.size() && c(i + 2) == '\n') {
                // A soft line break: nothing is written.
                i += 3;
            } else {
                // The byte after "=" is copied untested and consumed, so it cannot start an
                // escape: "==41" stays "==41".
                out += '=';
                out += t[i + 1];
                i += 2;
            }
        } else if (c(i) == '\r') {
            if (i + 1 < t.size() && c(i + 1) == '\n') {
                out += "\r\n";
                i += 2;
            } else {
                i += 1;
            }
        } else if (c(i) == ' ' || c(i) == '\t') {
            out += t[i++];
        } else if (c(i) < 0x21 || c(i) >= 0x7F) {
            // Drops unescaped control and 8-bit bytes, a lone LF among them.
            i += 1;
        } else {
            // An escaped underscore, "=5F", was handled in the first branch and stays an
            // underscore in header mode.
            out += (headerMode && c(i) == '_') ? ' ' : t[i];
            i += 1;
        }
    }
    return out;
}

inline bool QpLiteral(unsigned char b, bool headerMode) {
    if (headerMode) {
        // Space is not in this set, so a header space is written as "=20", not as "_".
        return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
               b == '*' || b == '+' || b == '/';
    }
    if (b < 0x21 || b > 0x7E || b == '=') return false;
    std::string_view fifteen = "!\"#$-@[\\]^`{|}~";
    return fifteen.find(static_cast<char>(b)) == std::string_view::npos;
}

// Quoted-printable encoding, steps 3-5 as written (header mode: never a
// line break, CR and LF escaped).
inline std::string QpEncode(std::string_view d, bool textMode, bool headerMode) {
    std::string out;
    int lineLen = 0;
    std::size_t i = 0;
    // Tells whether the byte at k is the last one before a CR LF in the data.
    auto crlfAfter = [&](std::size_t k) {
        return k + 2 < d.size() && d[k + 1] == '\r' && d[k + 2] == '\n';
    };
    while (i < d.size()) {
        auto b = static_cast<unsigned char>(d[i]);
        if (textMode && !headerMode && b == '\r' && i + 1 < d.size() && d[i + 1] == '\n') {
            out += "\r\n";
            lineLen = 0;
            i += 2;
            continue;
        }
        if (QpLiteral(b, headerMode)) {
            // A line normally stops at 75 characters, leaving column 76 for the "=" of a soft
            // break. When a real line end follows in text mode no "=" is needed, so the byte may
            // take column 76.
            if (lineLen < 75 || headerMode || (textMode && crlfAfter(i))) {
                out += static_cast<char>(b);
                lineLen += 1;
                i += 1;
            } else {
                // The index does not move: the same byte is tried again on the new line, where it
                // fits.
                out += "=\r\n";
                lineLen = 0;
            }
        } else {
            // The same limit for three characters: starting at 72 an escape ends at 75, and
            // starting at 73 it ends at 76, allowed only right before a real line end.
            if (lineLen < 73 || headerMode || (textMode && lineLen == 73 && crlfAfter(i))) {
                char escape[4];
                std::snprintf(escape, sizeof escape, "=%2.2X", b);
                out += escape;
                lineLen += 3;
                i += 1;
            } else {
                out += "=\r\n";
                lineLen = 0;
            }
        }
    }
    return out;
}

inline std::string RandomBytes(std::mt19937& rng, std::size_t length) {
    std::string s(length, '\0');
    for (auto& ch : s) ch = static_cast<char>(rng() & 0xFF);
    return s;
}

// Damages a text: inserts, replaces or deletes bytes, favouring the ones
// the codecs treat specially.
inline std::string Damage(std::mt19937& rng, std::string text, std::string_view specials,
                          int edits) {
    for (int e = 0; e < edits; ++e) {
        // The position may equal the size, where an insertion appends but a replacement or
        // deletion changes nothing, so fewer edits than asked may take effect.
        std::size_t pos = text.empty() ? 0 : rng() % (text.size() + 1);
        // The specials must not be empty, as their size is the divisor; a character listed twice
        // is drawn twice as often.
        char ch =
            (rng() % 4 == 0) ? static_cast<char>(rng() & 0xFF) : specials[rng() % specials.size()];
        switch (rng() % 3) {
            case 0:
                text.insert(pos, 1, ch);
                break;
            case 1:
                if (pos < text.size()) text[pos] = ch;
                break;
            default:
                if (pos < text.size()) text.erase(pos, 1);
                break;
        }
    }
    return text;
}

}  // namespace eml::reference
