// MIME body writer (RFC 2045, RFC 2046 section 5.1): renders a composed
// message whole - header section, MIME fields and body in one of four shapes
// (no body, one text part, multipart/mixed, or the host's own entities as
// multipart/mixed or multipart/alternative) - into its messageText, and
// saves composed messages to files. Also the envelope enumeration of
// authors and recipients that the SMTP client uses.
//
// Core operations return 1 on success or 0 with the reason in the message's
// status (-1 memory, -5 file failures, -9/-10/-11 send checks, -14 missing
// file name). They never throw; the steps they run let std::bad_alloc
// propagate to RenderMessage's guard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compose/outgoing_message.h"

namespace eml {

// Renders the whole message into message.messageText (emptied first).
// forFile clear: the send checks run and "Date" and "Message-ID" are
// written; forFile set: neither. A failure leaves messageText empty.
// Rendering removes for good the entity fields it writes itself.
int RenderMessage(OutgoingMessage& message, bool forFile);

// RenderMessage for a sender that writes a body going out as it is stored
// (a textual body alone, not base64 or quoted-printable) straight from the
// message: messageText then holds the text before the body and body views
// the body, the two together being RenderMessage's text. For any other
// message body is empty and messageText the whole text.
int RenderMessageApart(OutgoingMessage& message, std::string_view& body);

// "_____BodyPart_=_" and the tick count written twice.
std::string MakeBoundary();

// The multipart/mixed body: the note, the textual body, each attachment,
// each encapsulated message, the close delimiter. Quoted-printable
// attachments are encoded through EncodeAttachment and released after use;
// base64 ones are encoded straight into out, a few lines at a time (the same
// text, without a second whole copy). Appends to out.
void WriteMixedBody(OutgoingMessage& message, std::string_view boundary, std::string& out);

// The body built from the host's entities. Own fields that the writer
// replaces are removed from the entities.
void WriteEntityBody(OutgoingMessage& message, std::string_view boundary, std::string& out);

// Index of the first own field of entity entityIndex named name (ASCII case
// ignored); -1 when there is none or the index is out of range.
int FindEntityField(const OutgoingMessage& message, int entityIndex, std::string_view name);

// Removes from the entity every own field of that name.
void RemoveEntityFields(OutgoingMessage& message, int entityIndex, std::string_view name);

// Attachment encoding modes.
inline constexpr int kEncodeBase64 = 1;
inline constexpr int kEncodeQuotedPrintable = 2;

// Fills attachment.encodedText (releasing the previous one): mode 1
// base64 with line breaks, mode 2 quoted-printable in binary mode. An
// attachment without data succeeds with no encoded text. releaseData frees
// the file data afterwards. 0 for another mode or lack of memory.
int EncodeAttachment(FileAttachment& attachment, int mode, bool releaseData);

// Renders the message for a file and writes it in one write. fileName null
// or empty: -14; the file cannot be created (overwrite clear and it exists,
// or any other reason) or written: -5; a failed rendering leaves a new
// file empty with RenderMessage's status. An existing regular file is
// replaced whole or not at all (platform::OutputFile).
int SaveMessage(OutgoingMessage& message, const char* fileName, bool overwrite);

// The rendered text (empty when none is held) and its release.
std::string_view GetMessageText(const OutgoingMessage& message);
void ClearMessageText(OutgoingMessage& message);

}  // namespace eml
