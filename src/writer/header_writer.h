// Header section writer: the address fields, subject, date, message
// identifier and extra fields of a composed message, in their fixed order
// (RFC 2822 sections 3.3, 3.4, 3.6), with address lists folded at 78
// characters, and unstructured fields folded only where a line would exceed
// 998. The writer never encodes header text; it writes what the outgoing
// message stores.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "compose/outgoing_message.h"
#include "parser/mailbox.h"

namespace eml {

// A line of an address field is folded before it grows beyond this many
// characters; the ", " separator never moves, so a line may end at 80.
inline constexpr int kFoldLimit = 78;

// The display-name or group-name text as written: names that begin with a
// double quote or hold encoded words stay as stored when they read back as
// one phrase (quoted strings and comments closed, no "," ";" ":" "<" ">"
// "@" "[" "]" "\" outside them); any other name is put in double quotes,
// with a backslash before each double quote and backslash inside it (so a
// name like 5" screen cannot open an unclosed string).
// The name is trimmed of spaces first (and of a CR LF that this leaves at
// either end); an empty name gives an empty text.
std::string QuotedName(std::string_view name);

// The mailbox as written in an address list, with the folds it needs.
// column (characters already on the current line) is updated; indent is the
// number of spaces that begin a continuation line.
std::string FormatMailbox(const Mailbox& mailbox, int& column, int indent);

// The group, disclosed with its members and closing ";" or undisclosed as
// name":;", with the folds it needs; column is updated.
std::string FormatGroup(const AddressGroup& group, int& column, int indent);

// A new message identifier with its angle brackets: the local time with
// milliseconds, the tick count, a per-process sequence number and the
// process id before the "@", the official host name after it (the tick
// count again when the host name cannot be had).
std::string MakeMessageId();

// The identifier from its pieces (MakeMessageId gathers them); dateText is
// the formatted local time, empty when it could not be had, and hostName is
// empty when the host name could not be resolved.
std::string ComposeMessageId(std::string_view dateText, std::uint32_t ticks, std::uint32_t sequence,
                             unsigned long processId, std::string_view hostName);

// The send checks: 1 when the message may be sent, else -9 (no author),
// -10 (several authors, no sender) or -11 (no recipient and no group).
EngineStatus CheckSendable(const OutgoingMessage& message);

// A close upper estimate of what AppendHeaderFields writes, folds
// included, for reserving the text once.
std::size_t EstimateHeaderLength(const OutgoingMessage& message);

// Appends the header fields that precede the MIME fields: From, Sender, To,
// Cc, Reply-To, Subject, then (when not for a file) Date and Message-ID,
// then the extra fields. 1 on success; -1 when the date cannot be
// formatted for lack of memory. May throw std::bad_alloc (the caller,
// RenderMessage, catches it).
EngineStatus AppendHeaderFields(const OutgoingMessage& message, bool forFile, std::string& out);

}  // namespace eml
