// Texts of parsed messages on their way to hosts, and the release of object
// trees. Every text property of the message and entity objects goes through
// one of two conversions: TextToHostFast for texts carried as written
// (types, parameters, encodings, raw bodies) and DecodedTextToHost for texts
// the parser decoded (the subject, display names, descriptions and every
// other decoded header text, textual bodies). Both convert from the system's
// default code page as the runtime's converter does (a byte that does not
// decode becomes "?"), faster: ASCII-only text, which every locale character
// set holds as itself, is widened directly, and UTF-8 is decoded here.
//
// ReleaseDeferred ends a reference so that releasing a tree of nested
// objects needs no stack per level: a release that happens while another
// one is being carried out is queued and carried out after it.
#pragma once

#include <string_view>

#include "zepo_runtime_status.h"
#include "zepo_runtime_string.h"
#include "zepo_runtime_unknown.h"

namespace eml::automation {

// What a decoded text is, for the charset it is read in.
enum class DecodedKind {
    kHeaderText,   // decoded from encoded words (each word names its charset)
    kTextualBody,  // a textual body; charset: its "charset" parameter
};

// A new host string (null for an empty text); kNullPointer without out,
// kOutOfMemory when it cannot be made.
runtime::Status TextToHostFast(std::string_view text, runtime::String* out) noexcept;
// The same for a decoded text. charset names the body's character set for
// kTextualBody (may be empty).
runtime::Status DecodedTextToHost(std::string_view text, DecodedKind kind, std::string_view charset,
                                  runtime::String* out) noexcept;

// Releases object (null does nothing) without nesting releases.
void ReleaseDeferred(runtime::Unknown* object) noexcept;

}  // namespace eml::automation
