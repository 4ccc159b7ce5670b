// The objects that show the parts of a parsed message: ZMimeEntity (one MIME
// entity with its header fields, content fields, raw and decoded body and
// child entities), ZMailbox (one mailbox of an address field) and
// ZHeaderField (one header field). None is creatable by hosts: the message
// object and the entities themselves make and fill them.
//
// An entity object owns its own copy of the entity's node (the message's
// bytes stay shared, never copied) and, once attached, the objects of its
// whole subtree, built without recursion by the tree builder
// (automation/object_tree.h). Mailboxes and header fields are filled once
// and read-only.
#pragma once

#include <cstdint>
#include <memory>

#include "automation/collections.h"
#include "automation/dual_object.h"
#include "automation/method_errors.h"
#include "base/status.h"
#include "engine/engine_handle.h"
#include "parser/mailbox.h"
#include "parser/mime_tree.h"
#include "parser/shared_text.h"
#include "parser/unicode_texts.h"
#include "text/mail_string.h"
#include "zepo_email_automation.h"

namespace eml::automation {

class ObjectTreeBuilder;

// Engine status of a failed object creation: -1 memory, -5 otherwise (an
// object that lacks its interface).
EngineStatus CreationFailure(runtime::Status s) noexcept;

// A property's runtime status after a core accessor failed on node.
runtime::Status PropertyFailure(const MimeEntityNode& node) noexcept;

class ZMailbox final : public DualObject<ZMailbox, IZMailbox> {
  public:
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZMailbox::get_DisplayName>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMailbox::get_EmailAddress>(2, runtime::kInvokePropertyGet),
    };

    // A new mailbox object holding the mailbox's texts and its display name
    // in UTF-8 (for a name the code page cannot hold; present false when
    // not looked up), with one reference for the caller: 1, -1 or -5.
    static EngineStatus New(Mailbox&& mailbox, Utf8Name&& nameUtf8, ZMailbox** out) noexcept;

    Status get_DisplayName(String* pVal) override;
    Status get_EmailAddress(String* pVal) override;

  private:
    Mailbox mailbox_;
    Utf8Name nameUtf8_;
};

class ZHeaderField final : public DualObject<ZHeaderField, IZHeaderField> {
  public:
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZHeaderField::get_FieldName>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IZHeaderField::get_FieldBody>(2, runtime::kInvokePropertyGet),
    };

    // The texts are shared with the message they were read from.
    static EngineStatus New(const SharedText& name, const SharedText& body,
                            ZHeaderField** out) noexcept;

    Status get_FieldName(String* pVal) override;
    Status get_FieldBody(String* pVal) override;

  private:
    SharedText name_;
    SharedText body_;
};

// Fills fields (empty) from node: distinct names in order of first
// appearance, each name's occurrences in order up to the first empty body.
EngineStatus FillHeaderFields(const MimeEntityNode& node, ZHeaderFields* fields) noexcept;

class ZMimeEntity final : public DualObject<ZMimeEntity, IZMimeEntity, MethodErrors<ZMimeEntity>> {
  public:
    static constexpr ClassIdentity kIdentity = kMimeEntityIdentity;
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZMimeEntity::GetContentParameter>(1, runtime::kInvokeMethod),
        runtime::Bind<&IZMimeEntity::GetDispositionParameter>(2, runtime::kInvokeMethod),
        runtime::Bind<&IZMimeEntity::GetDecodedBody>(3, runtime::kInvokeMethod),
        runtime::Bind<&IZMimeEntity::SaveToFile>(4, runtime::kInvokeMethod),
        runtime::Bind<&IZMimeEntity::ShowViewDialog>(5, runtime::kInvokeMethod),
        runtime::Bind<&IZMimeEntity::get_MimeEntities>(6, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_HeaderFields>(7, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_ContentType>(8, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_ContentSubtype>(9, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_Description>(10, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_Encoding>(11, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_DispositionType>(12, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_ContentID>(13, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_CharSet>(14, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_Filename>(15, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_RawBody>(16, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_EnableMethodErrors>(17, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::put_EnableMethodErrors>(17, runtime::kInvokePropertyPut),
        runtime::Bind<&IZMimeEntity::get_ContentParameterValue>(18, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMimeEntity::get_DispositionParameterValue>(19,
                                                                    runtime::kInvokePropertyGet),
    };

    // A new empty entity object with one reference for the caller.
    static EngineStatus New(ZMimeEntity** out) noexcept;

    // Filler side. Attach takes over the handle (kind 2 or 3; -100 for none
    // or another) and builds the whole subtree; AttachNode does the same
    // with a node. On failure the object is left empty.
    EngineStatus Attach(EngineHandle* entity) noexcept;
    EngineStatus AttachNode(MimeEntityNode&& node) noexcept;
    // Takes node over without building anything (the builder's first step):
    // 1 or -1.
    EngineStatus Hold(MimeEntityNode&& node) noexcept;
    // One step of the builder: the header fields and the child objects,
    // whose own parts the builder makes later.
    EngineStatus BuildOwnParts(ObjectTreeBuilder& builder) noexcept;
    // The entity, null when there is none (for the viewing dialog).
    MimeEntityNode* Node() noexcept { return entity_.get(); }

    Status GetContentParameter(String bstrParamName, std::int16_t* pReturnVal) override;
    Status GetDispositionParameter(String bstrParamName, std::int16_t* pReturnVal) override;
    Status GetDecodedBody(Variant* pVar, std::int16_t* pReturnVal) override;
    Status SaveToFile(String bstrFilename, VariantBool bOverwrite,
                      std::int16_t* pReturnVal) override;
    Status ShowViewDialog(std::int32_t hWndParent, String bstrCaption, VIEWDLGOPTIONS Options,
                          std::int16_t* pReturnVal) override;
    Status get_MimeEntities(IZMimeEntities** pVal) override;
    Status get_HeaderFields(IZHeaderFields** pVal) override;
    Status get_ContentType(String* pVal) override;
    Status get_ContentSubtype(String* pVal) override;
    Status get_Description(String* pVal) override;
    Status get_Encoding(String* pVal) override;
    Status get_DispositionType(String* pVal) override;
    Status get_ContentID(String* pVal) override;
    Status get_CharSet(String* pVal) override;
    Status get_Filename(String* pVal) override;
    Status get_RawBody(String* pVal) override;
    Status get_EnableMethodErrors(VariantBool* pVal) override {
        return GetEnableMethodErrors(pVal);
    }
    Status put_EnableMethodErrors(VariantBool newVal) override {
        return PutEnableMethodErrors(newVal);
    }
    Status get_ContentParameterValue(String* pVal) override;
    Status get_DispositionParameterValue(String* pVal) override;

  protected:
    ~ZMimeEntity() override;

  private:
    void Reset() noexcept;

    std::unique_ptr<MimeEntityNode> entity_;
    MailString contentParameterValue_;
    MailString dispositionParameterValue_;
    ZHeaderFields* headerFields_ = nullptr;
    ZMimeEntities* mimeEntities_ = nullptr;
};

// GetDecodedBody's filling of a host's container: the bulk operation when
// the container has it, else type code, count and each element in turn.
// A container failure stops it: -1 memory, -5 otherwise.
EngineStatus FillContainer(runtime::Dispatch* container, std::string_view bytes) noexcept;

// The viewing dialog of both objects: a message is shown as it is, an
// entity through a copy; the dialog's result (5-8) or its failure.
EngineStatus ShowInViewingDialog(MimeEntityNode& node, bool isMessage, std::int32_t hWndParent,
                                 const MailString& caption, std::int32_t options) noexcept;

}  // namespace eml::automation
