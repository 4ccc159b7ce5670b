/*
 * Stateless helpers that turn a host's numbers into a subtype or a word encoding and leave the
 * real work to OutgoingMessage and EncodeHeaderText.
 */
#include "compose/composing_rules.h"

#include "codecs/encoded_words.h"

namespace eml {

namespace {

// Columns the first encoded line may fill after the field name.
constexpr int kFirstLineRoom = 55;

}  // namespace

const char* SubtypeOfFormat(std::int32_t format, const char* otherFormat) noexcept {
    switch (format) {
        case 1:
            return "plain";
        case 2:
            return "html";
        case 3:
            return "enriched";
        case 4:
            // Handed back unchanged, so a null otherFormat looks the same to the caller as an
            // unknown format.
            return otherFormat;
        default:
            return nullptr;
    }
}

bool MarkUnsent(OutgoingMessage& message) {
    // AddHeader appends without looking for an existing field, so a second call adds a second one.
    return message.AddHeader("X-Unsent", "1");
}

int EncodeHostHeaderText(EncodedText& out, const char* text, const char* charset,
                         std::int32_t encoding) {
    const WordEncoding mode = encoding == 2 ? WordEncoding::kB : WordEncoding::kQ;
    return EncodeHeaderText(out, text, charset == nullptr ? "" : charset, mode, kFirstLineRoom);
}

}  // namespace eml
