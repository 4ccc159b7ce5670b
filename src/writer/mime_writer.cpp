#include "writer/mime_writer.h"

#include <algorithm>
#include <new>

#include "base/no_memory.h"
#include "codecs/base64.h"
#include "codecs/quoted_printable.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "writer/header_writer.h"
#include "writer/mime_note.h"
#include "writer/parsed_message_writer.h"

namespace eml {

namespace {

// The codecs report exhaustion by their result; inside the writer it
// propagates like that of any other allocation.
void Require(int encoded) {
    if (encoded == 0) throw std::bad_alloc();
}

constexpr std::string_view kBoundaryPrefix = "_____BodyPart_=_";

void AppendDelimiter(std::string& out, std::string_view boundary) {
    out += "\r\n--";
    out += boundary;
    out += "\r\n";
}

void AppendCloseDelimiter(std::string& out, std::string_view boundary) {
    out += "\r\n--";
    out += boundary;
    out += "--\r\n";
}

// Exact length of Base64Encode's output with line breaks.
std::size_t Base64Length(std::size_t length) {
    if (length == 0) return 0;
    const std::size_t chars = (length + 2) / 3 * 4;
    return chars + 2 * ((chars - 1) / 76);
}

// Appends the base64 encoding of data with line breaks. The data is encoded
// in pieces of whole 76-character lines joined by CR LF, which gives exactly
// the text of one Base64Encode over all of it while the encoder's output
// stays small and warm in the cache instead of being a second copy of a
// large body.
void AppendBase64(std::string& out, std::string_view data) {
    constexpr std::size_t kPiece = 57 * 1024;  // 1024 lines of 57 bytes
    EncodedText piece;
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
        if (at > 0) out += "\r\n";
        Require(Base64Encode(piece, data.substr(at, kPiece), false));
        out += piece.view();
    }
}

// Appends data in the transfer encoding of a BODYENCODING-like value: 2
// base64 with line breaks, 3 quoted-printable, anything else unchanged.
void AppendEncoded(std::string& out, std::string_view data, int encoding, bool textMode) {
    if (encoding == 2) return AppendBase64(out, data);
    if (encoding != 3) {
        out += data;
        return;
    }
    EncodedText encoded;
    Require(QpEncode(encoded, data, textMode, false));
    out += encoded.view();
}

std::string_view TransferEncodingName(int encoding) {
    if (encoding == 2) return "base64";
    if (encoding == 3) return "quoted-printable";
    return "7bit";
}

// The textual body as a part: its Content-Type and Content-Transfer-Encoding
// fields, the blank line and the encoded body. Nothing follows the body.
void AppendTextPart(std::string& out, const OutgoingMessage& message, bool withBody = true) {
    out += "Content-Type: text/";
    out += message.bodySubtype.view();
    out += "; charset=";
    out += message.bodyCharset.view();
    out += "\r\nContent-Transfer-Encoding: ";
    out += TransferEncodingName(message.bodyEncoding);
    out += "\r\n\r\n";
    if (withBody) AppendEncoded(out, message.body.view(), message.bodyEncoding, true);
}

// Whether the message's body text is written as it is stored, after all
// else: a textual body alone, in neither base64 nor quoted-printable.
bool BodyGoesAsStored(const OutgoingMessage& message) {
    return message.entities.empty() && message.body.IsPresent() && message.attachments.empty() &&
           message.encapsulated.empty() && message.bodyEncoding != 2 && message.bodyEncoding != 3;
}

// Outgoing fields and the parsed fields of encapsulated messages alike.
template <class Field>
std::size_t FieldsLength(const MailArray<Field>& fields) {
    std::size_t total = 0;
    for (const Field& field : fields) total += field.name.size() + field.body.size() + 4;
    return total;
}

// A close upper estimate of the body's length, so that the text is
// allocated once: base64 lengths are exact, quoted-printable ones are at
// least the input's length and grow geometrically past it.
std::size_t EstimateBodyLength(const OutgoingMessage& message) {
    constexpr std::size_t kPartFields = 256;
    std::size_t total = kMimeNote.size() + kPartFields;
    const std::size_t body = message.body.size();
    total += message.bodyEncoding == 2 ? Base64Length(body) : body + body / 16;
    for (const FileAttachment& attachment : message.attachments) {
        total += kPartFields + attachment.displayName.size() + attachment.description.size();
        total += attachment.encoding == 3 ? attachment.length : Base64Length(attachment.length);
    }
    for (const ParsedMessage& encapsulated : message.encapsulated) {
        total += kPartFields + FieldsLength(encapsulated.fields) + encapsulated.body.size();
        for (const MimeEntityNode& entity : encapsulated.entities) {
            total += kPartFields + FieldsLength(entity.fields) + entity.body.size();
        }
    }
    for (const OutgoingEntity& entity : message.entities) {
        const std::size_t length = entity.body.size();
        total += kPartFields + FieldsLength(entity.fields) + entity.displayName.size() +
                 entity.description.size();
        total += entity.encoding == 2 ? Base64Length(length) : length + length / 16;
    }
    return total;
}

void AppendAttachmentPart(std::string& out, const FileAttachment& attachment,
                          std::string_view boundary) {
    AppendDelimiter(out, boundary);
    out += "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: ";
    out += attachment.encoding == 3 ? "quoted-printable" : "base64";
    out += "\r\nContent-Disposition: attachment; filename=";
    out += attachment.displayName.view();
    out += "\r\n";
    if (attachment.description.IsPresent()) {
        out += "Content-Description: ";
        out += attachment.description.view();
        out += "\r\n";
    }
    out += "\r\n";
}

void ReleaseEncodedTexts(OutgoingMessage& message) noexcept {
    for (FileAttachment& attachment : message.attachments) attachment.encodedText.Release();
}

int Refuse(OutgoingMessage& message, EngineStatus reason) {
    message.status = reason;
    return 0;
}

// One entity as a part; the fields the writer writes itself are removed
// from the entity first.
void AppendEntityPart(std::string& out, OutgoingMessage& message, int index,
                      std::string_view boundary) {
    AppendDelimiter(out, boundary);
    OutgoingEntity& entity = message.entities[static_cast<std::size_t>(index)];
    const bool textual = entity.textSubtype.IsPresent();
    if (textual) {
        RemoveEntityFields(message, index, "Content-Type");
        out += "Content-Type: text/";
        out += entity.textSubtype.view();
        out += "; charset=";
        out += entity.charset.IsPresent() ? entity.charset.view() : std::string_view("US-ASCII");
        out += "\r\n";
    } else if (FindEntityField(message, index, "Content-Type") < 0) {
        out += "Content-Type: application/octet-stream\r\n";
    }
    // 1-3 replace any own transfer-encoding field; other encodings send the
    // body unchanged and keep the host's field when it gave one.
    const int encoding = entity.encoding;
    const bool known = encoding == 1 || encoding == 2 || encoding == 3;
    if (known) RemoveEntityFields(message, index, "Content-Transfer-Encoding");
    if (known || FindEntityField(message, index, "Content-Transfer-Encoding") < 0) {
        out += "Content-Transfer-Encoding: ";
        out += TransferEncodingName(known ? encoding : 1);
        out += "\r\n";
    }
    if (entity.displayName.IsPresent()) {
        RemoveEntityFields(message, index, "Content-Disposition");
        out += "Content-Disposition: attachment; filename=";
        out += entity.displayName.view();
        out += "\r\n";
    }
    if (entity.description.IsPresent()) {
        RemoveEntityFields(message, index, "Content-Description");
        out += "Content-Description: ";
        out += entity.description.view();
        out += "\r\n";
    }
    for (const HeaderField& field : entity.fields) {
        out += field.name.view();
        out += ": ";
        out += field.body.view();
        out += "\r\n";
    }
    out += "\r\n";
    AppendEncoded(out, entity.body.view(), known ? encoding : 1, textual);
}

// The MIME fields and body after the header fields, by the message's shape.
void AppendMimeBody(OutgoingMessage& message, std::string& out, bool withBody = true) {
    const bool hasBody = message.body.IsPresent();
    const bool hasParts = !message.attachments.empty() || !message.encapsulated.empty();
    if (message.entities.empty() && !hasBody && !hasParts) {
        out += "\r\n";
        return;
    }
    out += "MIME-Version: 1.0\r\n";
    if (!message.entities.empty()) {
        bool alternative = false;
        for (const OutgoingEntity& entity : message.entities) alternative |= entity.alternative;
        const std::string boundary = MakeBoundary();
        out += alternative ? "Content-Type: multipart/alternative; boundary=\""
                           : "Content-Type: multipart/mixed; boundary=\"";
        out += boundary;
        out += "\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
        return WriteEntityBody(message, boundary, out);
    }
    if (!hasParts) return AppendTextPart(out, message, withBody);
    const std::string boundary = MakeBoundary();
    out += "Content-Type: multipart/mixed; boundary=\"";
    out += boundary;
    out += "\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
    WriteMixedBody(message, boundary, out);
}

}  // namespace

