// The textual body of a parsed message, chosen among its textual entities
// by the caller's preferred format, and the bodies of entities delivered
// decoded (text or bytes) or raw. No character-set conversion is done:
// text comes in the bytes of the message, its charset named beside it.
//
// Texts and byte blocks are handed out by the two-call rule of
// text/text_out.h. Memory exhaustion gives -1 and sets the node's status
// to -1 rather than handing out a shortened body.
#pragma once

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

std::int32_t TextualBody(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                         char* buffer, std::int64_t bufferSize) noexcept;
// The chosen entity's subtype as written, "plain" when it has none.
std::int32_t TextualBodyFormat(ParsedMessage& message, std::int32_t preferred,
                               const char* otherPreferred, char* buffer,
                               std::int64_t bufferSize) noexcept;
// Its "charset" parameter, "us-ascii" when there is none.
std::int32_t TextualBodyCharSet(ParsedMessage& message, std::int32_t preferred,
                                const char* otherPreferred, char* buffer,
                                std::int64_t bufferSize) noexcept;

// Decoded body of an entity. `view` is the decoded bytes: in `holder` for
// quoted-printable and base64, in the entity's own body otherwise (valid
// while both live unchanged). Returns 1; -1 for an unrecognised transfer
// encoding (view is then the raw body); 0 when memory ran out.
int DecodeBody(const MimeEntityNode& entity, DecodedData& holder, std::string_view& view) noexcept;

// Decoded text: cut at the first NUL. 1, -1 unrecognised encoding (out
// empty), 0 memory exhausted.
int DecodedText(const MimeEntityNode& entity, std::string& out) noexcept;

// Decoded bytes, NUL bytes included; an unrecognised encoding gives the raw
// body. The byte count is returned; the bytes are copied only into a buffer
// at least that large when the count is not 0.
std::int32_t GetDecodedBody(MimeEntityNode& entity, void* buffer, std::int64_t bufferSize) noexcept;

// Writes the decoded bytes to a new file (overwrite: replace an existing
// one). 1 on success; 0 with status -5 (no name, file errors) or -1.
int SaveToFile(MimeEntityNode& entity, const char* fileName, bool overwrite) noexcept;

// The body as stored, still transfer-encoded.
std::int32_t RawBody(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept;

}  // namespace eml
