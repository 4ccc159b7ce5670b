// The accessors of parsed messages and entities by the two-call rule of
// text/text_out.h, as the entry points hand their texts out: each asks the
// core for the text (a view or an owned string) and copies it out. A
// result below 0 is a failure with the node's status set: -1 memory
// exhausted, -14 a bad index, -5 a date that cannot be rendered.
#pragma once

#include <cstdint>

#include "parser/mime_tree.h"

namespace eml {

// Header fields (parser/header_fields.h); texts end at a NUL.
std::int32_t Subject(MimeEntityNode& message, char* buffer, std::int64_t bufferSize) noexcept;
std::int32_t Description(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept;
std::int32_t ContentID(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept;
std::int32_t Encoding(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept;

// Parameters (parser/header_parameters.h).
std::int32_t ContentType(MimeEntityNode& node, char* buffer, std::int64_t bufferSize) noexcept;
std::int32_t ContentSubtype(MimeEntityNode& node, char* buffer, std::int64_t bufferSize) noexcept;
std::int32_t GetContentParameter(MimeEntityNode& node, const char* name, char* buffer,
                                 std::int64_t bufferSize) noexcept;
std::int32_t CharSet(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept;
std::int32_t DispositionType(MimeEntityNode& entity, char* buffer,
                             std::int64_t bufferSize) noexcept;
std::int32_t GetDispositionParameter(MimeEntityNode& entity, const char* name, bool cleanFileName,
                                     char* buffer, std::int64_t bufferSize) noexcept;
std::int32_t Filename(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept;

// Address lists (parser/address_lists.h).
std::int32_t GroupNameAt(ParsedMessage& message, std::int32_t index, std::int32_t kind,
                         char* buffer, std::int64_t bufferSize) noexcept;
std::int32_t SenderName(const ParsedMessage& message, char* buffer,
                        std::int64_t bufferSize) noexcept;
std::int32_t SenderAddress(const ParsedMessage& message, char* buffer,
                           std::int64_t bufferSize) noexcept;

// The date (parser/date_parser.h).
std::int32_t Date(ParsedMessage& message, std::int32_t dateOptions, char* buffer,
                  std::int64_t bufferSize) noexcept;

// Textual body and entity bodies (parser/textual_body.h). Decoded bytes
// keep their NUL bytes and are copied only into a buffer at least as large
// as their count; an unrecognised encoding gives the raw body.
std::int32_t TextualBody(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                         char* buffer, std::int64_t bufferSize) noexcept;
std::int32_t TextualBodyFormat(ParsedMessage& message, std::int32_t preferred,
                               const char* otherPreferred, char* buffer,
                               std::int64_t bufferSize) noexcept;
std::int32_t TextualBodyCharSet(ParsedMessage& message, std::int32_t preferred,
                                const char* otherPreferred, char* buffer,
                                std::int64_t bufferSize) noexcept;
std::int32_t GetDecodedBody(MimeEntityNode& entity, void* buffer, std::int64_t bufferSize) noexcept;
std::int32_t RawBody(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept;

}  // namespace eml
