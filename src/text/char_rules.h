// Character rules that the outgoing message applies to what it is given:
// predicates over 8-bit text for header text (RFC 2822 section 2.2), MIME
// tokens and parameter values (RFC 2045 section 5.1), field names (RFC 2822
// section 2.2) and bodies sent as 7bit (RFC 2045 section 2.7).
//
// The const char* forms take null for an absent text: Is7Bit,
// LineBreaksValid, FoldingValid and so IsHeaderText pass it; the others
// refuse it. Each rule is one pass over its text.
#pragma once

#include <string_view>

namespace eml {

// Every byte below 128.
bool Is7Bit(std::string_view text) noexcept;
bool Is7Bit(const char* text) noexcept;

// Every CR directly followed by LF, every LF directly preceded by CR.
bool LineBreaksValid(std::string_view text) noexcept;
bool LineBreaksValid(const char* text) noexcept;

// Every CR LF followed by a space or a tab and then by more than white
// space on the same line; a CR LF at the very end fails.
bool FoldingValid(std::string_view text) noexcept;
bool FoldingValid(const char* text) noexcept;

// Not empty, bytes 33-126, none of the fifteen tspecials
// ( ) < > @ , ; : \ " / [ ] ? =
bool IsToken(std::string_view text) noexcept;
bool IsToken(const char* text) noexcept;

// Once comments are removed (nested, with backslash escapes, outside
// quoted strings; an unbalanced one fails): optional white space (space,
// tab, CR, LF), one quoted string closed by a quote not escaped by a
// backslash, optional white space.
bool IsQuotedString(std::string_view text) noexcept;
bool IsQuotedString(const char* text) noexcept;

// Is7Bit, LineBreaksValid and FoldingValid.
bool IsHeaderText(std::string_view text) noexcept;
bool IsHeaderText(const char* text) noexcept;

// Present, IsHeaderText, and IsToken or IsQuotedString: charsets and
// display names of parts.
bool IsParameterValue(std::string_view text) noexcept;
bool IsParameterValue(const char* text) noexcept;

// Present, not empty, bytes 33-126 except ':'.
bool IsFieldName(std::string_view text) noexcept;
bool IsFieldName(const char* text) noexcept;

// Bytes below 128, CR only before LF, no bare LF, and no line longer than
// 78 characters (counted from after each CR LF).
bool Is7BitBody(std::string_view text) noexcept;
bool Is7BitBody(const char* text) noexcept;

}  // namespace eml
