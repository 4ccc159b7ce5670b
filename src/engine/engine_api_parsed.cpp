// Entry points for parsed messages (kind 2) and their entities (kind 3).

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/engine_api_support.h"
#include "engine/engine_handle.h"
#include "engine/parsed_handles.h"
#include "engine/parsed_text_out.h"
#include "parser/address_lists.h"
#include "parser/date_parser.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "parser/message_files.h"
#include "parser/mime_tree.h"
#include "parser/textual_body.h"
#include "writer/parsed_message_writer.h"
#include "zepo_email.h"

using namespace eml;

namespace {

// Runs a two-call accessor of the core (buffer, size -> length or size
// needed, negative on failure with the node's status set) behind the
// common checks, moving its answer into *size.
template <class Accessor>
EngineStatus TextAccessor(EmlHandle* handle, unsigned kinds, char* buffer, std::int32_t* size,
                          Accessor&& accessor) noexcept {
    // The order is fixed: the handle is checked before size, and both before NodeOf, which needs a
    // valid handle.
    EngineStatus checked = CheckHandle(handle, kinds);
    if (checked != status::kSuccess) return checked;
    if (size == nullptr) return status::kInvalidParameter;
    MimeEntityNode& node = NodeOf(handle);
    return Guarded([&] {
        // With a null buffer the capacity is 0 and *size is not read, so a host may ask for the
        // size with an uninitialised variable. With a buffer, *size must hold its capacity on
        // entry: for 64 the accessor gets 64, and the answer then replaces it.
        const std::int32_t result = accessor(node, buffer, buffer == nullptr ? 0 : *size);
        // The fallback covers an accessor that fails without leaving a negative status on the
        // node; returning that status as it stands could look like success. *size keeps the
        // caller's value on failure.
        if (result < 0) return node.status < 0 ? node.status : status::kFailed;
        *size = result;
        return status::kSuccess;
    });
}

// The size of one of a parsed message's lists, behind the common checks.
EngineStatus ListCount(EmlHandle* message, std::int32_t* count,
                       std::int32_t (*size)(const ParsedMessage&) noexcept) noexcept {
    // The size function is noexcept and returns a plain count, so this needs neither Guarded nor a
    // test for a negative result.
    EngineStatus checked = CheckHandle(message, kParsedOnly);
    if (checked != status::kSuccess) return checked;
    if (count == nullptr) return status::kInvalidParameter;
    *count = size(ObjectOf<ParsedMessage>(message));
    return status::kSuccess;
}

ParsedMessage& MessageOf(MimeEntityNode& node) {
    // An unchecked downcast: it is valid only if the node really is a ParsedMessage. Its callers
    // ensure that by passing kParsedOnly to TextAccessor; it must not be used with
    // kParsedOrEntity.
    return static_cast<ParsedMessage&>(node);
}

// Hands a new object out through a new handle; the object is destroyed when
// no handle can be made.
template <class T>
EngineStatus HandOut(std::unique_ptr<T> object, std::int32_t kind, EmlHandle** out) {
    // The unique_ptr keeps the object until a handle exists. Releasing it earlier would leak the
    // object when NewHandle fails, and not releasing it would destroy the object while the handle
    // still points to it.
    EmlHandle* handle = NewHandle(object.get(), kind);
    if (handle == nullptr) return status::kNoMemory;
    object.release();
    *out = handle;
    return status::kSuccess;
}

char* CopyText(const MailString& text, bool& ok) {
    // A null result has two meanings, so ok tells them apart: a missing text gives null and leaves
    // ok alone, a failed malloc gives null and clears ok. A text that is present but empty becomes
    // a one-byte copy.
    if (text.IsNone()) return nullptr;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        ok = false;
        return nullptr;
    }
    // The extra byte copies the terminator of c_str() too: "abc" has size 3 and takes 4 bytes.
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void FreeRecords(EmlMailbox* records, std::int32_t count) {
    // Frees the texts first, as the pointers to them are in the array. free accepts null, so
    // records without texts, or ones not yet filled, need no special care. The count must match
    // the array, because it is not stored anywhere.
    if (records == nullptr) return;
    for (std::int32_t i = 0; i < count; ++i) {
        std::free(records[i].address);
        std::free(records[i].displayName);
    }
    std::free(records);
}

// A malloc'ed array of records owning copies of the mailboxes' texts, so
// that C hosts can also read them after the message is gone.
EngineStatus NewRecords(const MailArray<Mailbox>& mailboxes, EmlMailbox** out) {
    // An empty list still allocates one record, because calloc for zero items may return null and
    // would then be mistaken for a lack of memory. The zeroed block also matters on failure:
    // records not yet reached hold null pointers, so FreeRecords can walk the whole array.
    const std::size_t count = mailboxes.size();
    auto* records =
        static_cast<EmlMailbox*>(std::calloc(count == 0 ? 1 : count, sizeof(EmlMailbox)));
    if (records == nullptr) return status::kNoMemory;
    bool ok = true;
    // The loop stops at the first failed copy. If the second of three records fails, the first is
    // complete and the third still zeroed.
    for (std::size_t i = 0; i < count && ok; ++i) {
        records[i].address = CopyText(mailboxes[i].address, ok);
        // Skipped once the address has failed, so no further allocation is tried for a record that
        // is about to be freed.
        if (ok) records[i].displayName = CopyText(mailboxes[i].displayName, ok);
    }
    if (!ok) {
        // The full count is passed rather than the number filled, which works because the rest is
        // zeroed. *out is not written on this path.
        FreeRecords(records, static_cast<std::int32_t>(count));
        return status::kNoMemory;
    }
    *out = records;
    return status::kSuccess;
}

}  // namespace

