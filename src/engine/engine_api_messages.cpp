// Entry points for composed (outgoing) messages and the header-text encoder.

#include <memory>
#include <vector>

#include "compose/composing_rules.h"
#include "compose/outgoing_message.h"
#include "engine/engine_api_support.h"
#include "engine/engine_handle.h"
#include "parser/message_files.h"
#include "parser/mime_tree.h"
#include "writer/mime_writer.h"
#include "writer/parsed_message_writer.h"
#include "zepo_email.h"

using namespace eml;

namespace {

// The mask for calls that only an outgoing message can serve; a handle of another kind fails
// CheckHandle before ObjectOf casts it.
constexpr unsigned kOutgoingOnly = 1u << kKindOutgoing;

// Runs op on the outgoing message behind handle after the common checks;
// a failed op returns the status the message recorded.
template <class Op>
EngineStatus OnOutgoing(EmlHandle* handle, Op&& op) noexcept {
    // The handle must be checked before ObjectOf, which relies on the kind matching the type it is
    // asked for.
    EngineStatus checked = CheckHandle(handle, kOutgoingOnly);
    if (checked != status::kSuccess) return checked;
    OutgoingMessage& message = ObjectOf<OutgoingMessage>(handle);
    // The op yields true or false only, so the reason for a failure has to be read from the
    // message itself. Each op passed in must therefore leave a status behind when it returns
    // false.
    return Guarded([&] { return op(message) ? status::kSuccess : message.status; });
}

MailboxView ViewOf(const EmlMailbox& mailbox) {
    return MailboxView{mailbox.address, mailbox.displayName};
}

// Copies a caller's array of mailbox records into views; an empty list for
// a missing array or a count below 1 (the message refuses those itself).
std::vector<MailboxView> ViewsOf(const EmlMailbox* members, std::int32_t count) {
    std::vector<MailboxView> views;
    // This test must come before reserve: a count of -1 cast to size_t would ask for an enormous
    // block.
    if (members == nullptr || count < 1) return views;
    views.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) views.push_back(ViewOf(members[i]));
    return views;
}

}  // namespace

