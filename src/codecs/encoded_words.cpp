#include "codecs/encoded_words.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "base/no_memory.h"
#include "codecs/charset_conversion.h"
#include "codecs/quoted_printable.h"
#include "text/mail_string.h"

namespace eml {

namespace {

constexpr std::string_view kDefaultCharset = "ISO-8859-1";
constexpr std::size_t kWordMax = 75;   // characters of one encoded word
constexpr std::size_t kWordFrame = 7;  // "=?", "?B?" and "?="
constexpr std::string_view kWordJoin = "\r\n ";
constexpr std::size_t kNotFound = std::string_view::npos;

// RFC 2047 section 2.
bool IsEspecial(unsigned char c) {
    return c == 0x22 || c == 0x28 || c == 0x29 || c == 0x2C || c == 0x2E || c == 0x2F ||
           (c >= 0x3A && c <= 0x40) || c == 0x5B || c == 0x5D;
}

// A charset name as an encoded word may carry it; spaces inside are allowed
// when decoding, not when encoding.
bool IsCharsetName(std::string_view name, bool allowSpace) {
    if (name.empty()) return false;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x1F || c >= 0x7F || IsEspecial(c)) return false;
        if (c == ' ' && !allowSpace) return false;
    }
    return true;
}

// Room for encoded characters in one word with this charset.
std::int64_t WordRoom(std::string_view charset) {
    return static_cast<std::int64_t>(kWordMax - kWordFrame) -
           static_cast<std::int64_t>(charset.size());
}

// The charset names of UTF-8, whose characters no word may split
// (RFC 2047 section 5).
bool IsUtf8Name(std::string_view name) {
    return EqualsNoCase(name, "UTF-8") || EqualsNoCase(name, "utf8");
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A character has at most three continuation bytes; a longer run is not
// UTF-8, and a cut inside it stays where it falls.
constexpr int kMaxContinuation = 3;

// "=XX" at pos carrying a UTF-8 continuation byte (the encoder writes
// upper-case hex digits).
bool IsContinuationGroup(std::string_view encoded, std::size_t pos) {
    if (pos + 2 >= encoded.size() || encoded[pos] != '=') return false;
    const char high = encoded[pos + 1];
    return high == '8' || high == '9' || high == 'A' || high == 'B';
}

// A cut of Q text moved back to the start of the character it falls in;
// when that leaves nothing (a first word too small for one character) the
// cut moves forward to the character's end instead.
std::size_t QCharacterCut(std::string_view encoded, std::size_t take) {
    std::size_t cut = take;
    int steps = 0;
    while (IsContinuationGroup(encoded, cut)) {
        if (steps == kMaxContinuation || cut < 3 || encoded[cut - 3] != '=') return take;
        cut -= 3;
        ++steps;
    }
    if (cut > 0) return cut;
    cut = take;
    for (steps = 0; steps < kMaxContinuation && IsContinuationGroup(encoded, cut); ++steps)
        cut += 3;
    return cut;
}

// The same for a cut of the raw bytes.
std::size_t ByteCharacterCut(std::string_view bytes, std::size_t take) {
    std::size_t cut = take;
    int steps = 0;
    while (cut < bytes.size() && IsContinuationByte(bytes[cut])) {
        if (steps == kMaxContinuation || cut == 0) return take;
        --cut;
        ++steps;
    }
    if (cut > 0) return cut;
    cut = take;
    for (steps = 0;
         steps < kMaxContinuation && cut < bytes.size() && IsContinuationByte(bytes[cut]);
         ++steps) {
        ++cut;
    }
    return cut;
}

// Cuts the encoded text into chunks: the first up to `first` characters,
// the later ones up to `room`; B chunks are whole groups of four, Q chunks
// never end inside "=XX", nor inside a UTF-8 character when wholeCharacters.
template <typename Visit>
void ForEachChunk(std::string_view encoded, WordEncoding mode, bool wholeCharacters,
                  std::size_t first, std::size_t room, Visit visit) {
    std::size_t limit = first;
    while (!encoded.empty()) {
        std::size_t take = limit;
        if (mode == WordEncoding::kB) take = take / 4 * 4;
        if (take > encoded.size()) take = encoded.size();
        if (mode == WordEncoding::kQ) {
            if (encoded[take - 1] == '=') {
                take -= 1;
            } else if (take >= 3 && encoded[take - 2] == '=') {
                take -= 2;
            }
            if (wholeCharacters) take = QCharacterCut(encoded, take);
        }
        visit(encoded.substr(0, take));
        encoded.remove_prefix(take);
        limit = room;
    }
}

// Cuts UTF-8 text into the byte chunks of B words: the first fills up to
// `first` encoded characters, the later ones up to `room`, each ending
// between two characters.
template <typename Visit>
void ForEachByteChunk(std::string_view text, std::size_t first, std::size_t room, Visit visit) {
    std::size_t limit = first;
    while (!text.empty()) {
        std::size_t take = limit / 4 * 3;
        if (take >= text.size()) {
            take = text.size();
        } else {
            take = ByteCharacterCut(text, take);
        }
        visit(text.substr(0, take));
        text.remove_prefix(take);
        limit = room;
    }
}

// Remembers the last forward search for a "?=" so that repeated searches
// from nearby positions do not rescan the text: an answer found from `from`
// holds for every start between `from` and the answer.
class CloseFinder {
  public:
    explicit CloseFinder(std::string_view text) : text_(text) {}
    std::size_t From(std::size_t pos) {
        if (pos >= from_ && pos <= at_) return at_;
        from_ = pos;
        at_ = kNotFound;
        for (std::size_t k = text_.find('?', pos); k != kNotFound; k = text_.find('?', k + 1)) {
            if (k + 1 < text_.size() && text_[k + 1] == '=') {
                at_ = k;
                break;
            }
        }
        if (at_ == kNotFound) at_ = text_.size();  // "none" holds for every later start
        return at_ == text_.size() ? kNotFound : at_;
    }

  private:
    std::string_view text_;
    std::size_t from_ = 1;
    std::size_t at_ = 0;
};

}  // namespace

