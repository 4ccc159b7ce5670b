// Loading a message file (RFC 2822 text with CR LF line ends, read as it
// is) into a ParsedMessage. Rendering and saving one is the writer's.
//
// Core operations return 1 on success, 0 with the message's status set:
// -14 no file name, -5 file errors, -1 memory exhausted.
#pragma once

#include "parser/mime_tree.h"

namespace eml {

// Replaces the message by the parse of the file (bytes up to the first NUL).
// On failure the message is left empty.
int LoadMessage(ParsedMessage& message, const char* fileName) noexcept;

}  // namespace eml
