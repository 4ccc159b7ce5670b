// The textual body of a parsed message, chosen among its textual entities
// by the caller's preferred format, and the bodies of entities delivered
// decoded (text or bytes) or raw. No character-set conversion is done:
// text comes in the bytes of the message, its charset named beside it.
//
// Texts are owned strings or views (the entry points copy them out). Memory
// exhaustion fails (status -1) rather than giving a shortened body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codecs/base64.h"
#include "parser/mime_tree.h"

namespace eml {

// Index into message.entities of the chosen textual entity; -1 when the
// message has none. preferred is a BODYFORMAT value (1 plain, 2 html,
// 3 enriched, 4 other: otherPreferred names the wanted subtype).
// May throw std::bad_alloc.
std::int32_t ChooseTextualEntity(const ParsedMessage& message, std::int32_t preferred,
                                 const char* otherPreferred);

// What the textual-body accessor tells of the chosen entity: its decoded
// text; its subtype as written, "plain" when it has none; its "charset"
// parameter, "us-ascii" when there is none. Empty when there is no textual
// entity. 1, or 0 with the message's status -1.
enum class TextualPart { kBody, kFormat, kCharSet };
int TextualText(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                TextualPart what, std::string& out) noexcept;

// TextualText's body as a view, for the two-call rule: into the chosen
// entity's body when it is not encoded, else into the decoded bytes kept in
// message.keptTextualBody, which stay (so a size query and the copy call
// after it decode once) until released, replaced by another entity's or
// the message is parsed again. 1, or 0 with the message's status -1.
int TextualBodyView(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                    std::string_view& text) noexcept;

// Decoded body of an entity. `view` is the decoded bytes: in `holder` for
// quoted-printable and base64, in the entity's own body otherwise (valid
// while both live unchanged). Returns 1; -1 for an unrecognised transfer
// encoding (view is then the raw body); 0 when memory ran out.
int DecodeBody(const MimeEntityNode& entity, DecodedData& holder, std::string_view& view) noexcept;

// The decoded body's byte count, counted without decoding it: 1; -1 for an
// unrecognised transfer encoding (the raw body's count). And its bytes
// decoded straight into out, which has room for exactly that count: 1.
// Both give 0 when memory runs out (reading the encoding's name needs a
// little).
int DecodedBodyLength(const MimeEntityNode& entity, std::uint64_t& count) noexcept;
int DecodeBodyInto(const MimeEntityNode& entity, char* out, std::size_t count) noexcept;

// Decoded text: cut at the first NUL. 1, -1 unrecognised encoding (out
// empty), 0 memory exhausted.
int DecodedText(const MimeEntityNode& entity, std::string& out) noexcept;

// How many whole bodies were decoded (quoted-printable, base64) or
// converted to UTF-8 since the process started: evidence for tests and
// diagnostics that a kept text is not derived again. The decoders and
// converters of the parser count each pass with CountDerivedBody.
std::uint64_t DerivedBodyCount() noexcept;
void CountDerivedBody() noexcept;

// Writes the decoded bytes to a new file (overwrite: replace an existing
// one, whole or not at all as platform::OutputFile does). 1 on success; 0
// with status -5 (no name, file errors) or -1.
int SaveToFile(MimeEntityNode& entity, const char* fileName, bool overwrite) noexcept;

}  // namespace eml
