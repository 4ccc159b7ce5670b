// The body parts of an outgoing message: the textual body, file
// attachments, encapsulated messages and the host's own MIME entities.
// They exclude each other: a textual body, an attachment or an
// encapsulated message removes the entities; an entity removes the
// textual body, the attachments and the encapsulated messages.
#include <string>
#include <utility>

#include "base/no_memory.h"
#include "compose/outgoing_checks.h"
#include "compose/outgoing_message.h"
#include "platform/files.h"
#include "text/char_rules.h"

namespace eml {

namespace {

// The base name kept with an attachment is cut to this many bytes.
constexpr std::size_t kMaxFileName = 511;

template <class List>
void Release(List& list) noexcept {
    List().swap(list);
}

// 0 (auto) chooses 7bit for a 7-bit clean body, else base64.
std::int32_t AutoEncoding(std::string_view body) noexcept {
    return Is7BitBody(body) ? BODY_ENC_7BIT : BODY_ENC_BASE64;
}

// Step 2 of AddAttachment: everything that fails here, memory included,
// is -20.
EngineStatus ReadAttachmentFile(const char* path, FileAttachment& attachment) noexcept {
    if (path == nullptr) return status::kAttachmentFailed;
    bool read = false;
    const bool ran = RanWithoutExhaustion([&] {
        read = platform::ReadWholeFile(path, attachment.data) == platform::FileResult::kOk;
        if (!read) return;
        attachment.length = static_cast<std::uint32_t>(attachment.data.size());
        attachment.path.Set(path);
        attachment.fileName.Set(platform::BaseName(path).substr(0, kMaxFileName));
    });
    return ran && read ? status::kSuccess : status::kAttachmentFailed;
}

}  // namespace

void OutgoingMessage::ClearTextualBody() noexcept {
    body.Clear();
    bodySubtype.Clear();
    bodyCharset.Clear();
    bodyEncoding = 0;
}

bool OutgoingMessage::SetTextualBody(const char* text, const char* subtype, const char* charset,
                                     std::int32_t encoding) noexcept {
    // 1. The old body and every entity go, whatever the checks say.
    ClearTextualBody();
    Release(entities);
    // The text is measured once for the check and the copy (an absent body
    // checks as empty).
    const std::string_view view = text != nullptr ? std::string_view(text) : std::string_view();
    // 2.-5. Checks, in this order.
    if (encoding == BODY_ENC_7BIT && !Is7BitBody(view)) return Fail(status::kMustEncodeBody);
    if (subtype != nullptr && !IsToken(subtype)) return Fail(status::kInvalidFormat);
    return GuardNoMemory(status, [&] {
        MailString storedSubtype;
        storedSubtype.Set(subtype != nullptr ? subtype : "plain");
        MailString storedCharset;
        if (charset == nullptr) {
            storedCharset.Set("US-ASCII");
        } else {
            const EngineStatus checked =
                PrepareParameterValue(charset, status::kInvalidCharset, storedCharset);
            if (checked != status::kSuccess) return Fail(checked);
        }
        std::int32_t storedEncoding = encoding;
        if (encoding == BODY_ENC_AUTO) {
            storedEncoding = AutoEncoding(view);
        } else if (encoding < BODY_ENC_7BIT || encoding > BODY_ENC_QUOTEDPRINTABLE) {
            return Fail(status::kInvalidParameter);
        }
        // 6. Store.
        MailString storedBody;
        if (text != nullptr) storedBody.SetNulFree(view);
        body = std::move(storedBody);
        bodySubtype = std::move(storedSubtype);
        bodyCharset = std::move(storedCharset);
        bodyEncoding = storedEncoding;
        return true;
    });
}

bool OutgoingMessage::AddAttachment(const char* path, std::int32_t encoding,
                                    const char* displayName, const char* description) noexcept {
    Release(entities);
    return GuardNoMemory(status, [&] {
        FileAttachment attachment;
        const EngineStatus read = ReadAttachmentFile(path, attachment);
        if (read != status::kSuccess) return Fail(read);
        if (encoding != ATTACH_ENC_BASE64 && encoding != ATTACH_ENC_QUOTEDPRINTABLE) {
            return Fail(status::kInvalidParameter);
        }
        attachment.encoding = encoding;
        const EngineStatus named =
            displayName == nullptr
                ? FileNameAsDisplayName(attachment.fileName.view(), attachment.displayName)
                : PrepareParameterValue(displayName, status::kInvalidDisplayName,
                                        attachment.displayName);
        if (named != status::kSuccess) return Fail(named);
        if (!DescriptionValid(description)) return Fail(status::kInvalidFieldBody);
        attachment.description.Set(description);
        attachments.push_back(std::move(attachment));
        return true;
    });
}

bool OutgoingMessage::AddEncapsulatedMessage(const ParsedMessage& message) noexcept {
    Release(entities);
    return GuardNoMemory(status, [&] {
        encapsulated.push_back(message);
        return true;
    });
}

bool OutgoingMessage::AddMimeEntity(const char* text, const char* subtype, const char* charset,
                                    std::int32_t encoding, const char* displayName,
                                    const char* description, bool alternative) noexcept {
    // 1. An entity replaces the other kinds of body.
    ClearTextualBody();
    Release(attachments);
    Release(encapsulated);
    // 2.-3. Only auto, base64 and quoted-printable may carry 8-bit text or
    // long lines; everything else is sent as it is.
    const bool encodes = encoding == ENTITY_ENC_AUTO || encoding == ENTITY_ENC_BASE64 ||
                         encoding == ENTITY_ENC_QUOTEDPRINTABLE;
    if (!encodes && !Is7BitBody(text)) return Fail(status::kMustEncodeBody);
    if (subtype != nullptr && !IsToken(subtype)) return Fail(status::kInvalidFormat);
    return GuardNoMemory(status, [&] {
        OutgoingEntity entity;
        entity.textSubtype.Set(subtype);
        // 4. No charset stays none: the text body's default is not used here.
        if (charset != nullptr) {
            const EngineStatus checked =
                PrepareParameterValue(charset, status::kInvalidCharset, entity.charset);
            if (checked != status::kSuccess) return Fail(checked);
        }
        // 5.
        if (encoding == ENTITY_ENC_AUTO) {
            entity.encoding = AutoEncoding(text != nullptr ? std::string_view(text) : "");
        } else if (encoding >= ENTITY_ENC_7BIT && encoding <= ENTITY_ENC_QUOTEDPRINTABLE) {
            entity.encoding = encoding;
        } else {
            entity.encoding = kEntityEncodingOther;
        }
        // 6.-7.
        if (displayName != nullptr) {
            const EngineStatus named =
                PrepareParameterValue(displayName, status::kInvalidDisplayName, entity.displayName);
            if (named != status::kSuccess) return Fail(named);
        }
        if (!DescriptionValid(description)) return Fail(status::kInvalidFieldBody);
        entity.description.Set(description);
        // 8.
        entity.body.Set(text);
        entity.alternative = alternative;
        entities.push_back(std::move(entity));
        return true;
    });
}

bool OutgoingMessage::AddMimeEntityHeader(std::int32_t index, const char* name,
                                          const char* text) noexcept {
    if (index < 0 || index >= EntityCount()) return Fail(status::kInvalidParameter);
    if (name == nullptr) return Fail(status::kInvalidFieldName);
    const std::string_view trimmed = TrimSpaces(name);
    if (!IsFieldName(trimmed)) return Fail(status::kInvalidFieldName);
    if (!IsHeaderText(text)) return Fail(status::kInvalidFieldBody);
    return GuardNoMemory(status, [&] {
        HeaderField field;
        field.name.Set(trimmed);
        field.body.Set(text);
        entities[static_cast<std::size_t>(index)].fields.push_back(std::move(field));
        return true;
    });
}

}  // namespace eml