std::string MakeBoundary() {
    const std::string ticks = std::to_string(platform::TickCount());
    std::string boundary(kBoundaryPrefix);
    boundary += ticks;
    boundary += ticks;
    return boundary;
}

void WriteMixedBody(OutgoingMessage& message, std::string_view boundary, std::string& out) {
    out += kMimeNote;
    if (message.body.IsPresent()) {
        AppendDelimiter(out, boundary);
        AppendTextPart(out, message);
    }
    for (FileAttachment& attachment : message.attachments) {
        AppendAttachmentPart(out, attachment, boundary);
        if (attachment.encoding == 3) {
            // The delimiter's own CR LF ends a quoted-printable part; another
            // CR LF would decode as two more bytes of the file.
            Require(EncodeAttachment(attachment, kEncodeQuotedPrintable, false));
            out += attachment.encodedText.view();
            attachment.encodedText.Release();
        } else {
            // Base64 goes straight into the text, piece by piece, with the
            // same result as EncodeAttachment's whole encoded text followed
            // by CR LF (which base64 readers ignore).
            const std::size_t length =
                std::min<std::size_t>(attachment.length, attachment.data.size());
            AppendBase64(out, std::string_view(attachment.data).substr(0, length));
            out += "\r\n";
        }
    }
    std::string encapsulatedText;
    for (ParsedMessage& encapsulated : message.encapsulated) {
        AppendDelimiter(out, boundary);
        out += "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
        Require(RenderMessageText(encapsulated, encapsulatedText));
        out += encapsulatedText;
    }
    AppendCloseDelimiter(out, boundary);
}

