// ZEPOSmtp: the creatable automation class through which a host composes one
// message and sends it through an SMTP server, saves it to a file or hands
// it to the composition dialog. It keeps the server settings, credentials
// and the message's simple parts as properties, owns one outgoing message
// (made on first need) and at most one SMTP client, and fires SendingStatus
// of _IZEPOSmtpEvents while a message is sent (and the protocol trace to
// sinks of _IZEPOSmtpEventsEx).
//
// Methods end in ReportResult; properties answer with runtime statuses.
// While a transfer runs, a handler that re-enters the object may read and
// set properties, but a method that would touch the client or the message
// under the transfer fails with -5, and so does the TextualBody setter
// (kFailure) while a message exists.
#pragma once

#include <cstdint>
#include <vector>

#include "automation/dual_object.h"
#include "automation/events.h"
#include "automation/host_text.h"
#include "automation/method_errors.h"
#include "automation/server_settings.h"
#include "text/mail_string.h"
#include "zepo_email.h"
#include "zepo_email_automation.h"

namespace eml::automation {

// Makes a ZEPOSmtp and hands out its interface iid; with outer it is made
// aggregated and iid must be Unknown's (else kNoAggregation).
runtime::Status CreateSmtpObject(runtime::Unknown* outer, const runtime::Guid& iid,
                                 void** out) noexcept;

class ZEPOSmtp final : public DualObject<ZEPOSmtp, IZEPOSmtpEx, MethodErrors<ZEPOSmtp>, SmtpEvents,
                                         ClassInfo<ZEPOSmtp>> {
  public:
    static constexpr ClassIdentity kIdentity = kSmtpIdentity;
    static constexpr runtime::Guid kExtendedIids[] = {IZEPOSmtpEx::kIid};
    // Every member of IZEPOSmtp (23 methods, 31 property accessors) and of
    // IZEPOSmtpEx (14 property accessors).
    static const runtime::MemberBinding kBindings[68];

    void* FindMore(const runtime::Guid& iid) noexcept {
        return iid == IZEPOSmtp::kIid ? static_cast<IZEPOSmtp*>(this) : nullptr;
    }

    explicit ZEPOSmtp(runtime::Unknown* outer = nullptr) noexcept : DualObject(outer) {}

    // Methods (smtp_object.cpp: the client; smtp_compose.cpp: the message).
    Status Connect(std::int16_t* pReturnVal) override;
    Status Disconnect(std::int16_t* pReturnVal) override;
    Status Login(std::int16_t* pReturnVal) override;
    Status SendCommand(String bstrCommand, std::int16_t* pReturnVal) override;
    Status GetLastServerResponse(std::int32_t nMaxCount, std::int16_t* pReturnVal) override;
    Status SendMessage(std::int16_t* pReturnVal) override;
    Status ShowSendDialog(std::int32_t hWndParent, String bstrCaption, COMPDLGOPTIONS Options,
                          std::int16_t* pReturnVal) override;
    Status AddAuthor(String bstrName, String bstrAddress, std::int16_t* pReturnVal) override;
    Status AddReplyTo(String bstrName, String bstrAddress, std::int16_t* pReturnVal) override;
    Status AddRecipient(String bstrName, String bstrAddress, RECIPIENTTYPE RcptType,
                        std::int16_t* pReturnVal) override;
    Status AddHeader(String bstrFieldName, String bstrFieldBody, std::int16_t* pReturnVal) override;
    Status AddAttachment(String bstrPath, ATTACHENCODING Encoding, String bstrDisplayName,
                         String bstrDescription, std::int16_t* pReturnVal) override;
    Status AddEncapsulatedMessage(String bstrFilename, std::int16_t* pReturnVal) override;
    Status AddMimeEntity(String bstrEntityBody, BODYFORMAT Format, String bstrOtherFormat,
                         String bstrCharSet, ENTITYENCODING Encoding, String bstrDisplayName,
                         String bstrDescription, VariantBool bAlternative,
                         std::int16_t* pReturnVal) override;
    Status AddMimeEntityHeader(std::int32_t nIndex, String bstrFieldName, String bstrFieldBody,
                               std::int16_t* pReturnVal) override;
    Status ClearMessageContents(MSGCLEAROPTIONS Options, std::int16_t* pReturnVal) override;
    Status SetGroupName(String bstrGroupName, std::int16_t* pReturnVal) override;
    Status AddToGroup(String bstrName, String bstrAddress, std::int16_t* pReturnVal) override;
    Status ResetGroup(std::int16_t* pReturnVal) override;
    Status AddReplyToGroup(VariantBool bDisclose, std::int16_t* pReturnVal) override;
    Status AddRecipientsGroup(RECIPIENTTYPE Type, VariantBool bDisclose,
                              std::int16_t* pReturnVal) override;
    Status EncodeHeaderText(String bstrText, String bstrCharSet, HEADERENCODING Encoding,
                            String* pEncodedText) override;
    Status SaveMessage(String bstrFilename, VariantBool bOverwrite,
                       std::int16_t* pReturnVal) override;

    // Properties (smtp_properties.cpp).
    Status get_ServerAddress(String* pVal) override;
    Status put_ServerAddress(String newVal) override;
    Status get_ServerPort(std::int32_t* pVal) override;
    Status put_ServerPort(std::int32_t newVal) override;
    Status get_Timeout(std::int32_t* pVal) override;
    Status put_Timeout(std::int32_t newVal) override;
    Status get_UserName(String* pVal) override;
    Status put_UserName(String newVal) override;
    Status get_Password(String* pVal) override;
    Status put_Password(String newVal) override;
    Status get_ServerResponse(String* pVal) override;
    Status get_StopFireSendingStatusEvent(VariantBool* pVal) override;
    Status put_StopFireSendingStatusEvent(VariantBool newVal) override;
    Status get_SenderName(String* pVal) override;
    Status put_SenderName(String newVal) override;
    Status get_SenderAddress(String* pVal) override;
    Status put_SenderAddress(String newVal) override;
    Status get_Subject(String* pVal) override;
    Status put_Subject(String newVal) override;
    Status get_TextualBody(String* pVal) override;
    Status put_TextualBody(String newVal) override;
    Status get_TextualBodyFormat(BODYFORMAT* pVal) override;
    Status put_TextualBodyFormat(BODYFORMAT newVal) override;
    Status get_OtherTextualBodyFormat(String* pVal) override;
    Status put_OtherTextualBodyFormat(String newVal) override;
    Status get_TextualBodyCharSet(String* pVal) override;
    Status put_TextualBodyCharSet(String newVal) override;
    Status get_TextualBodyEncoding(BODYENCODING* pVal) override;
    Status put_TextualBodyEncoding(BODYENCODING newVal) override;
    Status get_EnableMethodErrors(VariantBool* pVal) override;
    Status put_EnableMethodErrors(VariantBool newVal) override;

    // IZEPOSmtpEx.
    Status get_Security(std::int32_t* pVal) override { return settings_.GetSecurity(pVal); }
    Status put_Security(std::int32_t newVal) override { return settings_.PutSecurity(newVal); }
    Status get_VerifyCertificate(VariantBool* pVal) override {
        return settings_.GetVerifyCertificate(pVal);
    }
    Status put_VerifyCertificate(VariantBool newVal) override {
        return settings_.PutVerifyCertificate(newVal);
    }
    Status get_CaFile(String* pVal) override { return settings_.GetCaFile(pVal); }
    Status put_CaFile(String newVal) override { return settings_.PutCaFile(newVal); }
    Status get_CaDirectory(String* pVal) override { return settings_.GetCaDirectory(pVal); }
    Status put_CaDirectory(String newVal) override { return settings_.PutCaDirectory(newVal); }
    Status get_PinnedKey(String* pVal) override { return settings_.GetPinnedKey(pVal); }
    Status put_PinnedKey(String newVal) override { return settings_.PutPinnedKey(newVal); }
    Status get_AuthMechanism(std::int32_t* pVal) override;
    Status put_AuthMechanism(std::int32_t newVal) override;
    Status get_Token(String* pVal) override;
    Status put_Token(String newVal) override;

  private:
    // The release sequence: QUIT on an existing client, then everything freed.
    ~ZEPOSmtp() override;

    // The engine's mailbox record over two texts (which the engine copies).
    static EmlMailbox MailboxOf(const MailString& address, const MailString& displayName) noexcept {
        return EmlMailbox{const_cast<char*>(address.OrNull()),
                          const_cast<char*>(displayName.OrNull())};
    }

    struct GroupMember {
        MailString address;
        MailString displayName;
    };

    // Common steps; each gives 1 or the failure that ends the method.
    EngineStatus EnsureMessage() noexcept;
    EngineStatus ApplyProperties() noexcept;
    // The time-out and the protocol trace passed on, before every client
    // operation.
    void PrepareClient() noexcept {
        settings_.PassTimeout(client_);
        PassTrace(client_);
    }
    // A new client for the server settings (-14, -101, -1).
    EngineStatus OpenClient() noexcept { return settings_.OpenClient(&EmlSmtpOpen, &client_); }
    // QUIT (result ignored), then the client is destroyed.
    void QuitAndClose() noexcept;
    // Overwrites the client's copy of the password, which it needs no more.
    void ForgetClientPassword() noexcept;
    EngineStatus SendMessageSteps() noexcept;
    EngineStatus ShowSendDialogSteps(std::int32_t hWndParent, String bstrCaption,
                                     COMPDLGOPTIONS Options) noexcept;
    EngineStatus AddGroup(bool replyTo, std::int32_t kind, VariantBool bDisclose) noexcept;
    EngineStatus EncodeHeaderTextSteps(String bstrText, String bstrCharSet, HEADERENCODING Encoding,
                                       String* pEncodedText) noexcept;
    // Whether a transfer of this object is in progress (a handler re-entered).
    bool Busy() const noexcept { return Transferring(); }

    static runtime::Status PutText(String newVal, MailString& text) noexcept {
        return TextFromHost(newVal, &text);
    }

    EmlSmtpClient* client_ = nullptr;
    EmlHandle* message_ = nullptr;
    bool entitiesMode_ = false;
    MailString groupName_;
    std::vector<GroupMember> groupMembers_;
    ServerSettings settings_{25};  // serverAddress to password
    std::int32_t authMechanism_ = EML_AUTH_LOGIN;
    SecretText token_;
    MailString senderName_;
    MailString senderAddress_;
    MailString subject_;
    MailString textualBody_;
    std::int32_t textualBodyFormat_ = FORMAT_PLAIN;
    MailString otherTextualBodyFormat_;
    MailString textualBodyCharSet_{"US-ASCII"};
    std::int32_t textualBodyEncoding_ = BODY_ENC_AUTO;
    MailString serverResponse_;
};

}  // namespace eml::automation
