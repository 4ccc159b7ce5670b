// OutgoingMessage: a message being composed - mailboxes and groups, subject,
// extra header fields, textual body, file attachments, encapsulated messages
// and the host's own MIME entities - and, after rendering, its text.
// Every operation validates its input (RFC 2822 section 3, RFC 2045/2046),
// so the writer renders what is stored without further checks.
//
// Operations return true (1) on success, or false (0) with the reason in
// `status`. They never throw. A refused call changes nothing except what
// its first step clears (the sender for SetSender, the subject for
// SetSubject, the body and entities for SetTextualBody, the entities for
// AddAttachment and AddEncapsulatedMessage, the body, attachments and
// encapsulated messages for AddMimeEntity).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "codecs/base64.h"
#include "parser/header_field.h"
#include "parser/mailbox.h"
#include "parser/mime_tree.h"
#include "text/mail_array.h"
#include "text/mail_string.h"

namespace eml {

// Type-library enumerations taken by the operations. Arguments arrive as
// plain 32-bit numbers, so values outside these sets reach the checks.
enum RECIPIENTTYPE : std::int32_t { RCPT_TO = 1, RCPT_CC = 2, RCPT_BCC = 3 };
enum BODYENCODING : std::int32_t {
    BODY_ENC_AUTO = 0,
    BODY_ENC_7BIT = 1,
    BODY_ENC_BASE64 = 2,
    BODY_ENC_QUOTEDPRINTABLE = 3,
};
enum ATTACHENCODING : std::int32_t { ATTACH_ENC_BASE64 = 2, ATTACH_ENC_QUOTEDPRINTABLE = 3 };
enum ENTITYENCODING : std::int32_t {
    ENTITY_ENC_AUTO = 0,
    ENTITY_ENC_7BIT = 1,
    ENTITY_ENC_BASE64 = 2,
    ENTITY_ENC_QUOTEDPRINTABLE = 3,
    ENTITY_ENC_OTHER = 4,
};
enum MSGCLEAROPTIONS : std::int32_t {
    MSG_CLEAR_AUTHORS = 1,
    MSG_CLEAR_REPLYTO = 2,
    MSG_CLEAR_RECIPIENTS = 4,
    MSG_CLEAR_HEADERS = 8,
    MSG_CLEAR_ATTACHMENTS = 16,
    MSG_CLEAR_MESSAGES = 32,
    MSG_CLEAR_ENTITIES = 64,
    MSG_CLEAR_ALL = 127,
};

// The stored encoding of an entity whose body is sent unchanged.
inline constexpr std::int32_t kEntityEncodingOther = -1;

// A mailbox as a caller hands it in: two texts, each null for none. The
// operations copy what they keep.
struct MailboxView {
    const char* address = nullptr;
    const char* displayName = nullptr;

    static MailboxView Of(const Mailbox& mailbox) noexcept {
        return {mailbox.address.OrNull(), mailbox.displayName.OrNull()};
    }
};

struct AddressGroup {
    MailString name;             // trimmed, never empty
    MailArray<Mailbox> members;  // at least one
    bool disclose = false;
};

struct FileAttachment {
    MailString path;
    MailString fileName;                        // base name with extension, at most 511 bytes
    std::string data;                           // the file's bytes, read when added
    std::uint32_t length = 0;                   // bytes in data (0 once the writer released it)
    EncodedText encodedText;                    // filled only while rendering; not copied
    std::int32_t encoding = ATTACH_ENC_BASE64;  // 2 base64, 3 quoted-printable
    MailString displayName;                     // written after "filename=" as stored
    MailString description;                     // or none

