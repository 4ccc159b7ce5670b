// ZEPOPop3: creation, the binding table, the release sequence and the
// methods, each one POP3 operation on the engine's client entry points.
#include "automation/pop3_object.h"

#include "automation/message_object.h"
#include "automation/object_text.h"

namespace eml::automation {

using runtime::Bind;
using runtime::kInvokeMethod;
using runtime::kInvokePropertyGet;
using runtime::kInvokePropertyPut;

// A property's get and put rows share one number and differ in the invoke kind; 16 and 18 to 21
// have no put row, so they are read-only through this table. The bound is the row count: 29 rows
// for IZEPOPop3 (1 to 22) and 10 for IZEPOPop3Ex (100 to 104), so a new row means raising it.
const runtime::MemberBinding ZEPOPop3::kBindings[39] = {
    Bind<&IZEPOPop3::Connect>(1, kInvokeMethod),
    Bind<&IZEPOPop3::Disconnect>(2, kInvokeMethod),
    Bind<&IZEPOPop3::Login>(3, kInvokeMethod),
    Bind<&IZEPOPop3::SendNoop>(4, kInvokeMethod),
    Bind<&IZEPOPop3::GetDropListing>(5, kInvokeMethod),
    Bind<&IZEPOPop3::GetMessageSize>(6, kInvokeMethod),
    Bind<&IZEPOPop3::GetMessageID>(7, kInvokeMethod),
    Bind<&IZEPOPop3::GetMessage>(8, kInvokeMethod),
    Bind<&IZEPOPop3::MarkForDelete>(9, kInvokeMethod),
    Bind<&IZEPOPop3::UnMarkAll>(10, kInvokeMethod),
    Bind<&IZEPOPop3::get_ServerAddress>(11, kInvokePropertyGet),
    Bind<&IZEPOPop3::put_ServerAddress>(11, kInvokePropertyPut),
    Bind<&IZEPOPop3::get_ServerPort>(12, kInvokePropertyGet),
    Bind<&IZEPOPop3::put_ServerPort>(12, kInvokePropertyPut),
    Bind<&IZEPOPop3::get_Timeout>(13, kInvokePropertyGet),
    Bind<&IZEPOPop3::put_Timeout>(13, kInvokePropertyPut),
    Bind<&IZEPOPop3::get_UserName>(14, kInvokePropertyGet),
    Bind<&IZEPOPop3::put_UserName>(14, kInvokePropertyPut),
    Bind<&IZEPOPop3::get_Password>(15, kInvokePropertyGet),
    Bind<&IZEPOPop3::put_Password>(15, kInvokePropertyPut),
    Bind<&IZEPOPop3::get_RetrievedMessages>(16, kInvokePropertyGet),
    Bind<&IZEPOPop3::get_EnableMethodErrors>(17, kInvokePropertyGet),
    Bind<&IZEPOPop3::put_EnableMethodErrors>(17, kInvokePropertyPut),
    Bind<&IZEPOPop3::get_DropListingCount>(18, kInvokePropertyGet),
    Bind<&IZEPOPop3::get_DropListingSize>(19, kInvokePropertyGet),
    Bind<&IZEPOPop3::get_MessageSize>(20, kInvokePropertyGet),
    Bind<&IZEPOPop3::get_MessageID>(21, kInvokePropertyGet),
    Bind<&IZEPOPop3::get_StopFireReceivingStatusEvent>(22, kInvokePropertyGet),
    Bind<&IZEPOPop3::put_StopFireReceivingStatusEvent>(22, kInvokePropertyPut),
    Bind<&IZEPOPop3Ex::get_Security>(100, kInvokePropertyGet),
    Bind<&IZEPOPop3Ex::put_Security>(100, kInvokePropertyPut),
    Bind<&IZEPOPop3Ex::get_VerifyCertificate>(101, kInvokePropertyGet),
    Bind<&IZEPOPop3Ex::put_VerifyCertificate>(101, kInvokePropertyPut),
    Bind<&IZEPOPop3Ex::get_CaFile>(102, kInvokePropertyGet),
    Bind<&IZEPOPop3Ex::put_CaFile>(102, kInvokePropertyPut),
    Bind<&IZEPOPop3Ex::get_CaDirectory>(103, kInvokePropertyGet),
    Bind<&IZEPOPop3Ex::put_CaDirectory>(103, kInvokePropertyPut),
    Bind<&IZEPOPop3Ex::get_PinnedKey>(104, kInvokePropertyGet),
    Bind<&IZEPOPop3Ex::put_PinnedKey>(104, kInvokePropertyPut),
};

runtime::Status CreatePop3Object(runtime::Unknown* outer, const runtime::Guid& iid,
                                 void** out) noexcept {
    return ZEPOPop3::CreateInstance(outer, iid, out);
}

// A collection that cannot be made does not stop the creation, because a constructor has no status
// to return. The pointer stays null instead: GetMessage then reports kFailed and
// get_RetrievedMessages returns kFailure, while the other methods do not need it.
ZEPOPop3::ZEPOPop3(runtime::Unknown* outer) noexcept : DualObject(outer) {
    if (runtime::Failed(ZMessages::New(&retrievedMessages_))) retrievedMessages_ = nullptr;
}

// Events end before anything else, so the closing exchange below runs with them off. A client is
// still here when the host never had a successful Disconnect after its last Connect.
ZEPOPop3::~ZEPOPop3() {
    EndEvents();  // a dying object fires no trace
    if (client_ != nullptr) {
        // RSET undoes the deletion marks: only Disconnect commits them.
        PrepareClient();
        // Must come before EmlDisconnect, because a POP3 server carries out the marked deletions
        // on QUIT. Both results are dropped: a destructor has nobody to report them to.
        EmlPop3UnMarkAll(client_);
        EmlDisconnect(client_);
        CloseClient();
    }
    // Messages the host still holds stay alive; the rest go with the collection.
    ReleaseDeferred(retrievedMessages_);
    // The password wipes itself.
}

// The gate for the methods that need a session: kFailed both without a client and while a message
// is being retrieved. Success does not mean connected, since a failed Connect leaves its client in
// place; the engine call that follows then gives the result.
EngineStatus ZEPOPop3::Usable() const noexcept {
    return client_ != nullptr && !Transferring() ? status::kSuccess : status::kFailed;
}

void ZEPOPop3::CloseClient() noexcept {
    EmlPop3Close(&client_);
    // Usable and Connect take a null client_ to mean that there is no session, so it is cleared
    // here whatever the close call leaves in it.
    client_ = nullptr;
}

// ---- The session ------------------------------------------------------------

Status ZEPOPop3::Connect(std::int16_t* pReturnVal) {
    // Declared first, so it is destroyed last, after Report has read this object's flag.
    const KeepAlive alive(*this);
    // Tests the transfer alone instead of calling Usable, because having no client is the normal
    // case here. An event handler that calls Connect during a retrieval is refused before the
    // client in use could be closed.
    if (Transferring()) return Report(status::kFailed, pReturnVal);
    if (client_ != nullptr) {
        PrepareClient();
        EmlDisconnect(client_);  // QUIT; its result does not matter
        CloseClient();
    }
    // client_ is null at this point on either path, so the new client overwrites nothing. If
    // opening fails, that status is reported and no connection is tried.
    EngineStatus s = settings_.OpenClient(&EmlPop3Open, &client_);
    if (s == status::kSuccess) {
        PrepareClient();
        // A client that failed to connect stays: the next Connect replaces it.
        s = EmlPop3Connect(client_);
    }
    return Report(s, pReturnVal);
}

// Success closes the client, so a second call in a row finds none and reports kFailed. After a
// failure the client is still there and the host can call again.
Status ZEPOPop3::Disconnect(std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    EngineStatus s = Usable();
    if (s == status::kSuccess) {
        PrepareClient();
        s = EmlDisconnect(client_);
        // A refused QUIT or a failed exchange keeps the client.
        if (s == status::kSuccess) CloseClient();
    }
    return Report(s, pReturnVal);
}

// The checks go from cheap to costly: first a usable client, then both credentials, and only then
// the exchange with the server. The first two report the same kFailed, so the code alone does not
// tell the host which was missing.
Status ZEPOPop3::Login(std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    EngineStatus s = Usable();
    if (s == status::kSuccess) {
        PrepareClient();
        const MailString& userName = settings_.UserName();
        const SecretText& password = settings_.Password();
        // Without both credentials the client's login fails with -5 and
        // sends nothing; the engine's entry point would say -14.
        s = userName.IsNone() || !password.IsPresent()
                ? status::kFailed
                : EmlPop3Login(client_, userName.c_str(), password.OrNull());
    }
    return Report(s, pReturnVal);
}

Status ZEPOPop3::SendNoop(std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    EngineStatus s = Usable();
    if (s == status::kSuccess) {
        PrepareClient();
        s = EmlPop3Noop(client_);
    }
    return Report(s, pReturnVal);
}

// ---- The mail drop ----------------------------------------------------------

Status ZEPOPop3::GetDropListing(std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    EngineStatus s = Usable();
    if (s == status::kSuccess) {
        PrepareClient();
        // Received in locals so that a failed call leaves the previous figures readable. After a
        // listing of 3 messages and 1200 bytes, a failed one still leaves 3 and 1200, and count
        // and size are replaced together.
        std::int32_t count = 0, size = 0;
        s = EmlPop3Stat(client_, &count, &size);
        if (s == status::kSuccess) {
            dropListingCount_ = count;
            dropListingSize_ = size;
        }
    }
    return Report(s, pReturnVal);
}

// The message number goes to the engine unchecked. The size is kept in one field that does not
// record its message, so the host reads MessageSize before asking about another one.
Status ZEPOPop3::GetMessageSize(std::int32_t nMsgNumber, std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    EngineStatus s = Usable();
    if (s == status::kSuccess) {
        PrepareClient();
        std::int32_t size = 0;
        s = EmlPop3ListSize(client_, nMsgNumber, &size);
        if (s == status::kSuccess) messageSize_ = size;
    }
    return Report(s, pReturnVal);
}

Status ZEPOPop3::GetMessageID(std::int32_t nMsgNumber, std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    EngineStatus s = Usable();
    if (s == status::kSuccess) {
        PrepareClient();
        // Zeroed first; the number selects the message and the call fills in uniqueId. If the call
        // fails, messageId_ keeps the identifier from the last success.
        EmlUniqueIdRecord record{};
        record.number = nMsgNumber;
        s = EmlPop3UniqueId(client_, &record);
        // A copy that cannot be made leaves none.
        if (s == status::kSuccess && !messageId_.Assign(record.uniqueId)) s = status::kNoMemory;
    }
    return Report(s, pReturnVal);
}

Status ZEPOPop3::GetMessage(std::int32_t nMsgNumber, RETRMSGOPTIONS Options,
                            std::int16_t* pReturnVal) {
    // A handler may drop the host's last reference while the message arrives.
    AddRef();
    // Report runs before Release because it reads the object's flag, and Release may destroy the
    // object. GetMessageSteps is noexcept, so no exception can skip the Release.
    const Status reported = Report(GetMessageSteps(nMsgNumber, Options), pReturnVal);
    Release();
    return reported;
}

EngineStatus ZEPOPop3::GetMessageSteps(std::int32_t number, RETRMSGOPTIONS options) noexcept {
    EngineStatus s = Usable();
    // The collection is checked before the download, so no message is fetched that could not be
    // stored.
    if (s != status::kSuccess || retrievedMessages_ == nullptr) return status::kFailed;
    PrepareClient();
    EmlHandle* handle = nullptr;
    {
        // The mark's scope is the retrieve call alone. While it stands, Usable and Connect refuse
        // calls made from event handlers; it is gone before the message is appended.
        const TransferMark transfer(*this);
        // Bit 0 asks for the header only; the other bits mean nothing.
        s = EmlPop3Retrieve(client_, &handle, number, options & RETRMSG_HEADER_ONLY,
                            &Pop3Events::EngineCallback, EngineUserData());
    }
    if (s != status::kSuccess) return s;
    return AppendRetrieved(handle);
}

// Takes over the retrieved handle. It is released here only when no message could be made to
// receive it; after that it is handed to Attach.
EngineStatus ZEPOPop3::AppendRetrieved(EmlHandle* handle) noexcept {
    ZEPOMessage* message = nullptr;
    EngineStatus s = ZEPOMessage::New(&message);
    if (s != status::kSuccess) {
        EmlReleaseHandle(&handle);
        return s;
    }
    s = message->Attach(handle);
    // Appended only once attached, so the collection never shows a message whose Attach failed. On
    // success the reference from New is not released here and stays with the collection; on
    // failure the message is released instead.
    if (s == status::kSuccess && !retrievedMessages_->Append(message)) s = status::kNoMemory;
    if (s != status::kSuccess) message->Release();
    return s;
}

// Only marks: a POP3 server removes the message when the session ends with QUIT, so UnMarkAll can
// still take it back before Disconnect. Copies already in the retrieved collection are not
// touched.
Status ZEPOPop3::MarkForDelete(std::int32_t nMsgNumber, std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    EngineStatus s = Usable();
    if (s == status::kSuccess) {
        PrepareClient();
        s = EmlPop3MarkForDelete(client_, nMsgNumber);
    }
    return Report(s, pReturnVal);
}

// Clears the marks of the whole session at once; there is no method here to unmark a single
// message.
Status ZEPOPop3::UnMarkAll(std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    EngineStatus s = Usable();
    if (s == status::kSuccess) {
        PrepareClient();
        s = EmlPop3UnMarkAll(client_);
    }
    return Report(s, pReturnVal);
}

// ---- Properties -------------------------------------------------------------

// A new reference each time.
Status ZEPOPop3::get_RetrievedMessages(IZMessages** pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    // Null only when the constructor could not make the collection; the caller's pointer has
    // already been set to null.
    if (retrievedMessages_ == nullptr) return runtime::kFailure;
    // This reference belongs to the caller, so a collection the host still holds outlives this
    // object.
    retrievedMessages_->AddRef();
    *pVal = retrievedMessages_;
    return runtime::kOk;
}

}  // namespace eml::automation
