// The composition dialog's rules that need no window: the importance a
// message opens with, the recipient boxes' texts and how they are read back,
// and the conversions between the fields' text and the engine's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compose/outgoing_message.h"

namespace eml::dialogs {

enum class Importance : std::int32_t { kLow = 0, kNormal = 1, kHigh = 2 };

// The first decisive field among the extra header fields: "X-Priority" read
// as a decimal number (1, 2 High; 3 Normal; 4, 5 Low), "Importance" equal to
// "Low", "Normal" or "High" ignoring case. Normal without one.
Importance ImportanceOf(const MailArray<HeaderField>& fields) noexcept;
// The "X-Priority" body written for a level: "4", "3", "1".
const char* PriorityText(Importance level) noexcept;

// A box of kind (RCPT_TO, RCPT_CC, RCPT_BCC): every plain mailbox's address,
// then every member of the disclosed groups of that kind, each followed by
// "; ". May throw std::bad_alloc.
std::string RecipientBoxText(const OutgoingMessage& message, std::int32_t kind);

// The tokens of a box: maximal runs of characters other than ";" and " ".
std::vector<std::string_view> RecipientTokens(std::string_view box);
// A token names one recipient when it holds exactly one "@".
bool IsRecipientToken(std::string_view token) noexcept;

// A field's text (UTF-8, LF line ends) as engine text: the default code
// page, CR LF line ends. May throw std::bad_alloc.
std::string FromWidget(std::string_view text);

// The charset of a typed body: the code page's when a byte is above 127,
// else "US-ASCII".
std::string BodyCharset(std::string_view body);

}  // namespace eml::dialogs