int EncodeHeaderText(EncodedText& out, const char* text, const char* charset, WordEncoding mode,
                     int firstLineRoom) {
    out.Release();
    if (text == nullptr) return 1;
    std::size_t textLength = std::strlen(text);
    if (textLength == 0) {
        if (out.Allocate(1) == nullptr) return 0;
        out.SetLength(0);
        return 1;
    }
    if (textLength > std::numeric_limits<std::uint32_t>::max()) return 0;

    // The charset, and the room for encoded characters that it leaves in a
    // word and in the first word.
    std::string_view name = charset == nullptr ? std::string_view() : TrimSpaces(charset);
    if (!IsCharsetName(name, false)) name = kDefaultCharset;
    const std::int64_t minimum = mode == WordEncoding::kB ? 4 : 3;
    std::int64_t room = WordRoom(name);
    if (room < minimum) {
        name = kDefaultCharset;
        room = WordRoom(name);
    }
    std::int64_t first =
        room + static_cast<std::int64_t>(firstLineRoom) - static_cast<std::int64_t>(kWordMax);
    if (first < minimum || first > room) first = room;

    // The whole text is encoded in one go, then cut into chunks; B words of
    // UTF-8 are encoded chunk by chunk instead, since a character may end
    // anywhere in a group of three bytes.
    const bool wholeCharacters = IsUtf8Name(name);
    const bool byChunk = wholeCharacters && mode == WordEncoding::kB;
    EncodedText encoded;
    if (!byChunk) {
        int ok = mode == WordEncoding::kB
                     ? Base64Encode(encoded, text, static_cast<std::uint32_t>(textLength), true)
                     : QpEncode(encoded, text, static_cast<std::uint32_t>(textLength), false, true);
        if (!ok) return 0;
    }
    auto forEachChunk = [&](auto visit) {
        if (byChunk) {
            ForEachByteChunk(std::string_view(text, textLength), static_cast<std::size_t>(first),
                             static_cast<std::size_t>(room), visit);
        } else {
            ForEachChunk(encoded.view(), mode, wholeCharacters, static_cast<std::size_t>(first),
                         static_cast<std::size_t>(room), visit);
        }
    };

    // Measure, then write the words.
    const std::string_view prefix1 = "=?";
    const std::string_view prefix2 = mode == WordEncoding::kB ? "?B?" : "?Q?";
    const std::string_view suffix = "?=";
    std::uint64_t total = 0;
    std::uint64_t words = 0;
    forEachChunk([&](std::string_view chunk) {
        total += byChunk ? Base64EncodedLength(static_cast<std::uint32_t>(chunk.size()), true)
                         : chunk.size();
        ++words;
    });
    total += words * (kWordFrame + name.size()) + (words - 1) * kWordJoin.size();
    if (total >= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) return 0;
    char* o = out.Allocate(static_cast<std::size_t>(total) + 1);
    if (o == nullptr) return 0;
    char* const begin = o;
    auto put = [&o](std::string_view piece) {
        std::memcpy(o, piece.data(), piece.size());
        o += piece.size();
    };
    forEachChunk([&](std::string_view chunk) {
        if (o != begin) put(kWordJoin);
        put(prefix1);
        put(name);
        put(prefix2);
        if (byChunk) {
            o = Base64EncodeInto(o, chunk.data(), chunk.size());
        } else {
            put(chunk);
        }
        put(suffix);
    });
    out.SetLength(static_cast<std::size_t>(o - begin));
    return 1;
}