extern "C" {

EmlStatus EmlCreateMessage(EmlHandle** message) {
    if (message == nullptr) return status::kInvalidParameter;
    // No status is recorded on the object here, so a failure to make the handle is reported as
    // kNoMemory, and the unique_ptr then destroys the unused message.
    return Guarded([&] {
        auto object = std::make_unique<OutgoingMessage>();
        EmlHandle* handle = NewHandle(object.get(), kKindOutgoing);
        if (handle == nullptr) return status::kNoMemory;
        // From here on the handle is the sole owner, and the host gives the message back through
        // EmlReleaseHandle.
        object.release();
        *message = handle;
        return status::kSuccess;
    });
}

EmlStatus EmlReleaseHandle(EmlHandle** handle) {
    if (handle == nullptr) return status::kInvalidParameter;
    // Serves handles of each kind, since DestroyHandle gets no kind from here. On failure the
    // caller's variable keeps its value; on success only that one variable is cleared, so other
    // copies of the handle the host has made must not be used again.
    if (!DestroyHandle(*handle)) return status::kInvalidHandle;
    *handle = nullptr;
    return status::kSuccess;
}

EmlStatus EmlAddAuthor(EmlHandle* message, const EmlMailbox* mailbox) {
    // OnOutgoing repeats this check, but it is needed here first so that a bad handle is reported
    // ahead of a missing mailbox. The null test in turn has to precede the lambda, which
    // dereferences mailbox. The sender, reply-to and recipient calls below keep the same order.
    EngineStatus checked = CheckHandle(message, kOutgoingOnly);
    if (checked != status::kSuccess) return checked;
    if (mailbox == nullptr) return status::kInvalidParameter;
    return OnOutgoing(message, [&](OutgoingMessage& m) { return m.AddAuthor(ViewOf(*mailbox)); });
}

EmlStatus EmlSetSender(EmlHandle* message, const EmlMailbox* mailbox) {
    EngineStatus checked = CheckHandle(message, kOutgoingOnly);
    if (checked != status::kSuccess) return checked;
    if (mailbox == nullptr) return status::kInvalidParameter;
    return OnOutgoing(message, [&](OutgoingMessage& m) { return m.SetSender(ViewOf(*mailbox)); });
}

EmlStatus EmlAddReplyTo(EmlHandle* message, const EmlMailbox* mailbox) {
    EngineStatus checked = CheckHandle(message, kOutgoingOnly);
    if (checked != status::kSuccess) return checked;
    if (mailbox == nullptr) return status::kInvalidParameter;
    return OnOutgoing(message, [&](OutgoingMessage& m) { return m.AddReplyTo(ViewOf(*mailbox)); });
}

EmlStatus EmlAddRecipient(EmlHandle* message, const EmlMailbox* mailbox, int32_t kind) {
    EngineStatus checked = CheckHandle(message, kOutgoingOnly);
    if (checked != status::kSuccess) return checked;
    if (mailbox == nullptr) return status::kInvalidParameter;
    // The value of kind is not tested here; it goes to AddRecipient as given, and a refusal comes
    // back as the message's status.
    return OnOutgoing(message,
                      [&](OutgoingMessage& m) { return m.AddRecipient(ViewOf(*mailbox), kind); });
}

EmlStatus EmlAddReplyToGroup(EmlHandle* message, const char* name, const EmlMailbox* members,
                             int32_t count, int32_t disclose) {
    return OnOutgoing(message, [&](OutgoingMessage& m) {
        // The views are built inside the op, so they live until the message call has returned, and
        // a failed allocation happens under Guarded.
        std::vector<MailboxView> views = ViewsOf(members, count);
        // An empty list is passed as a null pointer, with the caller's count left as it was, so
        // that the message sees the bad input and can refuse it. A missing array with count 2
        // arrives as null and 2; a good array with count -1 arrives as null and -1.
        return m.AddReplyToGroup(name, views.empty() ? nullptr : views.data(), count,
                                 disclose != 0);
    });
}

EmlStatus EmlAddRecipientsGroup(EmlHandle* message, const char* name, const EmlMailbox* members,
                                int32_t count, int32_t kind, int32_t disclose) {
    return OnOutgoing(message, [&](OutgoingMessage& m) {
        // The same conversion as for reply-to groups: a count of 3 gives three views, while 0
        // gives a null pointer and the count 0.
        std::vector<MailboxView> views = ViewsOf(members, count);
        return m.AddRecipientsGroup(name, views.empty() ? nullptr : views.data(), count, kind,
                                    disclose != 0);
    });
}

EmlStatus EmlSetSubject(EmlHandle* message, const char* subject) {
    return OnOutgoing(message, [&](OutgoingMessage& m) { return m.SetSubject(subject); });
}

EmlStatus EmlAddHeader(EmlHandle* message, const char* name, const char* body) {
    return OnOutgoing(message, [&](OutgoingMessage& m) { return m.AddHeader(name, body); });
}

EmlStatus EmlSetTextualBody(EmlHandle* message, const char* body, int32_t format,
                            const char* otherFormat, const char* charset, int32_t encoding) {
    // Values above 3 fall back to 0, so 7 becomes 0 while 1, 2 and 3 are kept. Negative values
    // pass through unchanged.
    if (encoding == 0 || encoding > 3) encoding = 0;
    return OnOutgoing(message, [&](OutgoingMessage& m) {
        return m.SetTextualBody(body, SubtypeOfFormat(format, otherFormat), charset, encoding);
    });
}

EmlStatus EmlAddAttachment(EmlHandle* message, const char* path, int32_t encoding,
                           const char* displayName, const char* description) {
    // Only 3 selects quoted-printable; each other value, 0 and out-of-range numbers included,
    // selects base64, so this call never refuses an encoding.
    const std::int32_t stored = encoding == 3 ? ATTACH_ENC_QUOTEDPRINTABLE : ATTACH_ENC_BASE64;
    return OnOutgoing(message, [&](OutgoingMessage& m) {
        return m.AddAttachment(path, stored, displayName, description);
    });
}

EmlStatus EmlAddEncapsulatedMessage(EmlHandle* message, EmlHandle* parsed) {
    EngineStatus checked = CheckHandle(message, kOutgoingOnly);
    if (checked != status::kSuccess) return checked;
    // Both handles are checked before the outgoing message is touched, so a wrong second handle
    // leaves it as it was and its status is not involved.
    checked = CheckHandle(parsed, 1u << kKindParsed);
    if (checked != status::kSuccess) return checked;
    return OnOutgoing(message, [&](OutgoingMessage& m) {
        return m.AddEncapsulatedMessage(ObjectOf<ParsedMessage>(parsed));
    });
}

EmlStatus EmlAddMimeEntity(EmlHandle* message, const EmlEntityRecord* entity, int32_t alternative) {
    EngineStatus checked = CheckHandle(message, kOutgoingOnly);
    if (checked != status::kSuccess) return checked;
    // The lambda reads each setting through entity, so a missing record has to be refused before
    // OnOutgoing runs it.
    if (entity == nullptr) return status::kInvalidParameter;
    return OnOutgoing(message, [&](OutgoingMessage& m) {
        return m.AddMimeEntity(entity->body, SubtypeOfFormat(entity->format, entity->otherFormat),
                               entity->charset, entity->encoding, entity->displayName,
                               entity->description, alternative != 0);
    });
}

EmlStatus EmlAddMimeEntityHeader(EmlHandle* message, int32_t index, const char* name,
                                 const char* body) {
    return OnOutgoing(message,
                      [&](OutgoingMessage& m) { return m.AddMimeEntityHeader(index, name, body); });
}

EmlStatus EmlClearMessageContents(EmlHandle* message, int32_t options) {
    return OnOutgoing(message, [&](OutgoingMessage& m) { return m.ClearContents(options); });
}

EmlStatus EmlEntityCount(EmlHandle* handle, int32_t* count) {
    EngineStatus checked =
        CheckHandle(handle, KindBit(kKindOutgoing) | KindBit(kKindParsed) | KindBit(kKindEntity));
    if (checked != status::kSuccess) return checked;
    if (count == nullptr) return status::kInvalidParameter;
    switch (handle->kind) {
        case kKindOutgoing:
            *count = ObjectOf<OutgoingMessage>(handle).EntityCount();
            break;
        case kKindParsed:
            *count = EntityCount(ObjectOf<ParsedMessage>(handle));
            break;
        default: {
            MimeEntityNode& entity = ObjectOf<MimeEntityNode>(handle);
            // A negative count means failure and leaves *count untouched. The entity's own status
            // is returned if it is negative; otherwise kNoMemory stands in, so a failure is not
            // reported as success.
            const std::int32_t children = ChildCount(entity);
            // Splitting the entity's body can run out of memory.
            if (children < 0) return entity.status < 0 ? entity.status : status::kNoMemory;
            *count = children;
            break;
        }
    }
    return status::kSuccess;
}

EmlStatus EmlSaveMessage(EmlHandle* message, const char* fileName, int32_t overwrite) {
    EngineStatus checked = CheckHandle(message, KindBit(kKindOutgoing) | KindBit(kKindParsed));
    if (checked != status::kSuccess) return checked;
    // Checked here so that a refused call adds no "X-Unsent" field.
    if (fileName == nullptr) return status::kInvalidParameter;
    // Only the lowest bit counts: 1 and 3 replace an existing file, 0 and 2 do not.
    const bool replace = (overwrite & 1) != 0;
    if (message->kind == kKindOutgoing) {
        return OnOutgoing(message, [&](OutgoingMessage& m) {
            // The field must be added before the message is written. If MarkUnsent fails, nothing
            // is saved, and either failure is reported through the status of the message.
            return MarkUnsent(m) && eml::SaveMessage(m, fileName, replace) == 1;
        });
    }
    // A parsed message is saved without the unsent mark, which belongs to outgoing messages alone.
    ParsedMessage& parsed = ObjectOf<ParsedMessage>(message);
    return Guarded([&] {
        return eml::SaveMessage(parsed, fileName, replace) == 1 ? status::kSuccess : parsed.status;
    });
}

EmlStatus EmlEncodeHeaderText(const char* text, const char* charset, int32_t encoding, char* buffer,
                              int32_t* size) {
    // A missing text is an empty one (hosts' empty strings arrive as none).
    if (size == nullptr) return status::kInvalidParameter;
    return Guarded([&] {
        EncodedText encoded;
        // There is no handle in this call and so no object that could record a reason; a result
        // other than 1 is reported as kNoMemory.
        if (EncodeHostHeaderText(encoded, text, charset, encoding) != 1) {
            return status::kNoMemory;
        }
        // The view points into encoded, so it has to be handed out before the lambda ends.
        return HandOutText(encoded.view(), buffer, size);
    });
}

}  // extern "C"
