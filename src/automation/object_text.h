// Texts of parsed messages on their way to hosts, and the release of object
// trees. Every text property of the message and entity objects goes through
// one of two conversions: TextToHostFast for texts carried as written
// (types, parameters, encodings, raw bodies, field bodies) and
// DecodedTextToHost for texts the parser decoded (the subject, display names,
// descriptions, the textual body). Both convert from the system's default
// code page as the runtime's converter does (a byte that does not decode
// becomes "?"), faster: ASCII-only text, which every locale character set
// holds as itself, is widened directly, and UTF-8 is decoded here. A decoded
// text whose bytes are not valid in the code page (a Latin-1 subject under a
// UTF-8 locale) would lose them there: it is taken instead in UTF-8, as the
// parser converts it from the charsets the message declares, and only when
// that fails too does the code page's conversion apply.
//
// ReleaseDeferred ends a reference so that releasing a tree of nested
// objects needs no stack per level: a release that happens while another
// one is being carried out is queued and carried out after it.
#pragma once

#include <string>
#include <string_view>

#include "zepo_runtime_code_page.h"

#include "zepo_runtime_status.h"
#include "zepo_runtime_string.h"
#include "zepo_runtime_unknown.h"

namespace eml::automation {

// A new host string (null for an empty text); kNullPointer without out,
// kOutOfMemory when it cannot be made.
runtime::Status TextToHostFast(std::string_view text, runtime::String* out) noexcept;
// The same, replacing nothing: kFailure (out null) when a byte sequence is
// not valid in the code page.
runtime::Status TextToHostStrict(std::string_view text, runtime::String* out) noexcept;

// A text in UTF-8, as runtime::FromUtf8 converts it (kFailure where it is
// not valid UTF-8), decoded straight into the host string.
runtime::Status Utf8ToHost(std::string_view text, runtime::String* out) noexcept;

// A decoded text. utf8(std::string_view&) views the same text in UTF-8
// (1), or tells that it does not convert (0) or that memory ran out (-1);
// it is asked only when the code page cannot hold text, and its view stays
// valid until this returns.
template <class Utf8View>
runtime::Status DecodedViewToHost(std::string_view text, Utf8View&& utf8,
                                  runtime::String* out) noexcept {
    const runtime::Status strict = TextToHostStrict(text, out);
    if (runtime::Succeeded(strict) || strict == runtime::kOutOfMemory ||
        strict == runtime::kNullPointer)
        return strict;
    std::string_view converted;
    const int result = utf8(converted);
    if (result < 0) return runtime::kOutOfMemory;
    if (result == 1 && runtime::Succeeded(Utf8ToHost(converted, out))) return runtime::kOk;
    return TextToHostFast(text, out);
}

// The same with utf8(std::string&) giving the UTF-8 text as a string.
template <class Utf8>
runtime::Status DecodedTextToHost(std::string_view text, Utf8&& utf8,
                                  runtime::String* out) noexcept {
    std::string converted;
    return DecodedViewToHost(
        text,
        [&](std::string_view& view) noexcept {
            const int result = utf8(converted);
            view = converted;
            return result;
        },
        out);
}

// Releases object (null does nothing) without nesting releases.
void ReleaseDeferred(runtime::Unknown* object) noexcept;

}  // namespace eml::automation