namespace {

// One encoded word taken apart: its charset as written (spaces trimmed) and
// its decoded bytes, NUL bytes included.
struct WordParts {
    std::string_view charset;
    DecodedData bytes;
};

// The word of `text` from "=?" at `start` to the "=" of its "?=" at `end`.
// Memory exhaustion throws std::bad_alloc.
int ReadEncodedWord(std::string_view text, std::size_t start, std::size_t end, WordParts& word) {
    if (end >= text.size() || end < start + 3 || text[start] != '=' || text[start + 1] != '?' ||
        text[end - 1] != '?' || text[end] != '=') {
        return kNotAnEncodedWord;
    }
    // The charset, up to a "?" no later than end - 3.
    std::size_t c1 = kNotFound;
    for (std::size_t k = start + 2; k + 3 <= end; ++k) {
        if (text[k] == '?') {
            c1 = k;
            break;
        }
    }
    if (c1 == kNotFound || c1 == start + 2) return kNotAnEncodedWord;
    std::string_view charset = TrimSpaces(text.substr(start + 2, c1 - start - 2));
    if (!IsCharsetName(charset, true)) return kNotAnEncodedWord;

    // The encoding, up to a "?" no later than end - 2.
    std::size_t c2 = kNotFound;
    for (std::size_t k = c1 + 1; k + 2 <= end; ++k) {
        if (text[k] == '?') {
            c2 = k;
            break;
        }
    }
    if (c2 == kNotFound || c2 == c1 + 1) return kNotAnEncodedWord;
    std::string_view encoding = TrimSpaces(text.substr(c1 + 1, c2 - c1 - 1));
    if (encoding.size() != 1) return kNotAnEncodedWord;
    char e = encoding[0];
    bool base64 = e == 'B' || e == 'b';
    if (!base64 && e != 'Q' && e != 'q') return kNotAnEncodedWord;

    // The encoded text, from after c2 up to end - 2; none decodes to nothing.
    word.charset = charset;
    word.bytes.Release();
    std::string_view encoded = text.substr(c2 + 1, end - 1 - (c2 + 1));
    if (encoded.empty()) return kWordDecoded;
    int ok = base64 ? Base64Decode(word.bytes, encoded) : QpDecode(word.bytes, encoded, true);
    if (!ok) throw std::bad_alloc();
    return kWordDecoded;
}

// The walk of an unfolded header text shared by both decoders: sink.Text
// receives the runs of text kept as written, sink.Word each decoded word;
// white space between two decoded words reaches neither. May throw
// std::bad_alloc.
template <class Sink>
void WalkHeaderText(std::string_view t, Sink& sink) {
    const std::size_t n = t.size();
    std::size_t lastEnd = 0;
    bool keepGap = true;
    CloseFinder closer(t);
    std::size_t i = 0;
    WordParts word;
    while (i < n) {
        if (!(t[i] == '=' && i + 1 < n && t[i + 1] == '?')) {
            if (t[i] != ' ' && t[i] != '\t') keepGap = true;
            ++i;
            continue;
        }
        // The end of the word: the first "?=" after the charset's and
        // the encoding's question marks.
        std::size_t c1 = t.find('?', i + 2);
        std::size_t c2 = c1 == kNotFound ? kNotFound : t.find('?', c1 + 1);
        std::size_t searchFrom = c2 != kNotFound ? c2 + 1 : i + 2;
        std::size_t j = closer.From(searchFrom);
        if (j == kNotFound) {
            // No end: "=?" is ordinary text, so the gap is kept.
            keepGap = true;
            i += 2;
            continue;
        }
        // A candidate word: the gap before it goes in unless only white
        // space separates it from the previous decoded word.
        if (keepGap && i > lastEnd) sink.Text(t.substr(lastEnd, i - lastEnd));
        lastEnd = j + 2;
        if (ReadEncodedWord(t, i, j + 1, word) == kWordDecoded) {
            sink.Word(word);
            keepGap = false;
            i = j + 2;
            continue;
        }
        keepGap = true;
        std::size_t k = kNotFound;
        for (std::size_t p = i + 2; p + 2 <= j; ++p) {
            if (t[p] == '=' && t[p + 1] == '?') {
                k = p;
                break;
            }
        }
        if (k != kNotFound) {
            // The text from k on is read again, so it is not yet passed.
            sink.Text(t.substr(i, k - i));
            lastEnd = k;
            i = k;
        } else {
            sink.Text(t.substr(i, j + 2 - i));
            i = j + 2;
        }
    }
    if (keepGap && lastEnd < n) sink.Text(t.substr(lastEnd, n - lastEnd));
}

// The carried bytes: words up to their first NUL.
struct ByteSink {
    std::string& out;
    void Text(std::string_view text) { out.append(text); }
    void Word(const WordParts& word) { out.append(word.bytes.c_str()); }
};

// UTF-8: adjacent words of one charset are converted together (a
// character may be split between them); text between words must already
// be UTF-8. ok turns false at the first piece that does not convert.
struct Utf8Sink {
    explicit Utf8Sink(std::string& target) : out(target) {}
    std::string& out;
    bool ok = true;
    std::string_view pendingCharset;
    std::string pending;
    std::string converted;

