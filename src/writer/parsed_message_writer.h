// Rendering and saving a parsed message from its parsed header fields and
// entities, as it was read (the fields as stored, the entities' raw bodies).
//
// Core operations return 1 on success, 0 with the message's status set:
// -5 file errors (or no file name), -1 memory exhausted.
#pragma once

#include <string>

#include "parser/mime_tree.h"

namespace eml {

// Writes RenderMessageText to a new file; overwrite replaces an existing one
// whole or not at all (platform::OutputFile), otherwise an existing file
// makes it fail with -5 and stays unchanged.
int SaveMessage(ParsedMessage& message, const char* fileName, bool overwrite) noexcept;

// The message as RFC 2822 text: every header field as name ": " body CR LF,
// a blank line, then the body: the parts of a split multipart body between
// delimiters of the message's own boundary (preamble and epilogue are not
// kept), or the raw body of the single entity, or an unsplit body kept by
// the parse. 1, or 0 with status -1 (out empty).
int RenderMessageText(ParsedMessage& message, std::string& out) noexcept;

}  // namespace eml
