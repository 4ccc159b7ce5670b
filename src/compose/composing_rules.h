// Composing rules that every way into the outgoing message shares (the C
// entry points, the automation objects, the dialogs): how a body format
// names its subtype, how a saved message is marked unsent, and how a host's
// header text is encoded.
#pragma once

#include <cstdint>

#include "codecs/base64.h"
#include "compose/outgoing_message.h"

namespace eml {

// The subtype a BODYFORMAT value stands for: "plain", "html", "enriched",
// otherFormat for FORMAT_OTHER, null for any other value.
const char* SubtypeOfFormat(std::int32_t format, const char* otherFormat) noexcept;

// Adds the "X-Unsent: 1" field that a message saved rather than sent
// carries. false with the message's status set when it cannot be added.
bool MarkUnsent(OutgoingMessage& message);

// A host's header text as encoded words of charset: HEADER_ENC_BASE64 (2)
// gives B encoding, any other value Q; the first line leaves room for a
// field name of up to 20 characters (55 columns). Returns EncodeHeaderText's
// result (1, or 0 when memory ran out).
int EncodeHostHeaderText(EncodedText& out, const char* text, const char* charset,
                         std::int32_t encoding);

}  // namespace eml
