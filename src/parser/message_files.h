// Loading a message file (RFC 2822 text with CR LF line ends, read as it
// is) into a ParsedMessage. Rendering and saving one is the writer's.
//
// Core operations return 1 on success, 0 with the message's status set:
// -14 no file name, -5 file errors, -1 memory exhausted.
#pragma once

#include <string_view>

#include "parser/mime_tree.h"

namespace eml {

// Replaces the message by the parse of the file (bytes up to the first NUL).
// On failure the message is left empty.
int LoadMessage(ParsedMessage& message, const char* fileName) noexcept;
// The same from bytes in memory (copied once): the message is what loading
// a file of those bytes gives, its original text those bytes.
int LoadMessageText(ParsedMessage& message, std::string_view bytes) noexcept;

}  // namespace eml