void WriteEntityBody(OutgoingMessage& message, std::string_view boundary, std::string& out) {
    out += kMimeNote;
    const int count = static_cast<int>(message.entities.size());
    for (int i = 0; i < count; ++i) AppendEntityPart(out, message, i, boundary);
    AppendCloseDelimiter(out, boundary);
}

int FindEntityField(const OutgoingMessage& message, int entityIndex, std::string_view name) {
    if (entityIndex < 0 || static_cast<std::size_t>(entityIndex) >= message.entities.size()) {
        return -1;
    }
    const MailArray<HeaderField>& fields =
        message.entities[static_cast<std::size_t>(entityIndex)].fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (EqualsNoCase(fields[i].name.view(), name)) return static_cast<int>(i);
    }
    return -1;
}

void RemoveEntityFields(OutgoingMessage& message, int entityIndex, std::string_view name) {
    if (entityIndex < 0 || static_cast<std::size_t>(entityIndex) >= message.entities.size()) {
        return;
    }
    MailArray<HeaderField>& fields = message.entities[static_cast<std::size_t>(entityIndex)].fields;
    std::erase_if(
        fields, [name](const HeaderField& field) { return EqualsNoCase(field.name.view(), name); });
}

int EncodeAttachment(FileAttachment& attachment, int mode, bool releaseData) {
    attachment.encodedText.Release();
    if (mode != kEncodeBase64 && mode != kEncodeQuotedPrintable) return 0;
    const std::size_t length = std::min<std::size_t>(attachment.length, attachment.data.size());
    if (length > 0) {
        const int ok = mode == kEncodeBase64
                           ? Base64Encode(attachment.encodedText, attachment.data.data(),
                                          static_cast<std::uint32_t>(length), false)
                           : QpEncode(attachment.encodedText, attachment.data.data(),
                                      static_cast<std::uint32_t>(length), false, false);
        if (ok == 0) return 0;
    }
    if (releaseData) {
        std::string().swap(attachment.data);
        attachment.length = 0;
    }
    return 1;
}

