// Entry points giving the texts of parsed messages (kind 2) and entities
// (kind 3) in UTF-8 (parser/unicode_texts.h); -19 for a text that does not
// convert.

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "codecs/charset_conversion.h"
#include "engine/engine_api_support.h"
#include "engine/engine_handle.h"
#include "engine/parsed_handles.h"
#include "parser/address_lists.h"
#include "parser/mime_tree.h"
#include "parser/unicode_texts.h"
#include "zepo_email.h"

using namespace eml;

namespace {

// The status of a UTF-8 accessor's answer: 1 converted, 0 not, below 0 the
// node's failure.
EngineStatus StatusOf(int result, const MimeEntityNode& node) noexcept {
    if (result == 1) return status::kSuccess;
    if (result == 0) return status::kInvalidCharset;
    // A failed accessor must not come out as success: with result -1, a node status of -1 is
    // passed on, but a node status of 1 gives kFailed.
    return node.status < 0 ? node.status : status::kFailed;
}

// Runs a UTF-8 accessor (node, text -> 1, 0 or -1) behind the common checks
// and hands its text out.
template <class Accessor>
EngineStatus Utf8Accessor(EmlHandle* handle, unsigned kinds, char* buffer, std::int32_t* size,
                          Accessor&& accessor) noexcept {
    // The handle is checked before NodeOf, which reads the kind and the object behind it. Size
    // comes second, so a call with both wrong answers with the handle's status.
    EngineStatus checked = CheckHandle(handle, kinds);
    if (checked != status::kSuccess) return checked;
    if (size == nullptr) return status::kInvalidParameter;
    MimeEntityNode& node = NodeOf(handle);
    // The text lives only inside this body, so a size query and the copy call after it each
    // convert anew. Guarded turns a failed allocation of the string into kNoMemory.
    return Guarded([&] {
        std::string text;
        EngineStatus result = StatusOf(accessor(node, text), node);
        if (result != status::kSuccess) return result;
        return HandOutText(text, buffer, size);
    });
}

// Utf8Accessor for a text kept with its node (a view into it): handed out
// by the two-call rule, and let go once copied or once it cannot be handed
// out, so that a size query keeps it for the copy call after it.
template <class Accessor, class Release>
EngineStatus KeptUtf8Accessor(EmlHandle* handle, unsigned kinds, char* buffer, std::int32_t* size,
                              Accessor&& accessor, Release&& release) noexcept {
    EngineStatus checked = CheckHandle(handle, kinds);
    if (checked != status::kSuccess) return checked;
    if (size == nullptr) return status::kInvalidParameter;
    MimeEntityNode& node = NodeOf(handle);
    // Read before HandOutText runs, because that overwrites *size with its result and the test for
    // a finished copy needs the room the caller gave.
    const std::int32_t room = buffer == nullptr ? 0 : *size;
    std::string_view text;
    EngineStatus result = StatusOf(accessor(node, text), node);
    if (result == status::kSuccess) result = HandOutText(text, buffer, size);
    // A copy needs room for the text and its NUL: a text of 5 bytes is let go with room 6 and kept
    // with room 5. Testing room > 0 first stops a negative size from turning into a huge unsigned
    // one. The release comes after the copy because text points into what it frees.
    if (result != status::kSuccess ||
        (buffer != nullptr && room > 0 && static_cast<std::uint64_t>(room) > text.size())) {
        release(node);
    }
    return result;
}

// Makes a NUL-terminated copy with malloc. The extra byte means that even an empty text asks for
// memory, so null stands for exhausted memory and not for an empty text.
char* CopyOut(std::string_view text) noexcept {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace

extern "C" {

EmlStatus EmlGetSubjectUtf8(EmlHandle* message, char* buffer, int32_t* size) {
    return Utf8Accessor(message, kParsedOnly, buffer, size, SubjectUtf8);
}

// Both kinds are accepted, as NodeOf gives the node of a message as well as that of an entity.
EmlStatus EmlGetDescriptionUtf8(EmlHandle* handle, char* buffer, int32_t* size) {
    return Utf8Accessor(handle, kParsedOrEntity, buffer, size, DescriptionUtf8);
}

// The casts down to ParsedMessage hold because kParsedOnly has already refused entity handles.
// Widening the accepted kinds would break both of them.
EmlStatus EmlGetTextualBodyUtf8(EmlHandle* message, int32_t preferred, const char* otherPreferred,
                                char* buffer, int32_t* size) {
    return KeptUtf8Accessor(
        message, kParsedOnly, buffer, size,
        [&](MimeEntityNode& node, std::string_view& text) {
            return TextualBodyUtf8View(static_cast<ParsedMessage&>(node), preferred, otherPreferred,
                                       text);
        },
        [](MimeEntityNode& node) { static_cast<ParsedMessage&>(node).keptTextualUtf8.Release(); });
}

// Takes entity handles only: a message's own handle is refused with kInvalidHandle, although it
// has a node too.
EmlStatus EmlGetDecodedTextUtf8(EmlHandle* entity, char* buffer, int32_t* size) {
    return KeptUtf8Accessor(entity, kEntityOnly, buffer, size, DecodedTextUtf8View,
                            ReleaseDecodedTextUtf8);
}

EmlStatus EmlGetMailboxUtf8(EmlHandle* message, int32_t kind, int32_t withGroupMembers,
                            int32_t index, EmlMailbox** mailbox) {
    EngineStatus checked = CheckHandle(message, kParsedOnly);
    if (checked != status::kSuccess) return checked;
    if (mailbox == nullptr) return status::kInvalidParameter;
    ParsedMessage& parsed = ObjectOf<ParsedMessage>(message);
    return Guarded([&] {
        Mailbox bytes;
        // MailboxAt takes the index before the kind, while MailboxNameUtf8 below takes it last.
        // Both are integers, so the compiler would not notice a swap.
        if (MailboxAt(parsed, index, kind, withGroupMembers != 0, bytes) != 1) {
            return parsed.status;
        }
        Utf8Name name;
        EngineStatus result =
            StatusOf(MailboxNameUtf8(parsed, kind, withGroupMembers != 0, index, name), parsed);
        if (result != status::kSuccess) return result;
        // The address is checked but not converted, so one that is not UTF-8 refuses the whole
        // mailbox. This happens before the record is allocated, so there is nothing to free on
        // this path.
        if (!IsValidUtf8(bytes.address.view())) return status::kInvalidCharset;
        // Zeroed memory leaves a missing address or name as a null pointer, which is how the
        // caller tells it from an empty one.
        auto* record = static_cast<EmlMailbox*>(std::calloc(1, sizeof(EmlMailbox)));
        if (record == nullptr) return status::kNoMemory;
        if (bytes.address.IsPresent()) record->address = CopyOut(bytes.address.view());
        if (name.present) record->displayName = CopyOut(name.text);
        // A null member alone is no error, since the part may be absent. Only a part that was
        // present and still has no copy means that memory ran out; the record is then freed with
        // whatever copy did succeed, and *mailbox stays untouched.
        if ((bytes.address.IsPresent() && record->address == nullptr) ||
            (name.present && record->displayName == nullptr)) {
            EmlFreeMailboxes(&record, 1);
            return status::kNoMemory;
        }
        *mailbox = record;
        return status::kSuccess;
    });
}

// GroupNameUtf8 takes the kind before the index, the same order as this entry point.
EmlStatus EmlGetGroupNameUtf8(EmlHandle* message, int32_t kind, int32_t index, char* buffer,
                              int32_t* size) {
    return Utf8Accessor(
        message, kParsedOnly, buffer, size, [&](MimeEntityNode& node, std::string& out) {
            return GroupNameUtf8(static_cast<ParsedMessage&>(node), kind, index, out);
        });
}

// Works on a plain string without a handle, so no node can hold the reason of a failure and a
// negative result is reported as kNoMemory. A null text is decoded as an empty one.
EmlStatus EmlDecodeHeaderTextUtf8(const char* text, char* buffer, int32_t* size) {
    if (size == nullptr) return status::kInvalidParameter;
    return Guarded([&] {
        std::string out;
        const int result = HeaderTextUtf8(text == nullptr ? "" : text, out);
        if (result < 0) return status::kNoMemory;
        if (result == 0) return status::kInvalidCharset;
        return HandOutText(out, buffer, size);
    });
}

}  // extern "C"
