// ZEPOSmtp: creation, the binding table, the release sequence, the common
// steps and the methods that drive the client.
#include "automation/smtp_object.h"

#include <string>

#include "automation/compose_dialog.h"

namespace eml::automation {

using runtime::Bind;
using runtime::kInvokeMethod;
using runtime::kInvokePropertyGet;
using runtime::kInvokePropertyPut;

// Links each member to the number and call kind a host uses for it. A getter and its setter share
// one number and differ only in the kind; 29 has a getter alone because ServerResponse is
// read-only. Numbers 1 to 39 belong to IZEPOSmtp, and those from 100 on to IZEPOSmtpEx. Hosts may
// have stored the numbers, so existing ones must stay as they are; a new member needs its own
// number and a larger array bound here and in the header.
const runtime::MemberBinding ZEPOSmtp::kBindings[68] = {
    Bind<&IZEPOSmtp::Connect>(1, kInvokeMethod),
    Bind<&IZEPOSmtp::Disconnect>(2, kInvokeMethod),
    Bind<&IZEPOSmtp::Login>(3, kInvokeMethod),
    Bind<&IZEPOSmtp::SendCommand>(4, kInvokeMethod),
    Bind<&IZEPOSmtp::GetLastServerResponse>(5, kInvokeMethod),
    Bind<&IZEPOSmtp::SendMessage>(6, kInvokeMethod),
    Bind<&IZEPOSmtp::ShowSendDialog>(7, kInvokeMethod),
    Bind<&IZEPOSmtp::AddAuthor>(8, kInvokeMethod),
    Bind<&IZEPOSmtp::AddReplyTo>(9, kInvokeMethod),
    Bind<&IZEPOSmtp::AddRecipient>(10, kInvokeMethod),
    Bind<&IZEPOSmtp::AddHeader>(11, kInvokeMethod),
    Bind<&IZEPOSmtp::AddAttachment>(12, kInvokeMethod),
    Bind<&IZEPOSmtp::AddEncapsulatedMessage>(13, kInvokeMethod),
    Bind<&IZEPOSmtp::AddMimeEntity>(14, kInvokeMethod),
    Bind<&IZEPOSmtp::AddMimeEntityHeader>(15, kInvokeMethod),
    Bind<&IZEPOSmtp::ClearMessageContents>(16, kInvokeMethod),
    Bind<&IZEPOSmtp::SetGroupName>(17, kInvokeMethod),
    Bind<&IZEPOSmtp::AddToGroup>(18, kInvokeMethod),
    Bind<&IZEPOSmtp::ResetGroup>(19, kInvokeMethod),
    Bind<&IZEPOSmtp::AddReplyToGroup>(20, kInvokeMethod),
    Bind<&IZEPOSmtp::AddRecipientsGroup>(21, kInvokeMethod),
    Bind<&IZEPOSmtp::EncodeHeaderText>(22, kInvokeMethod),
    Bind<&IZEPOSmtp::SaveMessage>(23, kInvokeMethod),
    Bind<&IZEPOSmtp::get_ServerAddress>(24, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_ServerAddress>(24, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_ServerPort>(25, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_ServerPort>(25, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_Timeout>(26, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_Timeout>(26, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_UserName>(27, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_UserName>(27, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_Password>(28, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_Password>(28, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_ServerResponse>(29, kInvokePropertyGet),
    Bind<&IZEPOSmtp::get_StopFireSendingStatusEvent>(30, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_StopFireSendingStatusEvent>(30, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_SenderName>(31, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_SenderName>(31, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_SenderAddress>(32, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_SenderAddress>(32, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_Subject>(33, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_Subject>(33, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_TextualBody>(34, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_TextualBody>(34, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_TextualBodyFormat>(35, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_TextualBodyFormat>(35, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_OtherTextualBodyFormat>(36, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_OtherTextualBodyFormat>(36, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_TextualBodyCharSet>(37, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_TextualBodyCharSet>(37, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_TextualBodyEncoding>(38, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_TextualBodyEncoding>(38, kInvokePropertyPut),
    Bind<&IZEPOSmtp::get_EnableMethodErrors>(39, kInvokePropertyGet),
    Bind<&IZEPOSmtp::put_EnableMethodErrors>(39, kInvokePropertyPut),
    Bind<&IZEPOSmtpEx::get_Security>(100, kInvokePropertyGet),
    Bind<&IZEPOSmtpEx::put_Security>(100, kInvokePropertyPut),
    Bind<&IZEPOSmtpEx::get_VerifyCertificate>(101, kInvokePropertyGet),
    Bind<&IZEPOSmtpEx::put_VerifyCertificate>(101, kInvokePropertyPut),
    Bind<&IZEPOSmtpEx::get_CaFile>(102, kInvokePropertyGet),
    Bind<&IZEPOSmtpEx::put_CaFile>(102, kInvokePropertyPut),
    Bind<&IZEPOSmtpEx::get_CaDirectory>(103, kInvokePropertyGet),
    Bind<&IZEPOSmtpEx::put_CaDirectory>(103, kInvokePropertyPut),
    Bind<&IZEPOSmtpEx::get_PinnedKey>(104, kInvokePropertyGet),
    Bind<&IZEPOSmtpEx::put_PinnedKey>(104, kInvokePropertyPut),
    Bind<&IZEPOSmtpEx::get_AuthMechanism>(105, kInvokePropertyGet),
    Bind<&IZEPOSmtpEx::put_AuthMechanism>(105, kInvokePropertyPut),
    Bind<&IZEPOSmtpEx::get_Token>(106, kInvokePropertyGet),
    Bind<&IZEPOSmtpEx::put_Token>(106, kInvokePropertyPut),
};

runtime::Status CreateSmtpObject(runtime::Unknown* outer, const runtime::Guid& iid,
                                 void** out) noexcept {
    return ZEPOSmtp::CreateInstance(outer, iid, out);
}

// The order matters. Closing the client passes the trace on and talks to the server, so events
// must end first. The settings it reads are members, which are destroyed only after this body has
// run.
ZEPOSmtp::~ZEPOSmtp() {
    EndEvents();  // a dying object fires no trace
    if (client_ != nullptr) QuitAndClose();
    if (message_ != nullptr) EmlReleaseHandle(&message_);
    // The password wipes itself; the rest frees itself.
}

// ---- Common steps -----------------------------------------------------------

EngineStatus ZEPOSmtp::EnsureMessage() noexcept {
    if (message_ != nullptr) return status::kSuccess;
    return EmlCreateMessage(&message_);
}

// Copies the properties into the message just before it is sent, saved or shown. message_ must
// exist, so callers run EnsureMessage first. Setting a property therefore takes effect at the next
// such step, and the first engine failure ends the copying.
EngineStatus ZEPOSmtp::ApplyProperties() noexcept {
    // Applied also when neither is set (which clears the sender), so a
    // sender the host has cleared does not stay in the message.
    const EmlMailbox sender = MailboxOf(senderAddress_, senderName_);
    EngineStatus s = EmlSetSender(message_, &sender);
    if (s != status::kSuccess) return s;
    s = EmlSetSubject(message_, subject_.OrNull());
    // In entity mode s is success here, and the textual body is left out so that it does not join
    // the entities the host added.
    if (s != status::kSuccess || entitiesMode_) return s;
    // The engine maps the format to its subtype (1-3 by name, 4 the other
    // format, anything else none); encodings outside 1-3 count as auto.
    const std::int32_t encoding =
        textualBodyEncoding_ >= 1 && textualBodyEncoding_ <= 3 ? textualBodyEncoding_ : 0;
    return EmlSetTextualBody(message_, textualBody_.OrNull(), textualBodyFormat_,
                             otherTextualBodyFormat_.OrNull(), textualBodyCharSet_.OrNull(),
                             encoding);
}

// client_ must not be null. The password is overwritten while the client still exists, since
// EmlSmtpClose takes away the handle needed to reach the copy. A failing QUIT does not stop the
// closing, unlike in Disconnect.
void ZEPOSmtp::QuitAndClose() noexcept {
    PrepareClient();
    EmlDisconnect(client_);
    ForgetClientPassword();
    EmlSmtpClose(&client_);
    client_ = nullptr;
}

void ZEPOSmtp::ForgetClientPassword() noexcept {
    const SecretText& password = settings_.Password();
    // Without a client or a password there is no copy to overwrite, so callers may call this at
    // any point, also twice in a row.
    if (client_ == nullptr || !password.IsPresent()) return;
    // The client keeps its copy in a plain text: a filler of the same length
    // is written over it in place, then the copy is dropped.
    std::string filler(password.view().size(), '*');
    EmlSmtpSetCredentials(client_, settings_.UserName().OrNull(), filler.c_str());
    EmlSmtpSetCredentials(client_, settings_.UserName().OrNull(), nullptr);
}

// ---- The client -------------------------------------------------------------

Status ZEPOSmtp::Connect(std::int16_t* pReturnVal) {
    // A trace handler may drop the host's last reference during the operation. The guard lasts
    // until the method returns, so Report still works on a living object.
    const KeepAlive alive(*this);
    // Must come before the closing below, or a handler re-entering during a transfer would destroy
    // the client that is sending.
    if (Busy()) return Report(status::kFailed, pReturnVal);
    if (client_ != nullptr) QuitAndClose();
    EngineStatus s = OpenClient();
    if (s == status::kSuccess) {
        PrepareClient();
        // If connecting fails, the client stays in client_. The next Connect, the send dialog or
        // the destructor closes it.
        s = EmlSmtpConnect(client_);
    }
    return Report(s, pReturnVal);
}

// Fails with -5 if there is no client. The client is closed only when the engine reports success;
// otherwise it is kept, so the host can read the last response or try again.
Status ZEPOSmtp::Disconnect(std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    if (client_ == nullptr || Busy()) return Report(status::kFailed, pReturnVal);
    PrepareClient();
    const EngineStatus s = EmlDisconnect(client_);
    if (s == status::kSuccess) {
        ForgetClientPassword();
        EmlSmtpClose(&client_);
        client_ = nullptr;
    }
    return Report(s, pReturnVal);
}

// Hands the user name, password, mechanism and token to the client just for this login and takes
// the secrets back afterwards. The settings keep theirs, so a later Login works without setting
// them again.
Status ZEPOSmtp::Login(std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    if (client_ == nullptr || Busy()) return Report(status::kFailed, pReturnVal);
    PrepareClient();
    EngineStatus s = EmlSmtpSetCredentials(client_, settings_.UserName().OrNull(),
                                           settings_.Password().OrNull());
    if (s == status::kSuccess) s = EmlSmtpSetAuthMechanism(client_, authMechanism_);
    if (s == status::kSuccess) s = EmlSmtpSetToken(client_, token_.OrNull());
    if (s == status::kSuccess) s = EmlSmtpLogin(client_);
    // Runs after a failure too, since the credentials may already have been set when a later step
    // failed. The results of this cleanup are dropped, so s still tells how the login went.
    ForgetClientPassword();
    // The client's copy of the token goes too (wiped).
    EmlSmtpSetToken(client_, nullptr);
    return Report(s, pReturnVal);
}

Status ZEPOSmtp::get_AuthMechanism(std::int32_t* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = authMechanism_;
    return runtime::kOk;
}

// Both ends of the range are allowed. A value outside it is refused and the former mechanism
// stays. The client learns of a change at the next Login.
Status ZEPOSmtp::put_AuthMechanism(std::int32_t newVal) {
    if (newVal < EML_AUTH_LOGIN || newVal > EML_AUTH_AUTOMATIC) return runtime::kInvalidArgument;
    authMechanism_ = newVal;
    return runtime::kOk;
}

Status ZEPOSmtp::get_Token(String* pVal) {
    // A secret: it reads back as null.
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = nullptr;
    return runtime::kOk;
}

// Every failure of the conversion is answered as out of memory. The new token reaches the client
// only at the next Login.
Status ZEPOSmtp::put_Token(String newVal) {
    return token_.FromHost(newVal) == status::kSuccess ? runtime::kOk : runtime::kOutOfMemory;
}

// The tests run in a fixed order, which decides the status when several things are wrong: an empty
// command without a client gives -5, and only with an idle client -14.
Status ZEPOSmtp::SendCommand(String bstrCommand, std::int16_t* pReturnVal) {
    const KeepAlive alive(*this);
    MailString command;
    EngineStatus s = ArgumentFromHost(bstrCommand, &command);
    if (s == status::kSuccess && (client_ == nullptr || Busy())) s = status::kFailed;
    if (s == status::kSuccess && command.IsNone()) s = status::kInvalidParameter;
    if (s == status::kSuccess) {
        PrepareClient();
        s = EmlSmtpSendCommand(client_, command.c_str());
    }
    return Report(s, pReturnVal);
}

// Copies the client's last response, whole or cut to nMaxCount, into the ServerResponse property,
// where the host reads it. A failure on the way leaves the former property value in place.
Status ZEPOSmtp::GetLastServerResponse(std::int32_t nMaxCount, std::int16_t* pReturnVal) {
    if (client_ == nullptr) return Report(status::kFailed, pReturnVal);
    std::int32_t size = 1;
    // Without a buffer this call only asks for the size, which counts the terminator; hence the
    // minus one below.
    EngineStatus s = EmlSmtpGetLastResponse(client_, nullptr, &size);
    if (s != status::kSuccess) return Report(s, pReturnVal);
    const std::int32_t length = size - 1;
    // A limit below 1 or not below the length means the whole text. With a response of 120
    // characters, 50 gives 50, while 0, -3 and 200 give 120.
    const std::int32_t wanted = nMaxCount >= 1 && nMaxCount < length ? nMaxCount : length;
    MailString response;
    // An empty response skips the second call and leaves the property with no text.
    if (wanted > 0) {
        std::string text;
        // One more than wanted, for the terminator; the resize below cuts the text back to the
        // size the engine reports.
        if (!RanWithoutExhaustion([&] { text.resize(static_cast<std::size_t>(wanted) + 1); })) {
            return Report(status::kNoMemory, pReturnVal);
        }
        size = wanted + 1;
        s = EmlSmtpGetLastResponse(client_, text.data(), &size);
        if (s != status::kSuccess) return Report(s, pReturnVal);
        text.resize(static_cast<std::size_t>(size));
        response.Adopt(std::move(text));
    }
    serverResponse_ = std::move(response);
    return Report(status::kSuccess, pReturnVal);
}

Status ZEPOSmtp::SendMessage(std::int16_t* pReturnVal) {
    // A handler may drop the host's last reference while the message goes out.
    AddRef();
    // Busy is tested before SendMessageSteps, because those steps rewrite the message that a
    // running transfer is still reading.
    const EngineStatus s = Busy() ? status::kFailed : SendMessageSteps();
    // Report uses the object, so it must run before Release, which may destroy it. The result
    // waits in a local for the same reason.
    const Status reported = Report(s, pReturnVal);
    Release();
    return reported;
}

// The message is made and filled before the client is looked at. So without a client the call
// still ends with -5, but the properties are already in the message.
EngineStatus ZEPOSmtp::SendMessageSteps() noexcept {
    EngineStatus s = EnsureMessage();
    if (s == status::kSuccess) s = ApplyProperties();
    if (s != status::kSuccess) return s;
    if (client_ == nullptr) return status::kFailed;
    PrepareClient();
    // From here until the return Busy() is true, which keeps handlers called by the engine from
    // changing the message or closing the client. It is set after ApplyProperties, so properties
    // changed by a handler wait for the next send.
    const TransferMark transfer(*this);
    // The engine clears the rendered text afterwards; the message stays.
    return EmlSmtpSendMessage(client_, message_, &SmtpEvents::EngineCallback, EngineUserData());
}

// Held alive and reported like SendMessage, since handlers can run while the dialog is open.
Status ZEPOSmtp::ShowSendDialog(std::int32_t hWndParent, String bstrCaption, COMPDLGOPTIONS Options,
                                std::int16_t* pReturnVal) {
    AddRef();
    const EngineStatus s =
        Busy() ? status::kFailed : ShowSendDialogSteps(hWndParent, bstrCaption, Options);
    const Status reported = Report(s, pReturnVal);
    Release();
    return reported;
}

// Gives the dialog a newly opened client that has the credentials but is not connected here. An
// existing connection is closed for it, and the new client stays in client_ afterwards.
EngineStatus ZEPOSmtp::ShowSendDialogSteps(std::int32_t hWndParent, String bstrCaption,
                                           COMPDLGOPTIONS Options) noexcept {
    MailString caption;
    // Converted before the old client is closed, so a caption that cannot be read costs the host
    // no connection.
    EngineStatus s = ArgumentFromHost(bstrCaption, &caption);
    if (s != status::kSuccess) return s;
    if (client_ != nullptr) QuitAndClose();
    s = OpenClient();
    if (s != status::kSuccess) return s;
    PrepareClient();
    s = EmlSmtpSetCredentials(client_, settings_.UserName().OrNull(),
                              settings_.Password().OrNull());
    if (s == status::kSuccess) s = EnsureMessage();
    if (s == status::kSuccess) s = ApplyProperties();
    if (s == status::kSuccess) {
        // The inner block ends the transfer mark as soon as the dialog returns, before the cleanup
        // below.
        const TransferMark transfer(*this);
        s = RunComposeDialog({client_, message_, hWndParent, caption.OrNull(), Options,
                              &SmtpEvents::EngineCallback, EngineUserData()});
    }
    // Reached after every outcome once the credentials were handed over. The early returns above
    // need no cleanup, as the client had no password by then.
    ForgetClientPassword();
    return s;
}

}  // namespace eml::automation