namespace {

// RenderMessage, with the body left out of the text when apart is given
// and BodyGoesAsStored (apart then views it).
int RenderOutgoing(OutgoingMessage& message, bool forFile, std::string_view* apart) {
    message.messageText.Clear();
    if (apart != nullptr) *apart = {};
    const bool leaveOut = apart != nullptr && BodyGoesAsStored(message);
    const int rendered = GuardNoMemory(message.status, [&] {
        const EngineStatus sendable = forFile ? status::kSuccess : CheckSendable(message);
        if (sendable != status::kSuccess) return Refuse(message, sendable);
        // One allocation for the whole text in the usual case.
        std::string text;
        text.reserve(EstimateHeaderLength(message) +
                     (leaveOut ? kMimeNote.size() + 256 : EstimateBodyLength(message)));
        const EngineStatus fields = AppendHeaderFields(message, forFile, text);
        if (fields != status::kSuccess) return Refuse(message, fields);
        AppendMimeBody(message, text, !leaveOut);
        message.messageText.Adopt(std::move(text));
        if (leaveOut) *apart = message.body.view();
        return 1;
    });
    // The text is adopted last, so a failure leaves it none.
    if (!rendered) ReleaseEncodedTexts(message);
    return rendered;
}

}  // namespace

int RenderMessage(OutgoingMessage& message, bool forFile) {
    return RenderOutgoing(message, forFile, nullptr);
}

int RenderMessageApart(OutgoingMessage& message, std::string_view& body) {
    return RenderOutgoing(message, false, &body);
}

int SaveMessage(OutgoingMessage& message, const char* fileName, bool overwrite) {
    if (fileName == nullptr || *fileName == '\0') {
        message.status = status::kInvalidParameter;
        return 0;
    }
    // The file is created first, so an existing one is refused before any
    // work; a replaced file stays as it was when the rendering fails.
    platform::OutputFile file;
    const platform::FileResult created = file.Create(fileName, overwrite);
    if (created != platform::FileResult::kOk) {
        message.status =
            created == platform::FileResult::kNoMemory ? status::kNoMemory : status::kFailed;
        return 0;
    }
    if (!RenderMessage(message, true)) {
        file.Discard();
        return 0;
    }
    const platform::FileResult written = file.Write(message.messageText.view());
    message.messageText.Clear();
    // A close that fails means the data may not have reached the file.
    const platform::FileResult closed = file.Close();
    if (written != platform::FileResult::kOk || closed != platform::FileResult::kOk) {
        message.status = status::kFailed;
        return 0;
    }
    return 1;
}

std::string_view GetMessageText(const OutgoingMessage& message) {
    return message.messageText.view();
}

void ClearMessageText(OutgoingMessage& message) {
    message.messageText.Clear();
}

}  // namespace eml