    FileAttachment() = default;
    FileAttachment(FileAttachment&&) noexcept = default;
    FileAttachment& operator=(FileAttachment&&) noexcept = default;
    // Copies everything but the transient encoded text. May throw
    // std::bad_alloc.
    FileAttachment(const FileAttachment& other);
    FileAttachment& operator=(const FileAttachment& other);
};

struct OutgoingEntity {
    MailString body;
    MailString textSubtype;                   // none: a non-textual entity
    MailString charset;                       // or none
    std::int32_t encoding = ENTITY_ENC_7BIT;  // 1 7bit, 2 base64, 3 QP, -1 other
    MailString displayName;                   // or none
    MailString description;                   // or none
    MailArray<HeaderField> fields;            // the entity's own header fields
    bool alternative = false;
};

class OutgoingMessage {
  public:
    // Members in their documented order. Public so the writer can read
    // them (and release the encoded text and replaced entity fields it
    // owns while rendering); everything else changes them only through the
    // operations below.
    MailArray<Mailbox> authors;
    Mailbox sender;  // an absent address means none
    MailArray<Mailbox> replyTo;
    MailArray<AddressGroup> replyToGroups;
    MailArray<Mailbox> to;
    MailArray<Mailbox> cc;
    MailArray<Mailbox> bcc;
    MailArray<AddressGroup> toGroups;
    MailArray<AddressGroup> ccGroups;
    MailArray<AddressGroup> bccGroups;
    MailString subject;  // or none
    MailArray<HeaderField> headers;
    MailString body;                // textual body, or none
    MailString bodySubtype;         // "plain" when set without one
    MailString bodyCharset;         // "US-ASCII" when set without one
    std::int32_t bodyEncoding = 0;  // 1 7bit, 2 base64, 3 QP once set; 0 before
    MailArray<FileAttachment> attachments;
    MailArray<ParsedMessage> encapsulated;  // owned deep copies
    MailArray<OutgoingEntity> entities;
    MailString messageText;  // the rendered text
    EngineStatus status = status::kSuccess;

    // Copying copies everything deeply (and may throw std::bad_alloc);
    // CopyFrom is the non-throwing form.
    OutgoingMessage() = default;
    OutgoingMessage(const OutgoingMessage&) = default;
    OutgoingMessage& operator=(const OutgoingMessage&) = default;
    OutgoingMessage(OutgoingMessage&&) noexcept = default;
    OutgoingMessage& operator=(OutgoingMessage&&) noexcept = default;

    // Replaces this message by a deep copy of other; on memory exhaustion
    // this message is unchanged and status is -1.
    bool CopyFrom(const OutgoingMessage& other) noexcept;

    // Mailboxes. SetSender with an absent address clears the sender.
    bool AddAuthor(const MailboxView& mailbox) noexcept;
    bool SetSender(const MailboxView& mailbox) noexcept;
    bool AddReplyTo(const MailboxView& mailbox) noexcept;
    bool AddRecipient(const MailboxView& mailbox, std::int32_t kind) noexcept;

    // Groups of count mailboxes from members.
    bool AddReplyToGroup(const char* name, const MailboxView* members, std::int32_t count,
                         bool disclose) noexcept;
    bool AddRecipientsGroup(const char* name, const MailboxView* members, std::int32_t count,
                            std::int32_t kind, bool disclose) noexcept;

    bool SetSubject(const char* text) noexcept;
    bool AddHeader(const char* name, const char* body) noexcept;

    // Texts are null for none.
    bool SetTextualBody(const char* body, const char* subtype, const char* charset,
                        std::int32_t encoding) noexcept;
    // Reads the whole file at path now.
    bool AddAttachment(const char* path, std::int32_t encoding, const char* displayName,
                       const char* description) noexcept;
    // Appends a deep copy of message.
    bool AddEncapsulatedMessage(const ParsedMessage& message) noexcept;
    bool AddMimeEntity(const char* body, const char* subtype, const char* charset,
                       std::int32_t encoding, const char* displayName, const char* description,
                       bool alternative) noexcept;
    // index is 0-based among entities.
    bool AddMimeEntityHeader(std::int32_t index, const char* name, const char* body) noexcept;

    // options: MSGCLEAROPTIONS bits, each independent. Always succeeds.
    bool ClearContents(std::int32_t options) noexcept;

    std::int32_t EntityCount() const noexcept { return static_cast<std::int32_t>(entities.size()); }
    std::int32_t AttachmentCount() const noexcept {
        return static_cast<std::int32_t>(attachments.size());
    }
    std::int32_t EncapsulatedCount() const noexcept {
        return static_cast<std::int32_t>(encapsulated.size());
    }
    bool HasTextualBody() const noexcept { return body.IsPresent(); }
    bool HasSender() const noexcept { return sender.address.IsPresent(); }

  private:
    bool Fail(EngineStatus reason) noexcept {
        status = reason;
        return false;
    }
    MailArray<Mailbox>* RecipientList(std::int32_t kind) noexcept;
    MailArray<AddressGroup>* RecipientGroupList(std::int32_t kind) noexcept;
    bool AddMailboxTo(MailArray<Mailbox>* list, const MailboxView& mailbox) noexcept;
    bool AddGroupTo(MailArray<AddressGroup>* list, const char* name, const MailboxView* members,
                    std::int32_t count, bool disclose) noexcept;
    void ClearTextualBody() noexcept;
};

}  // namespace eml