extern "C" {

EmlStatus EmlLoadMessage(EmlHandle** message, const char* fileName) {
    if (message == nullptr || fileName == nullptr) return status::kInvalidParameter;
    return Guarded([&] {
        auto parsed = std::make_unique<ParsedMessage>();
        // The status is read from the object before the unique_ptr destroys it on return, so the
        // reason for a failed load reaches the caller although no handle was made.
        if (LoadMessage(*parsed, fileName) != 1) return parsed->status;
        return HandOut(std::move(parsed), kKindParsed, message);
    });
}

EmlStatus EmlGetMailboxCount(EmlHandle* message, int32_t kind, int32_t withGroupMembers,
                             int32_t* count) {
    EngineStatus checked = CheckHandle(message, kParsedOnly);
    if (checked != status::kSuccess) return checked;
    if (count == nullptr) return status::kInvalidParameter;
    ParsedMessage& parsed = ObjectOf<ParsedMessage>(message);
    // A negative result means failure and is replaced by the message's status, so *count only ever
    // receives a real count, which may be 0.
    const std::int32_t result = MailboxCount(parsed, kind, withGroupMembers != 0);
    if (result < 0) return parsed.status;
    *count = result;
    return status::kSuccess;
}

EmlStatus EmlGetMailbox(EmlHandle* message, int32_t kind, int32_t withGroupMembers, int32_t index,
                        EmlMailbox** mailbox) {
    EngineStatus checked = CheckHandle(message, kParsedOnly);
    if (checked != status::kSuccess) return checked;
    if (mailbox == nullptr) return status::kInvalidParameter;
    ParsedMessage& parsed = ObjectOf<ParsedMessage>(message);
    return Guarded([&] {
        // A list of one lets NewRecords do the copying here as it does for groups. The host must
        // free the result through EmlFreeMailboxes with a count of 1.
        MailArray<Mailbox> one(1);
        if (MailboxAt(parsed, index, kind, withGroupMembers != 0, one[0]) != 1) {
            return parsed.status;
        }
        return NewRecords(one, mailbox);
    });
}

EmlStatus EmlFreeMailboxes(EmlMailbox** mailboxes, int32_t count) {
    if (mailboxes == nullptr) return status::kInvalidParameter;
    // The count has to be the one the records were made with: 1 after EmlGetMailbox, the returned
    // *count after EmlGetGroupMembers. A smaller one leaks texts, a larger one reads past the
    // array. A null array is accepted and does nothing.
    FreeRecords(*mailboxes, count);
    *mailboxes = nullptr;
    return status::kSuccess;
}

EmlStatus EmlGetGroupCount(EmlHandle* message, int32_t kind, int32_t* count) {
    EngineStatus checked = CheckHandle(message, kParsedOnly);
    if (checked != status::kSuccess) return checked;
    if (count == nullptr) return status::kInvalidParameter;
    ParsedMessage& parsed = ObjectOf<ParsedMessage>(message);
    // As with the mailbox count, a negative result is turned into the message's status and leaves
    // *count as it was.
    const std::int32_t result = GroupCount(parsed, kind);
    if (result < 0) return parsed.status;
    *count = result;
    return status::kSuccess;
}

EmlStatus EmlGetGroupName(EmlHandle* message, int32_t kind, int32_t index, char* buffer,
                          int32_t* size) {
    return TextAccessor(message, kParsedOnly, buffer, size,
                        [&](MimeEntityNode& node, char* b, std::int64_t n) {
                            // The cast back to a message holds because kParsedOnly has already
                            // turned entity handles away.
                            return GroupNameAt(MessageOf(node), index, kind, b, n);
                        });
}

EmlStatus EmlGetGroupMembers(EmlHandle* message, int32_t kind, int32_t index, EmlMailbox** members,
                             int32_t* count) {
    EngineStatus checked = CheckHandle(message, kParsedOnly);
    if (checked != status::kSuccess) return checked;
    if (members == nullptr || count == nullptr) return status::kInvalidParameter;
    ParsedMessage& parsed = ObjectOf<ParsedMessage>(message);
    return Guarded([&] {
        MailArray<Mailbox> found;
        // Zero members is a success, not an error; only a negative result ends the call here.
        const std::int32_t result = GroupMembersAt(parsed, index, kind, found);
        if (result < 0) return parsed.status;
        EngineStatus made = NewRecords(found, members);
        // Written only once the records exist, so the two outputs change together or not at all.
        // An empty group gives a count of 0 and still a non-null array, which the host must free.
        if (made == status::kSuccess) *count = static_cast<std::int32_t>(found.size());
        return made;
    });
}

EmlStatus EmlGetDate(EmlHandle* message, int32_t options, char* buffer, int32_t* size) {
    return TextAccessor(message, kParsedOnly, buffer, size,
                        [&](MimeEntityNode& node, char* b, std::int64_t n) {
                            // The options are passed to Date untouched; this layer gives them no
                            // meaning of its own.
                            return Date(MessageOf(node), options, b, n);
                        });
}

EmlStatus EmlGetSubject(EmlHandle* message, char* buffer, int32_t* size) {
    return TextAccessor(
        message, kParsedOnly, buffer, size,
        [&](MimeEntityNode& node, char* b, std::int64_t n) { return Subject(node, b, n); });
}

EmlStatus EmlGetTextualBody(EmlHandle* message, int32_t preferred, const char* otherPreferred,
                            char* buffer, int32_t* size) {
    return TextAccessor(message, kParsedOnly, buffer, size,
                        [&](MimeEntityNode& node, char* b, std::int64_t n) {
                            // This layer keeps no choice of body between calls, so a host that
                            // wants the text, format and charset of the same body passes the same
                            // preferred pair to all three getters.
                            return TextualBody(MessageOf(node), preferred, otherPreferred, b, n);
                        });
}

EmlStatus EmlGetTextualBodyFormat(EmlHandle* message, int32_t preferred, const char* otherPreferred,
                                  char* buffer, int32_t* size) {
    return TextAccessor(
        message, kParsedOnly, buffer, size, [&](MimeEntityNode& node, char* b, std::int64_t n) {
            return TextualBodyFormat(MessageOf(node), preferred, otherPreferred, b, n);
        });
}

EmlStatus EmlGetTextualBodyCharSet(EmlHandle* message, int32_t preferred,
                                   const char* otherPreferred, char* buffer, int32_t* size) {
    return TextAccessor(
        message, kParsedOnly, buffer, size, [&](MimeEntityNode& node, char* b, std::int64_t n) {
            return TextualBodyCharSet(MessageOf(node), preferred, otherPreferred, b, n);
        });
}

EmlStatus EmlGetAttachmentCount(EmlHandle* message, int32_t* count) {
    // Matches the function pointer ListCount expects; a replacement must also be noexcept, or this
    // will not compile.
    return ListCount(message, count, AttachmentCount);
}

EmlStatus EmlGetAttachment(EmlHandle* message, int32_t index, EmlHandle** entity) {
    EngineStatus checked = CheckHandle(message, kParsedOnly);
    if (checked != status::kSuccess) return checked;
    if (entity == nullptr) return status::kInvalidParameter;
    ParsedMessage& parsed = ObjectOf<ParsedMessage>(message);
    return Guarded([&] {
        // The node found stays with the message. The handle gets its own copy, so releasing the
        // handle destroys the copy and not the message's attachment.
        const MimeEntityNode* found = AttachmentAt(parsed, index);
        if (found == nullptr) return parsed.status;
        return HandOut(std::make_unique<MimeEntityNode>(*found), kKindEntity, entity);
    });
}

EmlStatus EmlGetEncapsulatedCount(EmlHandle* message, int32_t* count) {
    return ListCount(message, count, EncapsulatedCount);
}

EmlStatus EmlGetEncapsulated(EmlHandle* message, int32_t index, EmlHandle** parsedOut) {
    EngineStatus checked = CheckHandle(message, kParsedOnly);
    if (checked != status::kSuccess) return checked;
    if (parsedOut == nullptr) return status::kInvalidParameter;
    ParsedMessage& parsed = ObjectOf<ParsedMessage>(message);
    return Guarded([&] {
        auto inner = std::make_unique<ParsedMessage>();
        // Errors are recorded on the outer message, not on inner, so parsed.status is the one to
        // return; inner is then destroyed unused.
        if (EncapsulatedMessageAt(parsed, index, *inner) != 1) return parsed.status;
        // The result has the parsed kind, so each call for a loaded message works on it too,
        // including this one for deeper nesting. It needs its own release.
        return HandOut(std::move(inner), kKindParsed, parsedOut);
    });
}

EmlStatus EmlGetEntity(EmlHandle* handle, int32_t index, EmlHandle** entity) {
    EngineStatus checked = CheckHandle(handle, kParsedOrEntity);
    if (checked != status::kSuccess) return checked;
    if (entity == nullptr) return status::kInvalidParameter;
    return Guarded([&] {
        // The two kinds look up children through different functions, and each failure is read
        // from the object that was searched. Both branches hand out an entity handle, so a host
        // can walk down the tree by passing the result back in.
        if (handle->kind == kKindParsed) {
            ParsedMessage& parsed = ObjectOf<ParsedMessage>(handle);
            const MimeEntityNode* found = EntityAt(parsed, index);
            if (found == nullptr) return parsed.status;
            return HandOut(std::make_unique<MimeEntityNode>(*found), kKindEntity, entity);
        }
        // The parent keeps its children: the new handle copies the kept
        // child's nodes, never its bytes.
        MimeEntityNode& parent = ObjectOf<MimeEntityNode>(handle);
        const MimeEntityNode* child = ChildAt(parent, index);
        if (child == nullptr) return parent.status;
        return HandOut(std::make_unique<MimeEntityNode>(*child), kKindEntity, entity);
    });
}

EmlStatus EmlGetFieldNameCount(EmlHandle* handle, int32_t* count) {
    EngineStatus checked = CheckHandle(handle, kParsedOrEntity);
    if (checked != status::kSuccess) return checked;
    if (count == nullptr) return status::kInvalidParameter;
    MimeEntityNode& node = NodeOf(handle);
    return Guarded([&] {
        // Counts distinct names, not fields: three fields sharing one name add 1. The name indexes
        // taken by EmlGetField refer to this same list.
        const std::int32_t result = DistinctFieldNameCount(node);
        if (result < 0) return node.status < 0 ? node.status : status::kNoMemory;
        *count = result;
        return status::kSuccess;
    });
}

EmlStatus EmlGetField(EmlHandle* handle, int32_t nameIndex, int32_t occurrence, char* nameBuffer,
                      int32_t* nameSize, char* bodyBuffer, int32_t* bodySize) {
    EngineStatus checked = CheckHandle(handle, kParsedOrEntity);
    if (checked != status::kSuccess) return checked;
    if (nameSize == nullptr || bodySize == nullptr) return status::kInvalidParameter;
    MimeEntityNode& node = NodeOf(handle);
    return Guarded([&] {
        const SharedText* name = DistinctFieldName(node, nameIndex);
        if (name == nullptr) {
            // The lookup returns only null for a bad index, so the status is set here, on the node
            // as well as in the result.
            node.status = status::kInvalidParameter;
            return node.status;
        }
        // nameIndex picks the name and occurrence picks one field among those sharing it. A null
        // body is not treated as an error: it goes out below as an empty text.
        const SharedText* body = DistinctFieldBody(node, nameIndex, occurrence);
        EngineStatus result = HandOutText(name->view(), nameBuffer, nameSize);
        // The name goes out first. If that fails, the call ends here and bodyBuffer and *bodySize
        // stay untouched.
        if (result != status::kSuccess) return result;
        return HandOutText(body == nullptr ? std::string_view() : body->view(), bodyBuffer,
                           bodySize);
    });
}

EmlStatus EmlGetContentType(EmlHandle* handle, char* buffer, int32_t* size) {
    // ContentType already takes node, buffer and size in the order TextAccessor uses, so it needs
    // no lambda; the getters below with an extra argument do.
    return TextAccessor(handle, kParsedOrEntity, buffer, size, ContentType);
}

EmlStatus EmlGetContentSubtype(EmlHandle* handle, char* buffer, int32_t* size) {
    return TextAccessor(handle, kParsedOrEntity, buffer, size, ContentSubtype);
}

EmlStatus EmlGetContentParameter(EmlHandle* handle, const char* name, char* buffer, int32_t* size) {
    return TextAccessor(handle, kParsedOrEntity, buffer, size,
                        [&](MimeEntityNode& node, char* b, std::int64_t n) {
                            // The name is not checked here, so a null one reaches
                            // GetContentParameter as it is.
                            return GetContentParameter(node, name, b, n);
                        });
}

EmlStatus EmlGetDescription(EmlHandle* handle, char* buffer, int32_t* size) {
    return TextAccessor(handle, kParsedOrEntity, buffer, size, Description);
}

EmlStatus EmlGetEncoding(EmlHandle* handle, char* buffer, int32_t* size) {
    return TextAccessor(handle, kParsedOrEntity, buffer, size, Encoding);
}

EmlStatus EmlGetDispositionType(EmlHandle* handle, char* buffer, int32_t* size) {
    return TextAccessor(handle, kParsedOrEntity, buffer, size, DispositionType);
}

EmlStatus EmlGetDispositionParameter(EmlHandle* handle, const char* name, char* buffer,
                                     int32_t* size) {
    return TextAccessor(handle, kParsedOrEntity, buffer, size,
                        [&](MimeEntityNode& node, char* b, std::int64_t n) {
                            return GetDispositionParameter(node, name, false, b, n);
                        });
}

EmlStatus EmlGetContentId(EmlHandle* handle, char* buffer, int32_t* size) {
    return TextAccessor(handle, kParsedOrEntity, buffer, size, ContentID);
}

EmlStatus EmlGetRawBody(EmlHandle* entity, char* buffer, int32_t* size) {
    // Only entity handles are accepted: the kinds mask refuses a parsed message, although NodeOf
    // could reach its node.
    return TextAccessor(entity, kEntityOnly, buffer, size, RawBody);
}

EmlStatus EmlGetDecodedBody(EmlHandle* entity, void* buffer, int32_t* size) {
    EngineStatus checked = CheckHandle(entity, kEntityOnly);
    if (checked != status::kSuccess) return checked;
    if (size == nullptr) return status::kInvalidParameter;
    MimeEntityNode& node = ObjectOf<MimeEntityNode>(entity);
    return Guarded([&] {
        // The steps of TextAccessor are written out here because the buffer is void* rather than
        // char*. The size rules are the same: a null buffer means capacity 0 and *size is not
        // read; otherwise *size is the capacity.
        const std::int32_t result = GetDecodedBody(node, buffer, buffer == nullptr ? 0 : *size);
        if (result < 0) return node.status < 0 ? node.status : status::kFailed;
        *size = result;
        return status::kSuccess;
    });
}

EmlStatus EmlSaveToFile(EmlHandle* entity, const char* fileName, int32_t overwrite) {
    EngineStatus checked = CheckHandle(entity, kEntityOnly);
    if (checked != status::kSuccess) return checked;
    if (fileName == nullptr) return status::kInvalidParameter;
    MimeEntityNode& node = ObjectOf<MimeEntityNode>(entity);
    return Guarded([&] {
        // Only the lowest bit of overwrite counts, as in EmlSaveMessage: 2 does not replace a
        // file, 3 does. A result other than 1 is reported through the status left on the node.
        return SaveToFile(node, fileName, (overwrite & 1) != 0) == 1 ? status::kSuccess
                                                                     : node.status;
    });
}

}  // extern "C"
