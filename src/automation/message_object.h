// ZEPOMessage: the host's view of one parsed message (retrieved, loaded from
// a file or from memory, or encapsulated in another message): its sender,
// address fields as mailbox collections, date, subject, content fields,
// header fields, textual body, attachments, MIME entities and encapsulated
// messages; saving it, viewing it, its Content-Type parameters, and the
// in-memory members of IZEPOMessageEx.
//
// The object owns its parsed message and, once attached, the objects of the
// whole tree below it (automation/object_tree.h builds them without
// recursion). Its nine collections live as long as the object (or a host's
// reference) and are emptied and refilled with every new message; objects
// handed out earlier keep their own copies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "automation/collections.h"
#include "automation/dual_object.h"
#include "automation/method_errors.h"
#include "base/status.h"
#include "engine/engine_handle.h"
#include "parser/mime_tree.h"
#include "parser/shared_text.h"
#include "text/mail_string.h"
#include "zepo_email_automation.h"

namespace eml::automation {

class ObjectTreeBuilder;

class ZEPOMessage final
    : public DualObject<ZEPOMessage, IZEPOMessageEx, MethodErrors<ZEPOMessage>> {
    using Self = ZEPOMessage;

  public:
    static constexpr ClassIdentity kIdentity = kMessageIdentity;
    static constexpr runtime::Guid kExtendedIids[] = {IZEPOMessageEx::kIid};
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZEPOMessage::SaveMessage>(1, runtime::kInvokeMethod),
        runtime::Bind<&IZEPOMessage::LoadMessage>(2, runtime::kInvokeMethod),
        runtime::Bind<&IZEPOMessage::GetContentParameter>(3, runtime::kInvokeMethod),
        runtime::Bind<&IZEPOMessage::ShowViewDialog>(4, runtime::kInvokeMethod),
        runtime::Bind<&IZEPOMessage::get_SenderName>(5, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_SenderAddress>(6, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_Authors>(7, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_ReplyTo>(8, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_To>(9, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_CC>(10, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_BCC>(11, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_DATEOPTIONS>(12, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::put_DATEOPTIONS>(12, runtime::kInvokePropertyPut),
        runtime::Bind<&IZEPOMessage::get_Date>(13, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_Subject>(14, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_ContentType>(15, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_ContentSubtype>(16, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_Encoding>(17, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_HeaderFields>(18, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_PreferredTextualBodyFormat>(19,
                                                                     runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::put_PreferredTextualBodyFormat>(19,
                                                                     runtime::kInvokePropertyPut),
        runtime::Bind<&IZEPOMessage::get_OtherPreferredTextualBodyFormat>(
            20, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::put_OtherPreferredTextualBodyFormat>(
            20, runtime::kInvokePropertyPut),
        runtime::Bind<&IZEPOMessage::get_TextualBody>(21, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_TextualBodyFormat>(22, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_TextualBodyCharSet>(23, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_Attachments>(24, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_EncapsulatedMessages>(25, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_MimeEntities>(26, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::get_EnableMethodErrors>(27, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessage::put_EnableMethodErrors>(27, runtime::kInvokePropertyPut),
        runtime::Bind<&IZEPOMessage::get_ContentParameterValue>(28, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessageEx::LoadFromText>(100, runtime::kInvokeMethod),
        runtime::Bind<&IZEPOMessageEx::get_SavedText>(101, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessageEx::get_SavedBytes>(102, runtime::kInvokePropertyGet),
        runtime::Bind<&IZEPOMessageEx::get_OriginalBytes>(103, runtime::kInvokePropertyGet),
    };

    explicit ZEPOMessage(runtime::Unknown* outer = nullptr) noexcept : DualObject(outer) {}

    // The class object's creation function (aggregation for Unknown only).
    static runtime::Status CreateInstance(runtime::Unknown* outer, const runtime::Guid& iid,
                                          void** out) noexcept;
    // A new empty message object with one reference for the caller: 1, -1, -5.
    static EngineStatus New(ZEPOMessage** out) noexcept;

    void* FindMore(const runtime::Guid& iid) noexcept {
        return iid == IZEPOMessage::kIid ? static_cast<IZEPOMessage*>(this) : nullptr;
    }

    // Filler side. Attach takes over the handle (kind 2; -100 for none or
    // another); AttachMessage takes the message. Both build the whole tree;
    // on failure the object is left empty.
    EngineStatus Attach(EngineHandle* message) noexcept;
    EngineStatus AttachMessage(std::unique_ptr<ParsedMessage> message) noexcept;
    // One step of the builder: mailboxes, header fields, and the objects of
    // the attachments, encapsulated messages and entities.
    EngineStatus BuildOwnParts(ObjectTreeBuilder& builder) noexcept;
    // The message, null when there is none (for the viewing dialog).
    ParsedMessage* Message() noexcept { return message_.get(); }

    Status SaveMessage(String bstrFilename, VariantBool bOverwrite,
                       std::int16_t* pReturnVal) override;
    Status LoadMessage(String bstrFilename, std::int16_t* pReturnVal) override;
    Status GetContentParameter(String bstrParamName, std::int16_t* pReturnVal) override;
    Status ShowViewDialog(std::int32_t hWndParent, String bstrCaption, VIEWDLGOPTIONS Options,
                          std::int16_t* pReturnVal) override;
    Status get_SenderName(String* pVal) override;
    Status get_SenderAddress(String* pVal) override;
    Status get_Authors(IZMailboxes** pVal) override;
    Status get_ReplyTo(IZMailboxes** pVal) override;
    Status get_To(IZMailboxes** pVal) override;
    Status get_CC(IZMailboxes** pVal) override;
    Status get_BCC(IZMailboxes** pVal) override;
    Status get_DATEOPTIONS(DATEOPTIONS* pVal) override;
    Status put_DATEOPTIONS(DATEOPTIONS newVal) override;
    Status get_Date(String* pVal) override;
    Status get_Subject(String* pVal) override;
    Status get_ContentType(String* pVal) override;
    Status get_ContentSubtype(String* pVal) override;
    Status get_Encoding(String* pVal) override;
    Status get_HeaderFields(IZHeaderFields** pVal) override;
    Status get_PreferredTextualBodyFormat(BODYFORMAT* pVal) override;
    Status put_PreferredTextualBodyFormat(BODYFORMAT newVal) override;
    Status get_OtherPreferredTextualBodyFormat(String* pVal) override;
    Status put_OtherPreferredTextualBodyFormat(String newVal) override;
    Status get_TextualBody(String* pVal) override;
    Status get_TextualBodyFormat(String* pVal) override;
    Status get_TextualBodyCharSet(String* pVal) override;
    Status get_Attachments(IZMimeEntities** pVal) override;
    Status get_EncapsulatedMessages(IZMessages** pVal) override;
    Status get_MimeEntities(IZMimeEntities** pVal) override;
    Status get_EnableMethodErrors(VariantBool* pVal) override {
        return GetEnableMethodErrors(pVal);
    }
    Status put_EnableMethodErrors(VariantBool newVal) override {
        return PutEnableMethodErrors(newVal);
    }
    Status get_ContentParameterValue(String* pVal) override;

    Status LoadFromText(Variant* vText, std::int16_t* pReturnVal) override;
    Status get_SavedText(String* pVal) override;
    Status get_SavedBytes(Variant* pVal) override;
    Status get_OriginalBytes(Variant* pVal) override;

  protected:
    ~ZEPOMessage() override;

  private:
    bool MakeCollections() noexcept;
    // Step 1 of attaching: no message, empty collections, default options.
    void Reset() noexcept;
    // Fills a new message with load (1, or 0 with its status set) and
    // attaches it.
    EngineStatus LoadWith(const std::function<int(ParsedMessage&)>& load) noexcept;
    EngineStatus FillMailboxes(std::int32_t kind, ZMailboxes* mailboxes) noexcept;
    Status TextualProperty(int part, String* pVal) noexcept;

    std::unique_ptr<ParsedMessage> message_;
    ZMailboxes* authors_ = nullptr;
    ZMailboxes* replyTo_ = nullptr;
    ZMailboxes* to_ = nullptr;
    ZMailboxes* cc_ = nullptr;
    ZMailboxes* bcc_ = nullptr;
    ZHeaderFields* headerFields_ = nullptr;
    ZMimeEntities* attachments_ = nullptr;
    ZMessages* encapsulatedMessages_ = nullptr;  // locked
    ZMimeEntities* mimeEntities_ = nullptr;
    std::int32_t dateOptions_ = DATE_DEFAULT;
    std::int32_t preferredFormat_ = FORMAT_PLAIN;
    MailString otherPreferredFormat_;
    MailString contentParameterValue_;
};

// The creation function of the ZEPOMessage class object.
runtime::Status CreateMessageObject(runtime::Unknown* outer, const runtime::Guid& iid, void** out);

}  // namespace eml::automation
