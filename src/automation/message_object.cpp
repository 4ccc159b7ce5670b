/*
 * Implements the host's message object: it takes in a parsed message, fills nine collections from
 * it and answers property reads. The load methods and Attach all end in AttachMessage, which
 * empties the object, takes ownership of the message and builds the object tree below it.
 * BuildOwnParts does one object's share of that work and queues the child objects on the shared
 * builder instead of descending into them. Date and body format options are reset along with the
 * message, so a host sets them after loading, not before.
 */
#include "automation/message_object.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "automation/entity_objects.h"
#include "automation/host_text.h"
#include "automation/object_text.h"
#include "automation/object_tree.h"
#include "engine/engine_api_support.h"
#include "parser/address_lists.h"
#include "parser/date_parser.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "parser/message_files.h"
#include "parser/textual_body.h"
#include "parser/unicode_texts.h"
#include "writer/parsed_message_writer.h"
#include "zepo_email.h"

namespace eml::automation {

namespace {

// Gives the host its own reference, so the collection stays usable after the message object is
// gone. *pVal is written even when the collection is null, so the host then sees a null pointer
// together with kFailure.
template <class Collection, class Interface>
runtime::Status HandOut(Collection* collection, Interface** pVal) noexcept {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = collection;
    if (collection == nullptr) return runtime::kFailure;
    collection->AddRef();
    return runtime::kOk;
}

runtime::Status ByteArrayOut(std::string_view bytes, Variant* pVal) noexcept {
    runtime::ClearVariant(pVal);
    runtime::Status s = runtime::CreateByteArray(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, &pVal->bytes);
    // The type is set only once the array exists; a failed creation leaves the variant empty
    // instead of typed with no array behind it.
    if (runtime::Succeeded(s)) pVal->type = runtime::kVarByteArray;
    return s;
}

// Appends a new entity object holding a copy of node's nodes (the bytes
// stay shared) and puts it on the builder's list.
EngineStatus AppendEntity(const MimeEntityNode& node, ZMimeEntities* entities,
                          ObjectTreeBuilder& builder) noexcept {
    ZMimeEntity* object = nullptr;
    EngineStatus s = ZMimeEntity::New(&object);
    if (s != status::kSuccess) return s;
    // On success the list owns the reference that New gave us, so no later path here releases the
    // object. Only a refused Append leaves it ours to release. A failure after this point leaves
    // the entry in the list, and AttachMessage clears it with its Reset.
    if (!entities->Append(object)) {
        object->Release();
        return status::kNoMemory;
    }
    try {
        s = object->Hold(MimeEntityNode(node));
    } catch (...) {
        return status::kNoMemory;
    }
    if (s != status::kSuccess) return s;
    return builder.Add(object) ? status::kSuccess : status::kNoMemory;
}

}  // namespace

// ---- Creation and filling -------------------------------------------------------

runtime::Status ZEPOMessage::CreateInstance(runtime::Unknown* outer, const runtime::Guid& iid,
                                            void** out) noexcept {
    if (out == nullptr) return runtime::kNullPointer;
    *out = nullptr;
    // An outer object must ask for Unknown, because it needs the inner unknown that controls this
    // object's lifetime; any other interface would count its references on the outer object.
    if (outer != nullptr && !(iid == runtime::Unknown::kIid)) return runtime::kNoAggregation;
    if (runtime::Failed(TypesReady())) return TypesReady();
    auto* object = new (std::nothrow) ZEPOMessage(outer);
    if (object == nullptr) return runtime::kOutOfMemory;
    if (!object->MakeCollections()) {
        // Released through the inner unknown, since under aggregation an ordinary Release counts
        // on the outer object. The destructor then runs with some collections still null.
        object->Inner()->Release();
        return runtime::kOutOfMemory;
    }
    return object->QueryAndRelease(iid, out);
}

runtime::Status CreateMessageObject(runtime::Unknown* outer, const runtime::Guid& iid, void** out) {
    return ZEPOMessage::CreateInstance(outer, iid, out);
}

EngineStatus ZEPOMessage::New(ZEPOMessage** out) noexcept {
    *out = nullptr;
    // The interface asked for is a base class of ZEPOMessage, which is what makes the static_cast
    // back to the object valid. No outer object is passed, so the pointer is this class's own.
    IZEPOMessageEx* made = nullptr;
    runtime::Status s =
        CreateInstance(nullptr, IZEPOMessageEx::kIid, reinterpret_cast<void**>(&made));
    if (runtime::Failed(s)) return CreationFailure(s);
    *out = static_cast<ZEPOMessage*>(made);
    return status::kSuccess;
}

bool ZEPOMessage::MakeCollections() noexcept {
    // The chain stops at the first failure and leaves the later pointers null. Nothing is undone
    // here: CreateInstance releases the object, and its destructor lets go of whatever was made.
    bool ok = runtime::Succeeded(ZMailboxes::New(&authors_)) &&
              runtime::Succeeded(ZMailboxes::New(&replyTo_)) &&
              runtime::Succeeded(ZMailboxes::New(&to_)) &&
              runtime::Succeeded(ZMailboxes::New(&cc_)) &&
              runtime::Succeeded(ZMailboxes::New(&bcc_)) &&
              runtime::Succeeded(ZHeaderFields::New(&headerFields_)) &&
              runtime::Succeeded(ZMimeEntities::New(&attachments_)) &&
              runtime::Succeeded(ZMessages::New(&encapsulatedMessages_)) &&
              runtime::Succeeded(ZMimeEntities::New(&mimeEntities_));
    if (ok) encapsulatedMessages_->SetRemovable(false);
    return ok;
}

ZEPOMessage::~ZEPOMessage() {
    message_.reset();
    // Only this object's reference is dropped, so a collection that a host still holds lives on.
    // The list can contain nulls after a failed MakeCollections, so ReleaseDeferred has to accept
    // them.
    for (runtime::Unknown* collection :
         {static_cast<runtime::Unknown*>(authors_), static_cast<runtime::Unknown*>(replyTo_),
          static_cast<runtime::Unknown*>(to_), static_cast<runtime::Unknown*>(cc_),
          static_cast<runtime::Unknown*>(bcc_), static_cast<runtime::Unknown*>(headerFields_),
          static_cast<runtime::Unknown*>(attachments_),
          static_cast<runtime::Unknown*>(encapsulatedMessages_),
          static_cast<runtime::Unknown*>(mimeEntities_)})
        ReleaseDeferred(collection);
}

// Collections are emptied, not replaced, so a pointer a host already holds follows the object: a
// To collection that showed three mailboxes shows one after a message with one recipient is
// loaded. It needs all nine collections to exist, which CreateInstance ensures before handing the
// object out.
void ZEPOMessage::Reset() noexcept {
    message_.reset();
    authors_->Clear();
    replyTo_->Clear();
    to_->Clear();
    cc_->Clear();
    bcc_->Clear();
    headerFields_->Clear();
    attachments_->Clear();
    encapsulatedMessages_->Clear();
    mimeEntities_->Clear();
    dateOptions_ = DATE_DEFAULT;
    preferredFormat_ = FORMAT_PLAIN;
    otherPreferredFormat_.Clear();
}

EngineStatus ZEPOMessage::Attach(EngineHandle* message) noexcept {
    if (message == nullptr || CheckHandle(message, KindBit(kKindParsed)) != status::kSuccess)
        return status::kInvalidHandle;
    std::unique_ptr<ParsedMessage> taken;
    try {
        // The contents are moved out before the handle is released, because releasing first would
        // destroy the source of the move. EmlReleaseHandle gets the address of the local
        // parameter, so the caller's own variable is not cleared and must not be used again.
        taken = std::make_unique<ParsedMessage>(std::move(ObjectOf<ParsedMessage>(message)));
    } catch (...) {
        // Taken over on every path: the caller's handle is gone either way.
        EmlReleaseHandle(&message);
        Reset();
        return status::kNoMemory;
    }
    EmlReleaseHandle(&message);
    return AttachMessage(std::move(taken));
}

EngineStatus ZEPOMessage::AttachMessage(std::unique_ptr<ParsedMessage> message) noexcept {
    Reset();
    // Tested after Reset on purpose of order: a null message still empties the object before the
    // error is returned.
    if (message == nullptr) return status::kInvalidHandle;
    message_ = std::move(message);
    ObjectTreeBuilder builder;
    // message_ must be set by now, because BuildOwnParts reads it. This call fills the top object
    // and queues its children; Run then works through the queue. If either fails, Reset drops the
    // partly built tree as well as the message.
    EngineStatus s = BuildOwnParts(builder);
    if (s == status::kSuccess) s = builder.Run();
    if (s != status::kSuccess) Reset();
    return s;
}

EngineStatus ZEPOMessage::FillMailboxes(std::int32_t kind, ZMailboxes* mailboxes) noexcept {
    MailArray<Mailbox> found;
    if (CopyMailboxes(*message_, kind, true, found) != 1) return message_->status;
    // Names beyond ASCII are also taken in UTF-8, from one more parse of the
    // field, for a code page that cannot hold them.
    std::vector<Utf8Name> names;
    const bool eightBit = std::any_of(found.begin(), found.end(), [](const Mailbox& m) {
        // The cast matters where char is signed: byte 0xE9 would be -23 there and compare below
        // 0x80, so the name would pass for ASCII and its UTF-8 form would not be fetched.
        return std::any_of(m.displayName.view().begin(), m.displayName.view().end(),
                           [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    });
    if (eightBit && MailboxNamesUtf8(*message_, kind, true, names) != 1) return message_->status;
    // Names are matched to mailboxes by index, so differing counts make every pairing doubtful.
    // With three mailboxes and two names, all names are dropped and each mailbox gets an empty
    // Utf8Name, not possibly its neighbour's. For an all-ASCII field the list is already empty.
    if (names.size() != found.size()) names.clear();
    for (std::size_t i = 0; i < found.size(); ++i) {
        ZMailbox* object = nullptr;
        EngineStatus s = ZMailbox::New(std::move(found[i]),
                                       names.empty() ? Utf8Name() : std::move(names[i]), &object);
        if (s != status::kSuccess) return s;
        if (!mailboxes->Append(object)) {
            object->Release();
            return status::kNoMemory;
        }
    }
    return status::kSuccess;
}

// Fills this object's collections and returns at the first failure with whatever was added so far
// still in them; the clean-up is left to AttachMessage. Child objects are only created, given
// their data and queued here.
EngineStatus ZEPOMessage::BuildOwnParts(ObjectTreeBuilder& builder) noexcept {
    if (message_ == nullptr) return status::kInvalidHandle;
    ParsedMessage& message = *message_;
    // Plain mailboxes first, then the members of groups.
    const struct {
        AddressListKind kind;
        ZMailboxes* collection;
    } lists[] = {{AddressListKind::kFrom, authors_},
                 {AddressListKind::kReplyTo, replyTo_},
                 {AddressListKind::kTo, to_},
                 {AddressListKind::kCc, cc_},
                 {AddressListKind::kBcc, bcc_}};
    for (const auto& list : lists) {
        EngineStatus s = FillMailboxes(static_cast<std::int32_t>(list.kind), list.collection);
        if (s != status::kSuccess) return s;
    }
    EngineStatus s = FillHeaderFields(message, headerFields_);
    if (s != status::kSuccess) return s;
    for (std::int32_t i = 0; i < AttachmentCount(message); ++i) {
        const MimeEntityNode* node = AttachmentAt(message, i);
        if (node == nullptr) return message.status;
        s = AppendEntity(*node, attachments_, builder);
        if (s != status::kSuccess) return s;
    }
    for (std::int32_t i = 0; i < EncapsulatedCount(message); ++i) {
        std::unique_ptr<ParsedMessage> inner(new (std::nothrow) ParsedMessage());
        if (inner == nullptr) return status::kNoMemory;
        if (EncapsulatedMessageAt(message, i, *inner) != 1) return message.status;
        ZEPOMessage* object = nullptr;
        s = New(&object);
        if (s != status::kSuccess) return s;
        if (!encapsulatedMessages_->Append(object)) {
            object->Release();
            return status::kNoMemory;
        }
        // Set directly instead of through AttachMessage, which would start a builder of its own
        // and recurse once per nesting level. Queued on the shared builder, a chain of fifty
        // nested messages is worked off in one run. The message has to be in place before Add,
        // since BuildOwnParts rejects an object without one.
        object->message_ = std::move(inner);
        if (!builder.Add(object)) return status::kNoMemory;
    }
    for (std::int32_t i = 0; i < EntityCount(message); ++i) {
        const MimeEntityNode* node = EntityAt(message, i);
        if (node == nullptr) return message.status;
        s = AppendEntity(*node, mimeEntities_, builder);
        if (s != status::kSuccess) return s;
    }
    return status::kSuccess;
}

EngineStatus ZEPOMessage::LoadWith(const std::function<int(ParsedMessage&)>& load) noexcept {
    std::unique_ptr<ParsedMessage> parsed(new (std::nothrow) ParsedMessage());
    if (parsed == nullptr) return status::kNoMemory;
    // The status is copied into the return value before parsed is destroyed. message_ is not
    // involved until the load has succeeded.
    if (load(*parsed) != 1) return parsed->status;
    return AttachMessage(std::move(parsed));
}

// ---- Methods ------------------------------------------------------------------

runtime::Status ZEPOMessage::SaveMessage(String bstrFilename, VariantBool bOverwrite,
                                         std::int16_t* pReturnVal) {
    if (message_ == nullptr) return Report(status::kFailed, pReturnVal);
    MailString name;
    if (ArgumentFromHost(bstrFilename, &name) != status::kSuccess)
        return Report(status::kNoMemory, pReturnVal);
    // Only the lowest bit counts: the usual true value -1 has all bits set and gives 1, a plain 1
    // also means overwrite, and 2 does not.
    if (eml::SaveMessage(*message_, name.OrNull(), (bOverwrite & 1) != 0) != 1)
        return Report(message_->status, pReturnVal);
    return Report(status::kSuccess, pReturnVal);
}

runtime::Status ZEPOMessage::LoadMessage(String bstrFilename, std::int16_t* pReturnVal) {
    // Comes before the name is even converted, so every failure below leaves an empty object and
    // not the previous message.
    Reset();
    MailString name;
    if (ArgumentFromHost(bstrFilename, &name) != status::kSuccess)
        return Report(status::kNoMemory, pReturnVal);
    // Points into name, which outlives the load because LoadWith calls the lambda before it
    // returns.
    const char* fileName = name.OrNull();
    return Report(LoadWith([fileName](ParsedMessage& m) { return eml::LoadMessage(m, fileName); }),
                  pReturnVal);
}

runtime::Status ZEPOMessage::LoadFromText(Variant* vText, std::int16_t* pReturnVal) {
    Reset();
    const Variant* v = vText;
    // Unwraps one level of reference, as when a host passes a variable holding a string: the outer
    // variant is a reference and the inner one has the string type tested below. A null refVariant
    // falls into the null check that follows.
    if (v != nullptr && v->type == (runtime::kVarByRef | runtime::kVarVariant)) v = v->refVariant;
    if (v == nullptr) return Report(status::kInvalidParameter, pReturnVal);
    // A string is read in the code page; a byte array is used where it is.
    std::string converted;
    std::string_view bytes;
    if (v->type == runtime::kVarString || v->type == (runtime::kVarByRef | runtime::kVarString)) {
        MailString text;
        const char16_t* wide = v->type == runtime::kVarString ? v->string : *v->refString;
        if (runtime::Failed(TextFromHost(wide, &text)))
            return Report(status::kNoMemory, pReturnVal);
        // converted is declared outside this branch because bytes only views it and is read later
        // by the load. Text that came as a string ends at its first NUL, as TextFromHost cuts it,
        // whereas a byte array is passed on with its full count, NULs included.
        converted = text.Take();
        bytes = converted;
    } else if (v->type == runtime::kVarByteArray) {
        // A missing or empty array is not refused here: bytes stays an empty view, and
        // LoadMessageText decides what that means.
        if (v->bytes != nullptr && v->bytes->count != 0)
            bytes = {reinterpret_cast<const char*>(v->bytes->data), v->bytes->count};
    } else {
        return Report(status::kInvalidParameter, pReturnVal);
    }
    return Report(LoadWith([bytes](ParsedMessage& m) { return LoadMessageText(m, bytes); }),
                  pReturnVal);
}

runtime::Status ZEPOMessage::GetContentParameter(String bstrParamName, std::int16_t* pReturnVal) {
    if (message_ == nullptr) return Report(status::kFailed, pReturnVal);
    MailString name;
    if (ArgumentFromHost(bstrParamName, &name) != status::kSuccess)
        return Report(status::kNoMemory, pReturnVal);
    std::string value;
    if (ContentParameterText(*message_, name.OrNull(), value) != 1)
        return Report(message_->status, pReturnVal);
    // Kept for get_ContentParameterValue, the second half of this two-step call. A failure returns
    // earlier and leaves the value of the last successful call, so a host has to check the result
    // before reading it.
    contentParameterValue_.Adopt(std::move(value));
    return Report(status::kSuccess, pReturnVal);
}

runtime::Status ZEPOMessage::ShowViewDialog(std::int32_t hWndParent, String bstrCaption,
                                            VIEWDLGOPTIONS Options, std::int16_t* pReturnVal) {
    if (message_ == nullptr) return Report(status::kFailed, pReturnVal);
    MailString caption;
    if (ArgumentFromHost(bstrCaption, &caption) != status::kSuccess)
        return Report(status::kNoMemory, pReturnVal);
    return Report(ShowInViewingDialog(*message_, true, hWndParent, caption, Options), pReturnVal);
}

// ---- Properties ---------------------------------------------------------------

runtime::Status ZEPOMessage::get_SenderName(String* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (message_ == nullptr) return runtime::kFailure;
    const MailArray<Mailbox>& sender = message_->sender.mailboxes;
    // A message without a sender is no error: the host gets kOk and a null string.
    if (sender.empty()) return runtime::kOk;
    ParsedMessage& message = *message_;
    return DecodedTextToHost(
        sender.front().displayName.view(),
        [&message](std::string& out) noexcept { return SenderNameUtf8(message, out); }, pVal);
}

runtime::Status ZEPOMessage::get_SenderAddress(String* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (message_ == nullptr) return runtime::kFailure;
    const MailArray<Mailbox>& sender = message_->sender.mailboxes;
    if (sender.empty()) return runtime::kOk;
    return TextToHostFast(sender.front().address.view(), pVal);
}

// This getter and the other collection getters do not look at message_, so before any load they
// hand out an empty collection where the text properties return kFailure.
runtime::Status ZEPOMessage::get_Authors(IZMailboxes** pVal) {
    return HandOut(authors_, pVal);
}
runtime::Status ZEPOMessage::get_ReplyTo(IZMailboxes** pVal) {
    return HandOut(replyTo_, pVal);
}
runtime::Status ZEPOMessage::get_To(IZMailboxes** pVal) {
    return HandOut(to_, pVal);
}
runtime::Status ZEPOMessage::get_CC(IZMailboxes** pVal) {
    return HandOut(cc_, pVal);
}
runtime::Status ZEPOMessage::get_BCC(IZMailboxes** pVal) {
    return HandOut(bcc_, pVal);
}
runtime::Status ZEPOMessage::get_HeaderFields(IZHeaderFields** pVal) {
    return HandOut(headerFields_, pVal);
}
runtime::Status ZEPOMessage::get_Attachments(IZMimeEntities** pVal) {
    return HandOut(attachments_, pVal);
}
runtime::Status ZEPOMessage::get_EncapsulatedMessages(IZMessages** pVal) {
    return HandOut(encapsulatedMessages_, pVal);
}
runtime::Status ZEPOMessage::get_MimeEntities(IZMimeEntities** pVal) {
    return HandOut(mimeEntities_, pVal);
}

runtime::Status ZEPOMessage::get_DATEOPTIONS(DATEOPTIONS* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = static_cast<DATEOPTIONS>(dateOptions_);
    return runtime::kOk;
}

runtime::Status ZEPOMessage::put_DATEOPTIONS(DATEOPTIONS newVal) {
    // Only stored: get_Date passes it to DateText on each read, so a change takes effect without
    // reloading, until the next Reset restores DATE_DEFAULT.
    dateOptions_ = newVal;
    return runtime::kOk;
}

runtime::Status ZEPOMessage::get_Date(String* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (message_ == nullptr) return runtime::kFailure;
    std::string text;
    const std::int32_t result = DateText(*message_, dateOptions_, text);
    // DateText returns its status directly, so the result is mapped here; the other text getters
    // learn the reason for a failure from the message through PropertyFailure.
    if (result != 1) return result == status::kNoMemory ? runtime::kOutOfMemory : runtime::kFailure;
    return TextToHostFast(text, pVal);
}

runtime::Status ZEPOMessage::get_Subject(String* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (message_ == nullptr) return runtime::kFailure;
    std::string text;
    if (SubjectText(*message_, text) != 1) return PropertyFailure(*message_);
    ParsedMessage& message = *message_;
    // Passes the code-page text along with a way to get the subject in UTF-8, for characters the
    // code page cannot hold.
    return DecodedTextToHost(
        text, [&message](std::string& out) noexcept { return SubjectUtf8(message, out); }, pVal);
}

runtime::Status ZEPOMessage::get_ContentType(String* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (message_ == nullptr) return runtime::kFailure;
    std::string text;
    if (ContentTypeText(*message_, text) != 1) return PropertyFailure(*message_);
    return TextToHostFast(text, pVal);
}

runtime::Status ZEPOMessage::get_ContentSubtype(String* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (message_ == nullptr) return runtime::kFailure;
    std::string text;
    if (ContentSubtypeText(*message_, text) != 1) return PropertyFailure(*message_);
    return TextToHostFast(text, pVal);
}

runtime::Status ZEPOMessage::get_Encoding(String* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (message_ == nullptr) return runtime::kFailure;
    std::string text;
    if (EncodingText(*message_, text) != 1) return PropertyFailure(*message_);
    return TextToHostFast(text, pVal);
}

runtime::Status ZEPOMessage::get_PreferredTextualBodyFormat(BODYFORMAT* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = static_cast<BODYFORMAT>(preferredFormat_);
    return runtime::kOk;
}

runtime::Status ZEPOMessage::put_PreferredTextualBodyFormat(BODYFORMAT newVal) {
    preferredFormat_ = newVal;
    return runtime::kOk;
}

runtime::Status ZEPOMessage::get_OtherPreferredTextualBodyFormat(String* pVal) {
    return TextToHostFast(otherPreferredFormat_.view(), pVal);
}

runtime::Status ZEPOMessage::put_OtherPreferredTextualBodyFormat(String newVal) {
    // A null or empty string clears the setting, and a failed conversion keeps the old one.
    // preferredFormat_ is not changed by this.
    return TextFromHost(newVal, &otherPreferredFormat_);
}

runtime::Status ZEPOMessage::TextualProperty(int part, String* pVal) noexcept {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (message_ == nullptr) return runtime::kFailure;
    const auto what = static_cast<TextualPart>(part);
    const char* other = otherPreferredFormat_.OrNull();
    // The format and character set names are fetched into a local string and copied out; only the
    // body takes the view path below.
    if (what != TextualPart::kBody) {
        std::string text;
        if (TextualText(*message_, preferredFormat_, other, what, text) != 1)
            return PropertyFailure(*message_);
        return TextToHostFast(text, pVal);
    }
    // The decoded body, and its UTF-8 text when that is needed, stay with
    // the message: reading the property again decodes and converts nothing.
    std::string_view text;
    if (TextualBodyView(*message_, preferredFormat_, other, text) != 1)
        return PropertyFailure(*message_);
    return DecodedViewToHost(
        text,
        [&](std::string_view& utf8) noexcept {
            // Must use the same two format settings as the call above, or the UTF-8 text could
            // belong to a different body than the view it stands in for.
            return TextualBodyUtf8View(*message_, preferredFormat_, other, utf8);
        },
        pVal);
}

runtime::Status ZEPOMessage::get_TextualBody(String* pVal) {
    return TextualProperty(static_cast<int>(TextualPart::kBody), pVal);
}
runtime::Status ZEPOMessage::get_TextualBodyFormat(String* pVal) {
    return TextualProperty(static_cast<int>(TextualPart::kFormat), pVal);
}
runtime::Status ZEPOMessage::get_TextualBodyCharSet(String* pVal) {
    return TextualProperty(static_cast<int>(TextualPart::kCharSet), pVal);
}

runtime::Status ZEPOMessage::get_ContentParameterValue(String* pVal) {
    // Needs no message: it returns what the last successful GetContentParameter stored.
    return TextToHostFast(contentParameterValue_.view(), pVal);
}

runtime::Status ZEPOMessage::get_SavedText(String* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (message_ == nullptr) return runtime::kFailure;
    std::string text;
    // Rendered anew on each read, so a host that needs the text several times should keep it.
    if (RenderMessageText(*message_, text) != 1) return PropertyFailure(*message_);
    return TextToHostFast(text, pVal);
}

runtime::Status ZEPOMessage::get_SavedBytes(Variant* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    if (message_ == nullptr) return runtime::kFailure;
    std::string text;
    if (RenderMessageText(*message_, text) != 1) return PropertyFailure(*message_);
    // Gives the rendered bytes without turning them into a wide string, unlike get_SavedText. The
    // array must hold its own copy, since text ends with this call. The earlier error returns
    // leave *pVal as the caller passed it.
    return ByteArrayOut(text, pVal);
}

runtime::Status ZEPOMessage::get_OriginalBytes(Variant* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    if (message_ == nullptr) return runtime::kFailure;
    // Takes the bytes held in the message and renders nothing, so the result can differ from
    // get_SavedBytes.
    return ByteArrayOut(message_->original.view(), pVal);
}

}  // namespace eml::automation