    void Flush() {
        if (pending.empty() || !ok) {
            pending.clear();
            return;
        }
        ok = ConvertToUtf8(pending, pendingCharset, converted) == Utf8Conversion::kConverted;
        // A wide charset's U+0000 ends its words' text, as a NUL byte does.
        if (ok) out.append(std::string_view(converted).substr(0, converted.find('\0')));
        pending.clear();
    }
    void Text(std::string_view text) {
        if (text.empty() || !ok) return;
        Flush();
        if (!IsValidUtf8(text)) {
            ok = false;
            return;
        }
        out.append(text);
    }
    void Word(const WordParts& word) {
        if (!ok) return;
        if (!pending.empty() && !EqualsNoCase(pendingCharset, word.charset)) Flush();
        if (pending.empty()) pendingCharset = word.charset;
        // A word's text ends at its first NUL, as in the byte decoder; in
        // UTF-16 and UTF-32 zero bytes are parts of characters.
        std::string_view bytes = word.bytes.view();
        if (!WideCharset(word.charset)) bytes = bytes.substr(0, bytes.find('\0'));
        pending.append(bytes);  // an empty word adds nothing, whatever its charset
    }

    static bool WideCharset(std::string_view charset) noexcept {
        const std::string_view prefixes[] = {"UTF-16", "UTF-32", "UCS-2",
                                             "UCS-4",  "UTF16",  "UTF32"};
        for (std::string_view prefix : prefixes) {
            if (charset.size() >= prefix.size() &&
                EqualsNoCase(charset.substr(0, prefix.size()), prefix))
                return true;
        }
        return false;
    }
};

}  // namespace

int DecodeEncodedWord(std::string_view text, std::size_t start, std::size_t end,
                      std::string& result) {
    WordParts word;
    const int read = ReadEncodedWord(text, start, end, word);
    if (read == kWordDecoded) result.append(word.bytes.c_str());  // up to the first NUL
    return read;
}

int DecodeHeaderText(DecodedData& out, const char* text) {
    out.Release();
    if (text == nullptr) return 1;
    const std::string_view t(text);
    // The result is never longer than the text: decoded words shrink, the
    // rest is copied.
    if (t.size() > std::numeric_limits<std::uint32_t>::max()) return 0;
    std::string result;
    const bool decoded = RanWithoutExhaustion([&] {
        result.reserve(t.size());
        ByteSink sink{result};
        WalkHeaderText(t, sink);
    });
    if (!decoded) return 0;
    char* o = out.Allocate(result.size() + 1);
    if (o == nullptr) return 0;
    std::memcpy(o, result.data(), result.size());
    out.SetLength(static_cast<std::uint32_t>(result.size()));
    return 1;
}

bool DecodeHeaderTextToUtf8(std::string_view text, std::string& out) {
    out.clear();
    Utf8Sink sink(out);
    WalkHeaderText(text, sink);
    sink.Flush();
    if (!sink.ok) out.clear();
    return sink.ok;
}

}  // namespace eml
