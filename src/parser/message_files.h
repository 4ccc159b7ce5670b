// Parsed messages in files: loading a message file (RFC 2822 text with
// CR LF line ends, read as it is) into a ParsedMessage, and rendering and
// saving a parsed message from its parsed header fields and entities.
//
// Core operations return 1 on success, 0 with the message's status set:
// -14 no file name, -5 file errors, -1 memory exhausted.
#pragma once

#include <string>

#include "parser/mime_tree.h"

namespace eml {

// Replaces the message by the parse of the file (bytes up to the first NUL).
// On failure the message is left empty.
int LoadMessage(ParsedMessage& message, const char* fileName) noexcept;

// Writes RenderMessageText to a new file; overwrite replaces an existing one,
// otherwise an existing file makes it fail with -5 and stays unchanged.
int SaveMessage(ParsedMessage& message, const char* fileName, bool overwrite) noexcept;

// The message as RFC 2822 text: every header field as name ": " body CR LF,
// a blank line, then the body: the parts of a split multipart body between
// delimiters of the message's own boundary (preamble and epilogue are not
// kept), or the raw body of the single entity, or an unsplit body kept by
// the parse. 1, or 0 with status -1 (out empty).
int RenderMessageText(ParsedMessage& message, std::string& out) noexcept;

}  // namespace eml
