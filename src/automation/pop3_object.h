// ZEPOPop3: the creatable automation class through which a host reads a
// POP3 mail drop. It keeps the server settings and credentials as
// properties, owns at most one POP3 client, runs one POP3 operation per
// method, keeps the numbers the last listing commands returned, and collects
// every retrieved message as a ZEPOMessage in RetrievedMessages, firing
// ReceivingStatus of _IZEPOPop3Events while a message is received (and the
// protocol trace to sinks of _IZEPOPop3EventsEx).
//
// Methods end in ReportResult; properties answer with runtime statuses.
// Every method but Connect needs a client (-5 without one). While a message
// is being received, a handler that re-enters the object may read and set
// properties and use RetrievedMessages, but every method fails with -5.
// Releasing the object with a client sends RSET, then QUIT: deletions count
// only when the host calls Disconnect itself.
#pragma once

#include <cstdint>

#include "automation/collections.h"
#include "automation/dual_object.h"
#include "automation/events.h"
#include "automation/method_errors.h"
#include "automation/server_settings.h"
#include "text/mail_string.h"
#include "zepo_email.h"
#include "zepo_email_automation.h"

namespace eml::automation {

// Makes a ZEPOPop3 and hands out its interface iid; with outer it is made
// aggregated and iid must be Unknown's (else kNoAggregation).
runtime::Status CreatePop3Object(runtime::Unknown* outer, const runtime::Guid& iid,
                                 void** out) noexcept;

class ZEPOPop3 final : public DualObject<ZEPOPop3, IZEPOPop3Ex, MethodErrors<ZEPOPop3>, Pop3Events,
                                         ClassInfo<ZEPOPop3>> {
  public:
    static constexpr ClassIdentity kIdentity = kPop3Identity;
    static constexpr runtime::Guid kExtendedIids[] = {IZEPOPop3Ex::kIid};
    // Every member of IZEPOPop3 (10 methods, 19 property accessors) and of
    // IZEPOPop3Ex (10 property accessors).
    static const runtime::MemberBinding kBindings[39];

    void* FindMore(const runtime::Guid& iid) noexcept {
        return iid == IZEPOPop3::kIid ? static_cast<IZEPOPop3*>(this) : nullptr;
    }

    // RetrievedMessages is made with the object; when memory runs out it is
    // missing, and what needs it fails (GetMessage -5, the property kFailure).
    explicit ZEPOPop3(runtime::Unknown* outer = nullptr) noexcept;

    Status Connect(std::int16_t* pReturnVal) override;
    Status Disconnect(std::int16_t* pReturnVal) override;
    Status Login(std::int16_t* pReturnVal) override;
    Status SendNoop(std::int16_t* pReturnVal) override;
    Status GetDropListing(std::int16_t* pReturnVal) override;
    Status GetMessageSize(std::int32_t nMsgNumber, std::int16_t* pReturnVal) override;
    Status GetMessageID(std::int32_t nMsgNumber, std::int16_t* pReturnVal) override;
    Status GetMessage(std::int32_t nMsgNumber, RETRMSGOPTIONS Options,
                      std::int16_t* pReturnVal) override;
    Status MarkForDelete(std::int32_t nMsgNumber, std::int16_t* pReturnVal) override;
    Status UnMarkAll(std::int16_t* pReturnVal) override;

    Status get_ServerAddress(String* pVal) override { return settings_.GetServerAddress(pVal); }
    Status put_ServerAddress(String newVal) override { return settings_.PutServerAddress(newVal); }
    Status get_ServerPort(std::int32_t* pVal) override { return settings_.GetServerPort(pVal); }
    Status put_ServerPort(std::int32_t newVal) override { return settings_.PutServerPort(newVal); }
    Status get_Timeout(std::int32_t* pVal) override { return settings_.GetTimeout(pVal); }
    Status put_Timeout(std::int32_t newVal) override { return settings_.PutTimeout(newVal); }
    Status get_UserName(String* pVal) override { return settings_.GetUserName(pVal); }
    Status put_UserName(String newVal) override { return settings_.PutUserName(newVal); }
    Status get_Password(String* pVal) override { return settings_.GetPassword(pVal); }
    Status put_Password(String newVal) override { return settings_.PutPassword(newVal); }
    // IZEPOPop3Ex.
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
    Status get_RetrievedMessages(IZMessages** pVal) override;
    Status get_EnableMethodErrors(VariantBool* pVal) override {
        return GetEnableMethodErrors(pVal);
    }
    Status put_EnableMethodErrors(VariantBool newVal) override {
        return PutEnableMethodErrors(newVal);
    }
    Status get_DropListingCount(std::int32_t* pVal) override {
        return GetValue(dropListingCount_, pVal);
    }
    Status get_DropListingSize(std::int32_t* pVal) override {
        return GetValue(dropListingSize_, pVal);
    }
    Status get_MessageSize(std::int32_t* pVal) override { return GetValue(messageSize_, pVal); }
    Status get_MessageID(String* pVal) override { return GetText(messageId_, pVal); }
    Status get_StopFireReceivingStatusEvent(VariantBool* pVal) override {
        return GetStopFire(pVal);
    }
    Status put_StopFireReceivingStatusEvent(VariantBool newVal) override {
        return PutStopFire(newVal);
    }

  private:
    // The release sequence: RSET and QUIT on an existing client, then
    // everything freed.
    ~ZEPOPop3() override;

    // 1 when a method may use the client: there is one and no transfer of
    // this object is running; else -5.
    EngineStatus Usable() const noexcept;
    // The time-out and the protocol trace passed on, before every client
    // operation.
    void PrepareClient() noexcept {
        settings_.PassTimeout(client_);
        PassTrace(client_);
    }
    // The client is destroyed (no QUIT), which releases the socket library.
    void CloseClient() noexcept;
    EngineStatus GetMessageSteps(std::int32_t number, RETRMSGOPTIONS options) noexcept;
    // The retrieved message (its handle taken over) as a new ZEPOMessage
    // at the end of RetrievedMessages.
    EngineStatus AppendRetrieved(EmlHandle* handle) noexcept;

    EmlPop3Client* client_ = nullptr;
    ZMessages* retrievedMessages_ = nullptr;
    ServerSettings settings_{110};  // serverAddress to password
    std::int32_t dropListingCount_ = 0;
    std::int32_t dropListingSize_ = 0;
    MailString messageId_;
    std::int32_t messageSize_ = 0;
};

}  // namespace eml::automation
