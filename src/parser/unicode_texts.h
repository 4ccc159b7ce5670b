// The texts of a parsed message in UTF-8, for hosts that want Unicode rather
// than the bytes as carried: decoded header texts with each encoded word
// converted from the charset it names (RFC 2047 section 2), and textual
// bodies converted from their "charset" parameter (RFC 2045 section 5.1,
// "us-ascii" when there is none). The accessors of header_fields.h,
// address_lists.h and textual_body.h keep giving the bytes as carried.
//
// Each returns 1 with the UTF-8 text, 0 when it does not convert (a charset
// unknown to the converter, or bytes not valid in their charset; out empty,
// status untouched: the caller falls back to its own conversion), -1 when
// memory ran out (the node's status -1). Texts never hold a NUL: a converted
// text ends at its first one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/mime_tree.h"

namespace eml {

// Any header text (a field body, unfolded here) with its encoded words
// decoded and converted; the text around them must be UTF-8 already.
int HeaderTextUtf8(std::string_view text, std::string& out) noexcept;

// The first "Subject", as SubjectText gives it, in UTF-8.
int SubjectUtf8(MimeEntityNode& message, std::string& out) noexcept;
// The first "Content-Description" with its encoded words decoded, in UTF-8
// (DescriptionText gives the body unchanged).
int DescriptionUtf8(MimeEntityNode& entity, std::string& out) noexcept;

// One display name of an address list in UTF-8. present tells a name from
// none (an absent name converts, to none).
struct Utf8Name {
    bool present = false;
    bool converted = true;
    std::string text;
};

// The display names of the mailboxes that CopyMailboxes lists, in its order,
// from one parse of the field: walking a list costs its length once. 1, or
// -1 with the message's status -14 (bad kind) or -1. A name that does not
// convert has converted false (its item is still there).
int MailboxNamesUtf8(ParsedMessage& message, std::int32_t kind, bool withGroupMembers,
                     std::vector<Utf8Name>& names) noexcept;
// One of them, by MailboxAt's index (-14 for a bad one); 0 when it does
// not convert. Each call parses the field again: use MailboxNamesUtf8 to
// walk a list.
int MailboxNameUtf8(ParsedMessage& message, std::int32_t kind, bool withGroupMembers,
                    std::int32_t index, Utf8Name& name) noexcept;
// The name of group index of kinds 3-6 in UTF-8 (empty when it has none).
int GroupNameUtf8(ParsedMessage& message, std::int32_t kind, std::int32_t index,
                  std::string& out) noexcept;
// The display name of the first plain mailbox of "Sender", as
// SenderNameText gives it, in UTF-8.
int SenderNameUtf8(ParsedMessage& message, std::string& out) noexcept;

// The textual body that TextualText chooses, decoded and converted from its
// charset. The decoded bytes are converted whole, so a charset whose text
// holds NUL bytes (UTF-16) converts; an empty text without a textual entity.
int TextualBodyUtf8(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                    std::string& out) noexcept;
// TextualBodyUtf8's text as a view, for the two-call rule: into the text
// kept in message.keptTextualUtf8, which stays (so a size query and the
// copy call after it decode and convert once) until released, replaced by
// another entity's or the message is parsed again. Bytes that
// message.keptTextualBody holds for the same entity are not decoded again.
int TextualBodyUtf8View(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                        std::string_view& text) noexcept;
// An entity's decoded body converted from its charset (its "charset"
// parameter, "us-ascii" when its "Content-Type" gives none). An
// unrecognised transfer encoding gives 0.
int DecodedTextUtf8(MimeEntityNode& entity, std::string& out) noexcept;
// DecodedTextUtf8's text as a view into the text kept with the entity (in
// its cache), until ReleaseDecodedTextUtf8 or the entity is released.
int DecodedTextUtf8View(MimeEntityNode& entity, std::string_view& text) noexcept;
void ReleaseDecodedTextUtf8(MimeEntityNode& entity) noexcept;

}  // namespace eml
