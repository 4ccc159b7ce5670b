// Every encoder's output decodes back to its input: Base64 with and without
// line breaks, quoted-printable in its three uses, and encoded words, whose
// every word must also stay within 75 characters. The first bytes choose
// the charset length and the first-line room of the encoded words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "codecs/base64.h"
#include "codecs/encoded_words.h"
#include "codecs/quoted_printable.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckLines(std::string_view text, std::size_t longest) {
    std::size_t pos = 0;
    for (std::size_t eol; (eol = text.find("\r\n", pos)) != std::string_view::npos; pos = eol + 2) {
        Check(eol - pos <= longest);
    }
    Check(text.size() - pos <= longest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int charsetLength = data[0] % 72;
    const int firstLineRoom = static_cast<int>(data[1]) - 40;
    std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    for (bool noLineBreaks : {false, true}) {
        eml::EncodedText text;
        Check(eml::Base64Encode(text, bytes, noLineBreaks) == 1);
        CheckLines(text.view(), noLineBreaks ? text.length() : 76);
        Check(noLineBreaks ||
              text.view().substr(text.length() < 2 ? 0 : text.length() - 2) != "\r\n");
        eml::DecodedData back;
        Check(eml::Base64Decode(back, text.view()) == 1);
        Check(back.view() == bytes);
    }
    struct Mode {
        bool textMode, headerMode;
    } modes[] = {{true, false}, {false, false}, {false, true}};
    for (const Mode& mode : modes) {
        eml::EncodedText text;
        Check(eml::QpEncode(text, bytes, mode.textMode, mode.headerMode) == 1);
        if (mode.headerMode) {
            Check(text.view().find('\r') == std::string_view::npos);
        } else {
            CheckLines(text.view(), 76);
        }
        eml::DecodedData back;
        Check(eml::QpDecode(back, text.view(), mode.headerMode) == 1);
        Check(back.view() == bytes);
    }

    // Encoded words carry NUL-terminated text.
    std::string headerText(bytes);
    headerText.resize(std::strlen(headerText.c_str()));
    // UTF-8 words are cut between characters, so they take a path of their own.
    const std::string charsetOfLength(static_cast<std::size_t>(charsetLength), 'c');
    for (const char* charset : {charsetOfLength.c_str(), "utf-8"})
        for (eml::WordEncoding mode : {eml::WordEncoding::kB, eml::WordEncoding::kQ}) {
            eml::EncodedText words;
            Check(eml::EncodeHeaderText(words, headerText.c_str(), charset, mode, firstLineRoom) ==
                  1);
            std::string_view all = words.view();
            std::string unfolded;
            std::size_t pos = 0;
            for (;;) {
                std::size_t next = all.find("\r\n ", pos);
                std::string_view word = all.substr(
                    pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
                Check(word.size() <= 75);
                unfolded += word;
                if (next == std::string_view::npos) break;
                unfolded += ' ';
                pos = next + 3;
            }
            eml::DecodedData back;
            Check(eml::DecodeHeaderText(back, unfolded.c_str()) == 1);
            Check(back.view() == headerText);
        }
    return 0;
}
