/*
 * Wraps parsed MIME nodes, mailboxes and header fields in reference-counted objects that a host
 * reads through properties and methods. An entity gets its node from Attach or AttachNode, which
 * hold it, make its header-field and child collections, and let an ObjectTreeBuilder do the same
 * for the descendants. Properties read the held node through parser accessors and answer with a
 * runtime status, while methods pass an engine status through Report. The two parameter methods
 * store the text they find in the object, so a host calls them before it reads the matching value
 * property.
 */
#include "automation/entity_objects.h"

#include <string>
#include <utility>

#include "automation/host_text.h"
#include "automation/object_text.h"
#include "automation/object_tree.h"
#include "codecs/base64.h"
#include "dialogs/viewing_dialog.h"
#include "engine/engine_api_support.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "parser/textual_body.h"
#include "parser/unicode_texts.h"
#include "zepo_email.h"
#include "zepo_runtime_host.h"

namespace eml::automation {

namespace {

// Creates a new object of T through its dual interface, one reference for
// the caller.
template <class T, class Interface, class... Args>
EngineStatus NewObject(T** out, Args&&... args) noexcept {
    *out = nullptr;
    // Create fills a pointer to the interface it was asked for, so the result is received as
    // Interface and cast down to T afterwards, which keeps any base-class offset right.
    Interface* made = nullptr;
    runtime::Status s =
        T::Create(Interface::kIid, reinterpret_cast<void**>(&made), static_cast<Args&&>(args)...);
    // The caller's pointer was cleared above and stays null on this path, so there is nothing to
    // release after a failure.
    if (runtime::Failed(s)) return CreationFailure(s);
    *out = static_cast<T*>(made);
    return status::kSuccess;
}

// A text property read by a core accessor that fills an owned string
// (1, or 0 with the node's status set).
template <class Read>
runtime::Status OwnedText(MimeEntityNode* node, String* pVal, Read&& read) noexcept {
    // The order of the checks matters: without a result pointer nothing can be written, and the
    // result is cleared before the node is checked, so every later failure leaves the host a null
    // string.
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (node == nullptr) return runtime::kFailure;
    std::string text;
    // The accessor has just set the node's status, which PropertyFailure reads to tell lack of
    // memory from other failures.
    if (read(*node, text) != 1) return PropertyFailure(*node);
    return TextToHostFast(text, pVal);
}

// Gives the host a collection the entity goes on owning. A null collection means the entity was
// never attached or was reset.
template <class Collection, class Interface>
runtime::Status HandOutCollection(Collection* collection, Interface** pVal) noexcept {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (collection == nullptr) return runtime::kFailure;
    // This reference is the host's own, so the collection stays valid for the host even after the
    // entity releases its reference in Reset.
    collection->AddRef();
    *pVal = collection;
    return runtime::kOk;
}

// Container errors keep just one distinction, lack of memory; a refused index or an unknown member
// name both end as kFailed.
EngineStatus ContainerFailure(runtime::Status s) noexcept {
    return s == runtime::kOutOfMemory ? status::kNoMemory : status::kFailed;
}

// The container a host passed: a dispatch variant, or one by reference.
runtime::Dispatch* ContainerIn(Variant* pVar) noexcept {
    // pVar must not be null here; GetDecodedBody checks it before calling.
    const Variant* v = pVar;
    // One level of variant reference is followed. The null test comes after this step because the
    // referenced variant may itself be null.
    if (v->type == (runtime::kVarByRef | runtime::kVarVariant)) v = v->refVariant;
    if (v == nullptr) return nullptr;
    if (v->type == runtime::kVarDispatch) return v->dispatch;
    if (v->type == (runtime::kVarByRef | runtime::kVarDispatch))
        return v->refDispatch != nullptr ? *v->refDispatch : nullptr;
    // Other types, such as a string or a number, count as no container. The pointer returned above
    // is borrowed from the variant, with no reference added.
    return nullptr;
}

// One element as the Part passes it: an unsigned byte.
runtime::OwnedVariant ByteVariant(unsigned char b) noexcept {
    runtime::OwnedVariant v;
    v.type = runtime::kVarUInt8;
    v.uint8 = b;
    return v;
}

}  // namespace

EngineStatus CreationFailure(runtime::Status s) noexcept {
    return s == runtime::kOutOfMemory ? status::kNoMemory : status::kFailed;
}

// Valid straight after a failed accessor, since it reads the status that the accessor left on the
// node.
runtime::Status PropertyFailure(const MimeEntityNode& node) noexcept {
    return node.status == status::kNoMemory ? runtime::kOutOfMemory : runtime::kFailure;
}

// ---- ZMailbox, ZHeaderField -------------------------------------------------

EngineStatus ZMailbox::New(Mailbox&& mailbox, Utf8Name&& nameUtf8, ZMailbox** out) noexcept {
    // The texts are moved in only once the object exists, so a failed creation leaves the caller's
    // mailbox and name untouched.
    EngineStatus s = NewObject<ZMailbox, IZMailbox>(out);
    if (s != status::kSuccess) return s;
    (*out)->mailbox_ = std::move(mailbox);
    (*out)->nameUtf8_ = std::move(nameUtf8);
    return s;
}

runtime::Status ZMailbox::get_DisplayName(String* pVal) {
    return DecodedTextToHost(
        mailbox_.displayName.view(),
        [this](std::string& out) noexcept {
            // The lambda answers 0 when there is no usable UTF-8 form, -1 when copying it fails
            // and 1 when out is filled.
            if (!nameUtf8_.present || !nameUtf8_.converted) return 0;
            // The lambda is noexcept, so an allocation failure leaving the copy would end the
            // process; it is turned into -1 instead.
            try {
                out = nameUtf8_.text;
            } catch (...) {
                return -1;
            }
            return 1;
        },
        pVal);
}

runtime::Status ZMailbox::get_EmailAddress(String* pVal) {
    return TextToHostFast(mailbox_.address.view(), pVal);
}

EngineStatus ZHeaderField::New(const SharedText& name, const SharedText& body,
                               ZHeaderField** out) noexcept {
    EngineStatus s = NewObject<ZHeaderField, IZHeaderField>(out);
    if (s != status::kSuccess) return s;
    (*out)->name_ = name;
    (*out)->body_ = body;
    return s;
}

runtime::Status ZHeaderField::get_FieldName(String* pVal) {
    return TextToHostFast(name_.view(), pVal);
}

runtime::Status ZHeaderField::get_FieldBody(String* pVal) {
    return TextToHostFast(body_.view(), pVal);
}

// Fields come out grouped by name, not in message order: Received: a, Subject: s, Received: b
// gives Received a, Received b, Subject s. On failure the fields already appended stay in the
// collection, and the caller discards them.
EngineStatus FillHeaderFields(const MimeEntityNode& node, ZHeaderFields* fields) noexcept {
    const std::int32_t names = DistinctFieldNameCount(node);
    if (names < 0) return status::kNoMemory;
    for (std::int32_t i = 0; i < names; ++i) {
        const SharedText* name = DistinctFieldName(node, i);
        if (name == nullptr) return status::kFailed;
        for (std::int32_t n = 0;; ++n) {
            const SharedText* body = DistinctFieldBody(node, i, n);
            // Null marks the end of a name's occurrences, and an empty body ends them too: bodies
            // a, empty, c add just a. The outer loop then goes on with the next name.
            if (body == nullptr || body->empty()) break;
            ZHeaderField* field = nullptr;
            EngineStatus s = ZHeaderField::New(*name, *body, &field);
            if (s != status::kSuccess) return s;
            // A successful Append takes over the reference made by New; only after a failed one is
            // it still ours to release.
            if (!fields->Append(field)) {
                field->Release();
                return status::kNoMemory;
            }
        }
    }
    return status::kSuccess;
}

// ---- ZMimeEntity: filling -----------------------------------------------------

EngineStatus ZMimeEntity::New(ZMimeEntity** out) noexcept {
    return NewObject<ZMimeEntity, IZMimeEntity>(out);
}

ZMimeEntity::~ZMimeEntity() {
    Reset();
}

// Returns the object to its empty state. The pointers are nulled after the release because Reset
// can run twice, for instance after a failed AttachNode and again in the destructor. The two
// stored parameter values are not touched.
void ZMimeEntity::Reset() noexcept {
    entity_.reset();
    ReleaseDeferred(headerFields_);
    ReleaseDeferred(mimeEntities_);
    headerFields_ = nullptr;
    mimeEntities_ = nullptr;
}

// Drops the old entity and its collections first, so that they never describe a different node
// than the one held. Both collection pointers are null afterwards, which BuildOwnParts relies on.
EngineStatus ZMimeEntity::Hold(MimeEntityNode&& node) noexcept {
    Reset();
    try {
        entity_ = std::make_unique<MimeEntityNode>(std::move(node));
    } catch (...) {
        return status::kNoMemory;
    }
    return status::kSuccess;
}

EngineStatus ZMimeEntity::Attach(EngineHandle* entity) noexcept {
    constexpr unsigned kKinds = KindBit(kKindParsed) | KindBit(kKindEntity);
    // A handle refused here is not released and stays with the caller.
    if (entity == nullptr || CheckHandle(entity, kKinds) != status::kSuccess)
        return status::kInvalidHandle;
    // The node moves out of the handle's object; the handle goes.
    MimeEntityNode node =
        entity->kind == kKindParsed
            ? std::move(static_cast<MimeEntityNode&>(ObjectOf<ParsedMessage>(entity)))
            : std::move(ObjectOf<MimeEntityNode>(entity));
    // Releasing must follow the move, since the node lived inside the handle's object. It comes
    // before the build, so the handle is used up even when AttachNode fails.
    EmlReleaseHandle(&entity);
    return AttachNode(std::move(node));
}

// Holds the node, builds the root's own parts here and leaves the deeper levels to the builder's
// queue.
EngineStatus ZMimeEntity::AttachNode(MimeEntityNode&& node) noexcept {
    EngineStatus s = Hold(std::move(node));
    if (s == status::kSuccess) {
        ObjectTreeBuilder builder;
        s = BuildOwnParts(builder);
        if (s == status::kSuccess) s = builder.Run();
    }
    // A failure at any depth drops the whole tree, so a host never sees a partly filled one.
    if (s != status::kSuccess) Reset();
    return s;
}

// Runs once for each entity, after Hold: AttachNode calls it for the root and the builder for the
// descendants. It stores new collections over the pointers, so they must be null on entry.
EngineStatus ZMimeEntity::BuildOwnParts(ObjectTreeBuilder& builder) noexcept {
    if (entity_ == nullptr) return status::kInvalidHandle;
    runtime::Status made = ZHeaderFields::New(&headerFields_);
    if (runtime::Failed(made)) return CreationFailure(made);
    EngineStatus s = FillHeaderFields(*entity_, headerFields_);
    if (s != status::kSuccess) return s;
    made = ZMimeEntities::New(&mimeEntities_);
    if (runtime::Failed(made)) return CreationFailure(made);
    // The children are split from the body once, in one pass, and each
    // object takes its node over.
    MailArray<MimeEntityNode> children;
    if (AllChildren(*entity_, children) != 1) return entity_->status;
    // Three children give three objects in the collection and three builder entries; grandchildren
    // are split off only when those entries are worked through.
    for (MimeEntityNode& child : children) {
        ZMimeEntity* object = nullptr;
        s = New(&object);
        if (s != status::kSuccess) return s;
        // Appending comes before Hold so that the collection owns the object early; the later
        // failures can then return without releasing it.
        if (!mimeEntities_->Append(object)) {
            object->Release();
            return status::kNoMemory;
        }
        s = object->Hold(std::move(child));
        if (s != status::kSuccess) return s;
        if (!builder.Add(object)) return status::kNoMemory;
    }
    return status::kSuccess;
}

// ---- ZMimeEntity: methods -------------------------------------------------------

runtime::Status ZMimeEntity::GetContentParameter(String bstrParamName, std::int16_t* pReturnVal) {
    if (entity_ == nullptr) return Report(status::kFailed, pReturnVal);
    MailString name;
    if (ArgumentFromHost(bstrParamName, &name) != status::kSuccess)
        return Report(status::kNoMemory, pReturnVal);
    std::string value;
    if (ContentParameterText(*entity_, name.OrNull(), value) != 1)
        return Report(entity_->status, pReturnVal);
    // Reached on success alone, so a failed lookup leaves the value of the last successful one in
    // place.
    contentParameterValue_.Adopt(std::move(value));
    return Report(status::kSuccess, pReturnVal);
}

// Works like GetContentParameter but stores its text in a member of its own, so a host may call
// both before reading either value.
runtime::Status ZMimeEntity::GetDispositionParameter(String bstrParamName,
                                                     std::int16_t* pReturnVal) {
    if (entity_ == nullptr) return Report(status::kFailed, pReturnVal);
    MailString name;
    if (ArgumentFromHost(bstrParamName, &name) != status::kSuccess)
        return Report(status::kNoMemory, pReturnVal);
    std::string value;
    if (DispositionParameterText(*entity_, name.OrNull(), false, value) != 1)
        return Report(entity_->status, pReturnVal);
    dispositionParameterValue_.Adopt(std::move(value));
    return Report(status::kSuccess, pReturnVal);
}

runtime::Status ZMimeEntity::GetDecodedBody(Variant* pVar, std::int16_t* pReturnVal) {
    if (entity_ == nullptr) return Report(status::kFailed, pReturnVal);
    runtime::Dispatch* container = pVar == nullptr ? nullptr : ContainerIn(pVar);
    // A missing or unusable container is reported as success, and the body is not decoded.
    if (container == nullptr) return Report(status::kSuccess, pReturnVal);
    // bytes is a view that owns nothing, so holder is declared in this scope and lives until
    // FillContainer has returned.
    DecodedData holder;
    std::string_view bytes;
    // An unrecognised encoding (-1) delivers the raw body.
    if (DecodeBody(*entity_, holder, bytes) == 0) return Report(status::kNoMemory, pReturnVal);
    return Report(FillContainer(container, bytes), pReturnVal);
}

runtime::Status ZMimeEntity::SaveToFile(String bstrFilename, VariantBool bOverwrite,
                                        std::int16_t* pReturnVal) {
    if (entity_ == nullptr) return Report(status::kFailed, pReturnVal);
    MailString name;
    if (ArgumentFromHost(bstrFilename, &name) != status::kSuccess)
        return Report(status::kNoMemory, pReturnVal);
    // The eml:: qualifier is needed: inside this class the plain name would find the member
    // function. Any nonzero flag means overwrite, including the -1 that automation uses for true.
    if (eml::SaveToFile(*entity_, name.OrNull(), bOverwrite != 0) != 1)
        return Report(entity_->status, pReturnVal);
    return Report(status::kSuccess, pReturnVal);
}

runtime::Status ZMimeEntity::ShowViewDialog(std::int32_t hWndParent, String bstrCaption,
                                            VIEWDLGOPTIONS Options, std::int16_t* pReturnVal) {
    if (entity_ == nullptr) return Report(status::kFailed, pReturnVal);
    MailString caption;
    if (ArgumentFromHost(bstrCaption, &caption) != status::kSuccess)
        return Report(status::kNoMemory, pReturnVal);
    return Report(ShowInViewingDialog(*entity_, false, hWndParent, caption, Options), pReturnVal);
}

// ---- ZMimeEntity: properties ------------------------------------------------------

runtime::Status ZMimeEntity::get_MimeEntities(IZMimeEntities** pVal) {
    // An attached entity without children still gives a collection, an empty one, because
    // BuildOwnParts creates it before it looks for children.
    return HandOutCollection(mimeEntities_, pVal);
}

runtime::Status ZMimeEntity::get_HeaderFields(IZHeaderFields** pVal) {
    return HandOutCollection(headerFields_, pVal);
}

runtime::Status ZMimeEntity::get_ContentType(String* pVal) {
    // OwnedText calls the accessor passed here on the held node and does the null checks, the
    // error mapping and the conversion; the other short text properties do the same.
    return OwnedText(entity_.get(), pVal, ContentTypeText);
}

runtime::Status ZMimeEntity::get_ContentSubtype(String* pVal) {
    return OwnedText(entity_.get(), pVal, ContentSubtypeText);
}

runtime::Status ZMimeEntity::get_Description(String* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (entity_ == nullptr) return runtime::kFailure;
    MimeEntityNode& entity = *entity_;
    // Two sources are offered, the description text and a reader of its UTF-8 form, as for a
    // mailbox's display name. OwnedText takes just one, hence the separate null checks above.
    return DecodedTextToHost(
        DescriptionText(entity),
        [&entity](std::string& out) noexcept { return DescriptionUtf8(entity, out); }, pVal);
}

runtime::Status ZMimeEntity::get_Encoding(String* pVal) {
    return OwnedText(entity_.get(), pVal, EncodingText);
}

runtime::Status ZMimeEntity::get_DispositionType(String* pVal) {
    return OwnedText(entity_.get(), pVal, DispositionTypeText);
}

runtime::Status ZMimeEntity::get_ContentID(String* pVal) {
    return OwnedText(entity_.get(), pVal, ContentIDText);
}

runtime::Status ZMimeEntity::get_CharSet(String* pVal) {
    // The lookup fills a local string, so reading this property does not disturb the value stored
    // by GetContentParameter.
    return OwnedText(entity_.get(), pVal, [](MimeEntityNode& node, std::string& out) {
        return ContentParameterText(node, "charset", out);
    });
}

runtime::Status ZMimeEntity::get_Filename(String* pVal) {
    return OwnedText(entity_.get(), pVal, [](MimeEntityNode& node, std::string& out) {
        return DispositionParameterText(node, "filename", false, out);
    });
}

runtime::Status ZMimeEntity::get_RawBody(String* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    if (entity_ == nullptr) return runtime::kFailure;
    // Converts straight from the node's body, with the transfer encoding still applied;
    // GetDecodedBody is the way to the decoded bytes.
    return TextToHostFast(entity_->body.view(), pVal);
}

runtime::Status ZMimeEntity::get_ContentParameterValue(String* pVal) {
    // Needs no entity, since it reads the text stored by the last successful GetContentParameter.
    return TextToHostFast(contentParameterValue_.view(), pVal);
}

runtime::Status ZMimeEntity::get_DispositionParameterValue(String* pVal) {
    return TextToHostFast(dispositionParameterValue_.view(), pVal);
}

// ---- Shared pieces ------------------------------------------------------------

EngineStatus FillContainer(runtime::Dispatch* container, std::string_view bytes) noexcept {
    // Count and indexes are signed 32-bit numbers: 2147483647 bytes still fit, one more would turn
    // the count negative.
    if (bytes.size() > 0x7FFFFFFFu) return status::kFailed;
    const auto count = static_cast<std::int32_t>(bytes.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Our own container takes every byte in one call.
    runtime::Ref<IVariantContainerEx> bulk;
    if (runtime::Succeeded(container->Query(IVariantContainerEx::kIid, bulk.PutVoid()))) {
        runtime::OwnedVariant block;
        runtime::Status s = runtime::CreateByteArray({data, bytes.size()}, &block.bytes);
        if (runtime::Failed(s)) return ContainerFailure(s);
        // The type is set only once the array exists, so a failed creation leaves no variant that
        // claims to hold one.
        block.type = runtime::kVarByteArray;
        s = bulk->SetElements(&block);
        // A failure of the bulk call is final; the slower ways below are for containers that lack
        // the interface.
        return runtime::Succeeded(s) ? status::kSuccess : ContainerFailure(s);
    }
    // Another container: type code, count, then each element.
    runtime::Ref<IVariantContainer> early;
    runtime::Status s = runtime::kOk;
    if (runtime::Succeeded(container->Query(IVariantContainer::kIid, early.PutVoid()))) {
        s = early->put_TypeCode(kTypeCodeByteArray);
        if (runtime::Succeeded(s)) s = early->put_Count(count);
        // For the bytes 65 and 66 the calls are type code, count 2, element 0 = 65, element 1 =
        // 66. The first failure ends the loop, and elements set before it stay in the container.
        for (std::int32_t i = 0; i < count && runtime::Succeeded(s); ++i) {
            runtime::OwnedVariant element = ByteVariant(data[i]);
            s = early->SetElement(i, &element);
        }
    } else {
        // Known only late-bound: the same three operations by name.
        s = runtime::PutProperty(container, u"TypeCode", runtime::OwnedVariant(kTypeCodeByteArray));
        if (runtime::Succeeded(s))
            s = runtime::PutProperty(container, u"Count", runtime::OwnedVariant(count));
        for (std::int32_t i = 0; i < count && runtime::Succeeded(s); ++i)
            s = runtime::CallByName(container, u"SetElement",
                                    {runtime::OwnedVariant(i), ByteVariant(data[i])});
    }
    return runtime::Succeeded(s) ? status::kSuccess : ContainerFailure(s);
}

// The window id is cast to unsigned before it is widened: -1 becomes 0x00000000FFFFFFFF, whereas a
// direct cast would fill the upper half with ones.
EngineStatus ShowInViewingDialog(MimeEntityNode& node, bool isMessage, std::int32_t hWndParent,
                                 const MailString& caption, std::int32_t options) noexcept {
    // The owner is an X11 window id, which is 32 bits wide.
    const auto owner = static_cast<std::uint64_t>(static_cast<std::uint32_t>(hWndParent));
    const auto bits = static_cast<std::uint32_t>(options);
    // The cast below is unchecked, so isMessage may be true only when node is the base of a
    // ParsedMessage.
    if (isMessage)
        return dialogs::ShowMessageViewDialog(static_cast<ParsedMessage&>(node), owner,
                                              caption.OrNull(), bits);
    return dialogs::ShowEntityViewDialog(node, owner, caption.OrNull(), bits);
}

}  // namespace eml::automation
