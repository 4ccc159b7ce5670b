// The outgoing message's mailboxes, groups, subject, extra header fields,
// clearing and copying. The body parts are in outgoing_parts.cpp.
#include "compose/outgoing_message.h"

#include <type_traits>
#include <utility>

#include "base/no_memory.h"
#include "compose/outgoing_checks.h"
#include "text/char_rules.h"

namespace eml {

namespace {

// Checks nothing itself: callers pass the view through CheckMailbox first, and call this inside
// GuardNoMemory because storing the strings can run out of memory.
Mailbox CopyMailbox(const MailboxView& view) {
    Mailbox mailbox;
    mailbox.address.Set(view.address);
    mailbox.displayName.Set(view.displayName);
    return mailbox;
}

}  // namespace

// The members are copied by name, so a member added to the class has to be added here as well, or
// copies will silently lack it.
FileAttachment::FileAttachment(const FileAttachment& other)
    : path(other.path),
      fileName(other.fileName),
      data(other.data),
      length(other.length),
      encoding(other.encoding),
      displayName(other.displayName),
      description(other.description) {}

FileAttachment& FileAttachment::operator=(const FileAttachment& other) {
    if (this != &other) {
        // The copy is complete before this object is touched, so an exception while copying leaves
        // the old attachment whole.
        FileAttachment copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool OutgoingMessage::CopyFrom(const OutgoingMessage& other) noexcept {
    if (this == &other) return true;
    return GuardNoMemory(status, [&] {
        // Everything that can run out of memory while copying happens in this local message; the
        // contents here are replaced only once it is complete.
        OutgoingMessage copy(other);
        *this = std::move(copy);
        return true;
    });
}

// list is null for a bad recipient kind, reported after the mailbox check.
bool OutgoingMessage::AddMailboxTo(MailArray<Mailbox>* list, const MailboxView& mailbox) noexcept {
    const EngineStatus checked = CheckMailbox(mailbox);
    if (checked != status::kSuccess) return Fail(checked);
    if (list == nullptr) return Fail(status::kInvalidParameter);
    return GuardNoMemory(status, [&] {
        list->push_back(CopyMailbox(mailbox));
        return true;
    });
}

// An unknown kind gives null instead of failing here, which lets AddMailboxTo choose the status: a
// bad kind together with a null address reports kInvalidAddress, not kInvalidParameter.
MailArray<Mailbox>* OutgoingMessage::RecipientList(std::int32_t kind) noexcept {
    switch (kind) {
        case RCPT_TO:
            return &to;
        case RCPT_CC:
            return &cc;
        case RCPT_BCC:
            return &bcc;
        default:
            return nullptr;
    }
}

MailArray<AddressGroup>* OutgoingMessage::RecipientGroupList(std::int32_t kind) noexcept {
    switch (kind) {
        case RCPT_TO:
            return &toGroups;
        case RCPT_CC:
            return &ccGroups;
        case RCPT_BCC:
            return &bccGroups;
        default:
            return nullptr;
    }
}

bool OutgoingMessage::AddAuthor(const MailboxView& mailbox) noexcept {
    return AddMailboxTo(&authors, mailbox);
}

bool OutgoingMessage::AddReplyTo(const MailboxView& mailbox) noexcept {
    return AddMailboxTo(&replyTo, mailbox);
}

bool OutgoingMessage::AddRecipient(const MailboxView& mailbox, std::int32_t kind) noexcept {
    return AddMailboxTo(RecipientList(kind), mailbox);
}

bool OutgoingMessage::SetSender(const MailboxView& mailbox) noexcept {
    // The old sender goes before any check, so a refused mailbox leaves the message with no sender
    // rather than the previous one. A null address is the way to remove the sender and counts as
    // success, whatever the display name holds.
    sender = Mailbox();
    if (mailbox.address == nullptr) return true;
    const EngineStatus checked = CheckMailbox(mailbox);
    if (checked != status::kSuccess) return Fail(checked);
    return GuardNoMemory(status, [&] {
        sender = CopyMailbox(mailbox);
        return true;
    });
}

// Steps of both group operations; list is null for a bad recipient kind,
// which is only reported once the members have been checked.
bool OutgoingMessage::AddGroupTo(MailArray<AddressGroup>* list, const char* name,
                                 const MailboxView* members, std::int32_t count,
                                 bool disclose) noexcept {
    // Requiring at least one member also keeps the later cast of count to an unsigned size from
    // wrapping.
    if (name == nullptr || members == nullptr || count < 1) return Fail(status::kInvalidParameter);
    const std::string_view trimmed = TrimSpaces(name);
    // The trimmed name is checked too: trimming " \r\n " or "Team\r\n "
    // leaves a CR LF at the end, which is no longer header text.
    if (!IsHeaderText(name) || trimmed.empty() || !IsHeaderText(trimmed)) {
        return Fail(status::kInvalidDisplayName);
    }
    // All members are checked before any is copied; the first bad one decides the status, and no
    // part of the group is added.
    for (std::int32_t i = 0; i < count; ++i) {
        const EngineStatus checked = CheckMailbox(members[i]);
        if (checked != status::kSuccess) return Fail(checked);
    }
    if (list == nullptr) return Fail(status::kInvalidParameter);
    return GuardNoMemory(status, [&] {
        // The group is filled as a local and joins the list in the last step, so running out of
        // memory while copying members never leaves a half-filled group in the message.
        AddressGroup group;
        group.name.Set(trimmed);
        group.members.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) group.members.push_back(CopyMailbox(members[i]));
        group.disclose = disclose;
        list->push_back(std::move(group));
        return true;
    });
}

bool OutgoingMessage::AddReplyToGroup(const char* name, const MailboxView* members,
                                      std::int32_t count, bool disclose) noexcept {
    return AddGroupTo(&replyToGroups, name, members, count, disclose);
}

bool OutgoingMessage::AddRecipientsGroup(const char* name, const MailboxView* members,
                                         std::int32_t count, std::int32_t kind,
                                         bool disclose) noexcept {
    return AddGroupTo(RecipientGroupList(kind), name, members, count, disclose);
}

bool OutgoingMessage::SetSubject(const char* text) noexcept {
    // Cleared before the check: after a refusal the subject is empty, not the earlier text. The
    // line check counts from column 9, the length of "Subject" plus the colon and space.
    subject.Clear();
    if (!IsHeaderText(text) || !FitsHeaderLines("Subject", text)) {
        return Fail(status::kInvalidFieldBody);
    }
    return GuardNoMemory(status, [&] {
        subject.Set(text);
        return true;
    });
}

bool OutgoingMessage::AddHeader(const char* name, const char* body) noexcept {
    if (!IsFieldName(name)) return Fail(status::kInvalidFieldName);
    // Fields the writer produces itself would appear twice if accepted here. They get
    // kInvalidParameter, which tells them apart from a malformed name.
    if (IsWriterFieldName(name)) return Fail(status::kInvalidParameter);
    // The name's length counts towards the first line, so a body accepted under a short name can
    // be refused under a longer one.
    if (!IsHeaderText(body) || !FitsHeaderLines(name, body)) return Fail(status::kInvalidFieldBody);
    return GuardNoMemory(status, [&] {
        HeaderField field;
        field.name.Set(name);
        field.body.Set(body);
        // No search for the same name is made: repeated calls keep every field, in the order
        // added.
        headers.push_back(std::move(field));
        return true;
    });
}

bool OutgoingMessage::ClearContents(std::int32_t options) noexcept {
    // clear() keeps capacity; swapping with empty arrays frees it, and
    // neither allocates.
    auto release = [](auto& list) { std::decay_t<decltype(list)>().swap(list); };
    // Each bit is tested on its own, so options can be combined, and unknown bits are ignored. No
    // option reaches the sender or the subject; those are reset through SetSender and SetSubject.
    if (options & MSG_CLEAR_AUTHORS) release(authors);
    if (options & MSG_CLEAR_REPLYTO) {
        release(replyTo);
        release(replyToGroups);
    }
    // Single recipients and groups go together, since RecipientCount and RecipientAt draw on both.
    // Pointers obtained from RecipientAt are invalid afterwards.
    if (options & MSG_CLEAR_RECIPIENTS) {
        release(to);
        release(cc);
        release(bcc);
        release(toGroups);
        release(ccGroups);
        release(bccGroups);
    }
    if (options & MSG_CLEAR_HEADERS) release(headers);
    if (options & MSG_CLEAR_ATTACHMENTS) release(attachments);
    if (options & MSG_CLEAR_MESSAGES) release(encapsulated);
    if (options & MSG_CLEAR_ENTITIES) release(entities);
    return true;
}

}  // namespace eml
