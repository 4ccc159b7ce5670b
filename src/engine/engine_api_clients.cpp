// Entry points for the SMTP and POP3 clients. A client handed to the host
// is a box around the core client that also holds the host's progress
// callback for the call in progress; each open pairs one start of the
// socket library with one release at close.

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "compose/outgoing_message.h"
#include "engine/engine_api_support.h"
#include "engine/engine_handle.h"
#include "engine/smtp_access.h"
#include "parser/mime_tree.h"
#include "platform/sockets.h"
#include "transport/mail_connection.h"
#include "transport/pop3_client.h"
#include "transport/smtp_client.h"
#include "zepo_email.h"

using namespace eml;

namespace {

// The host's callbacks for the call in progress.
struct HostCallbacks {
    // Null stands for no callback from the host; the trampolines test for it before they call out.
    EmlSendProgress send = nullptr;
    EmlReceiveProgress receive = nullptr;
    // One value serves both send and receive, so whichever call installs a callback also decides
    // what the other would be given.
    intptr_t userData = 0;
    // The trace pair has its own user data because it outlives a single call: CallbackScope leaves
    // it alone, and it stays until EmlSetTrace changes it.
    EmlTrace trace = nullptr;
    intptr_t traceUserData = 0;
    virtual ~HostCallbacks() = default;
};

// The two bases lie at different addresses inside a box, so a pointer to one must not be
// reinterpreted as the other; the trampolines cross from the connection to the callbacks with
// dynamic_cast.
struct SmtpBox final : SmtpClient, HostCallbacks {};
struct Pop3Box final : Pop3Client, HostCallbacks {};

// The host sees the connection base of a box, so any client converts to a
// MailConnection and its kind is found by its dynamic type.
void* ToHost(MailConnection* connection) {
    // The parameter type does the work: a box pointer is first converted to its MailConnection
    // base, and that address becomes the void pointer. Turning a box pointer into void directly
    // could give an address that FromHost misreads.
    return connection;
}
// Valid only for a pointer made by ToHost, since a cast back from void adjusts no address. Callers
// check the table of issued clients first.
MailConnection* FromHost(void* client) {
    return static_cast<MailConnection*>(client);
}

// Clients are looked up in the table of what was handed out before anything
// behind the pointer is read.
SmtpBox* SmtpOf(EmlSmtpClient* client) {
    if (!IsIssued(client, KindBit(kIssuedSmtpClient))) return nullptr;
    return dynamic_cast<SmtpBox*>(FromHost(client));
}
// An SMTP client passed here fails the kind test in the table, so the caller gets null and reports
// an invalid handle.
Pop3Box* Pop3Of(EmlPop3Client* client) {
    if (!IsIssued(client, KindBit(kIssuedPop3Client))) return nullptr;
    return dynamic_cast<Pop3Box*>(FromHost(client));
}
// For settings that both protocols share: either kind of client is accepted, and the caller works
// through the common base without learning which it has.
MailConnection* ConnectionOf(void* client) {
    return IsIssued(client, kAnyClient) ? FromHost(client) : nullptr;
}

// Ties the box type to its kind in the table, so that OpenClient records a client under the same
// kind that CloseClient later asks for.
template <class Box>
constexpr std::int32_t KindOfBox() {
    return std::is_same_v<Box, SmtpBox> ? kIssuedSmtpClient : kIssuedPop3Client;
}

// Installed on the connection in place of the host's function. It finds the callback in the box
// itself, so the connection's own user data goes unused and is set to 0. With no callback it
// answers 1; otherwise the host's answer goes back to the connection unchanged.
std::int32_t SendTrampoline(MailConnection* connection, std::uint32_t sent, std::uint32_t total,
                            ProgressUserData) {
    auto* callbacks = dynamic_cast<HostCallbacks*>(connection);
    if (callbacks == nullptr || callbacks->send == nullptr) return 1;
    return callbacks->send(ToHost(connection), sent, total, callbacks->userData);
}

// The receiving counterpart of SendTrampoline; it reports the amount received but has no total to
// pass on.
std::int32_t ReceiveTrampoline(MailConnection* connection, std::uint32_t received,
                               ProgressUserData) {
    auto* callbacks = dynamic_cast<HostCallbacks*>(connection);
    if (callbacks == nullptr || callbacks->receive == nullptr) return 1;
    return callbacks->receive(ToHost(connection), received, callbacks->userData);
}

// The text handed to the host lives only until its callback returns, so a host that wants to keep
// a line must copy it.
void TraceTrampoline(MailConnection* connection, TraceDirection direction, std::string_view line,
                     void*) {
    auto* callbacks = dynamic_cast<HostCallbacks*>(connection);
    if (callbacks == nullptr || callbacks->trace == nullptr) return;
    // The host's form is NUL-terminated; a line that cannot be copied is
    // left out of the trace.
    try {
        const std::string text(line);
        callbacks->trace(ToHost(connection), static_cast<std::int32_t>(direction), text.c_str(),
                         callbacks->traceUserData);
    } catch (const std::bad_alloc&) {
    }
}

// Starts the socket library, makes the box and gives it address and port;
// the library is released again on every failure.
template <class Box>
EngineStatus OpenClient(Box*& out, const char* serverAddress, std::uint16_t port) {
    // Started before the box exists, so a failure here has nothing to undo; each later failure
    // must pair this start with one release.
    if (!platform::StartSocketLibrary11()) return status::kSocketInitFailed;
    auto* box = new (std::nothrow) Box();
    // A box that could not be allocated and an address that could not be stored end alike;
    // deleting a null box does nothing.
    if (box == nullptr || box->SetServerAddress(serverAddress) != 1) {
        delete box;
        platform::ReleaseSocketLibrary();
        return status::kNoMemory;
    }
    // Port 0 means the caller chose none, and the port the client was constructed with stays in
    // force; 2525, say, replaces it.
    if (port != 0) box->SetServerPort(port);
    // Entered last, when the box is fully set up. A client missing from the table would be refused
    // by every lookup, even the one at close, so it is destroyed here rather than handed out.
    if (!RememberIssued(ToHost(box), KindOfBox<Box>())) {
        delete box;
        platform::ReleaseSocketLibrary();
        return status::kNoMemory;
    }
    out = box;
    return status::kSuccess;
}

// Takes the client out of the table and destroys it; -100, touching
// nothing, when it is not there (a second close, a foreign pointer).
template <class Box>
EngineStatus CloseClient(void* client) {
    // Removal comes before destruction, so the table does not list a client that is already gone.
    // Its success is also what permits the delete and the release below, which keeps starts and
    // releases of the library in step.
    if (!ForgetIssued(client, KindBit(KindOfBox<Box>()))) return status::kInvalidHandle;
    delete dynamic_cast<Box*>(FromHost(client));
    platform::ReleaseSocketLibrary();
    return status::kSuccess;
}

// Turns a client's yes-or-no answer into a status. The operation is written as the argument, so it
// has finished by the time Status() is read here, and a failure reports the state it left behind.
template <class Client>
EngineStatus Result(Client& client, int ok) {
    return ok ? status::kSuccess : client.Status();
}

// Clears the installed callbacks when the call ends, however it ends.
struct CallbackScope {
    // Both references name the same box, seen through its two bases.
    MailConnection& connection;
    HostCallbacks& callbacks;
    // Being a destructor, it runs on early returns and exceptions too, so no later call can reach
    // a callback or user data of a finished one. It also removes a hook that SetSendHook had
    // installed before.
    ~CallbackScope() {
        connection.SetSendProgress(nullptr, 0);
        connection.SetReceiveProgress(nullptr, 0);
        callbacks.send = nullptr;
        callbacks.receive = nullptr;
        callbacks.userData = 0;
    }
};

// The password is needed for PASS only: once the login is over, the
// client's copy is overwritten in place with a filler of its length and
// dropped, so it does not stay in freed memory.
void ForgetPassword(Pop3Client& client) noexcept {
    if (client.Password().IsNone()) return;
    // Building the filler can run out of memory, and the function is noexcept, so the exception
    // stops here and the password is still dropped below. An eight-character password gets a
    // filler of eight asterisks.
    try {
        const std::string filler(client.Password().size(), '*');
        client.SetPassword(filler.c_str());
    } catch (...) {
    }
    client.SetPassword(nullptr);
}

}  // namespace

namespace eml {

// Lets other engine code reach the core client behind a host pointer, with the same table check;
// null when it is not an open SMTP client.
SmtpClient* SmtpClientOf(EmlSmtpClient* client) noexcept {
    return SmtpOf(client);
}

// Installs a progress callback without a CallbackScope, so it lasts beyond this function: until
// another call here replaces it, null removes it, or EmlSmtpSendMessage ends. An unknown client is
// ignored silently.
void SetSendHook(EmlSmtpClient* client, EmlSendProgress progress, intptr_t userData) noexcept {
    SmtpBox* box = SmtpOf(client);
    if (box == nullptr) return;
    box->send = progress;
    box->userData = progress != nullptr ? userData : 0;
    box->SetSendProgress(progress != nullptr ? SendTrampoline : nullptr, 0);
}

}  // namespace eml

extern "C" {

// The host's variable is written on success only; after a failure it holds what it held before.
EmlStatus EmlSmtpOpen(EmlSmtpClient** client, const char* serverAddress, uint16_t port) {
    if (client == nullptr || serverAddress == nullptr) return status::kInvalidParameter;
    SmtpBox* box = nullptr;
    EngineStatus result = OpenClient(box, serverAddress, port);
    if (result == status::kSuccess) {
        *client = static_cast<EmlSmtpClient*>(ToHost(static_cast<MailConnection*>(box)));
    }
    return result;
}

// Takes the address of the host's pointer so that it can be nulled once the client is gone; on
// failure it is left as it was.
EmlStatus EmlSmtpClose(EmlSmtpClient** client) {
    if (client == nullptr) return status::kInvalidParameter;
    EngineStatus result = CloseClient<SmtpBox>(*client);
    if (result == status::kSuccess) *client = nullptr;
    return result;
}

EmlStatus EmlSmtpConnect(EmlSmtpClient* client) {
    SmtpBox* box = SmtpOf(client);
    if (box == nullptr) return status::kInvalidHandle;
    return Guarded([&] { return Result(*box, box->Open()); });
}

// The password is set only if the user name was accepted. Nothing is sent here; EmlSmtpLogin does
// the authentication.
EmlStatus EmlSmtpSetCredentials(EmlSmtpClient* client, const char* userName, const char* password) {
    SmtpBox* box = SmtpOf(client);
    if (box == nullptr) return status::kInvalidHandle;
    return Guarded(
        [&] { return Result(*box, box->SetUserName(userName) && box->SetPassword(password)); });
}

EmlStatus EmlSmtpLogin(EmlSmtpClient* client) {
    SmtpBox* box = SmtpOf(client);
    if (box == nullptr) return status::kInvalidHandle;
    return Guarded([&] { return Result(*box, box->Authenticate()); });
}

EmlStatus EmlSmtpSendCommand(EmlSmtpClient* client, const char* command) {
    SmtpBox* box = SmtpOf(client);
    if (box == nullptr) return status::kInvalidHandle;
    if (command == nullptr) return status::kInvalidParameter;
    return Guarded([&] { return Result(*box, box->SendCommand(command)); });
}

// Works in two modes: a null buffer asks for the size, otherwise the text is copied. The size must
// be at least 1 on entry in both, which leaves room for the terminator.
EmlStatus EmlSmtpGetLastResponse(EmlSmtpClient* client, char* buffer, int32_t* size) {
    SmtpBox* box = SmtpOf(client);
    if (box == nullptr) return status::kInvalidHandle;
    if (size == nullptr || *size < 1) return status::kInvalidParameter;
    const MailString& response = box->LastResponse();
    if (buffer == nullptr) {
        // The size asked for counts the terminator, so a 10-character response gives 11 and no
        // response gives 1.
        const std::size_t needed = response.IsNone() ? 1 : response.size() + 1;
        *size = needed > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(needed);
        return status::kSuccess;
    }
    // Unlike the two-call rule, a short buffer gets the beginning.
    std::size_t copied = response.size();
    // One byte is kept for the terminator: with a size of 5, a 10-character response yields 4
    // characters, and the size reported back is 4, without the terminator, unlike the query.
    if (copied > static_cast<std::size_t>(*size - 1)) copied = static_cast<std::size_t>(*size - 1);
    if (copied > 0) std::memcpy(buffer, response.c_str(), copied);
    buffer[copied] = '\0';
    *size = static_cast<std::int32_t>(copied);
    return status::kSuccess;
}

EmlStatus EmlSmtpSendMessage(EmlSmtpClient* client, EmlHandle* message, EmlSendProgress progress,
                             intptr_t userData) {
    SmtpBox* box = SmtpOf(client);
    if (box == nullptr) return status::kInvalidHandle;
    EngineStatus checked = CheckHandle(message, 1u << kKindOutgoing);
    if (checked != status::kSuccess) return checked;
    OutgoingMessage& outgoing = ObjectOf<OutgoingMessage>(message);
    return Guarded([&] {
        // Set up before the callbacks are stored, so they are cleared however the sending ends.
        CallbackScope scope{*box, *box};
        box->send = progress;
        box->userData = userData;
        box->SetSendProgress(progress != nullptr ? SendTrampoline : nullptr, 0);
        // The last argument tells the client whether progress is wanted at all, in line with the
        // trampoline installed above.
        return Result(*box, box->SendMessage(outgoing, true, progress != nullptr));
    });
}

EmlStatus EmlPop3Open(EmlPop3Client** client, const char* serverAddress, uint16_t port) {
    if (client == nullptr || serverAddress == nullptr) return status::kInvalidParameter;
    Pop3Box* box = nullptr;
    EngineStatus result = OpenClient(box, serverAddress, port);
    if (result == status::kSuccess) {
        *client = static_cast<EmlPop3Client*>(ToHost(static_cast<MailConnection*>(box)));
    }
    return result;
}

EmlStatus EmlPop3Close(EmlPop3Client** client) {
    if (client == nullptr) return status::kInvalidParameter;
    EngineStatus result = CloseClient<Pop3Box>(*client);
    if (result == status::kSuccess) *client = nullptr;
    return result;
}

EmlStatus EmlSetTimeout(void* client, int32_t seconds) {
    MailConnection* connection = ConnectionOf(client);
    if (connection == nullptr) return status::kInvalidHandle;
    connection->SetTimeout(seconds);
    return status::kSuccess;
}

// The range is checked on the plain integer, before the cast makes it an enumerator.
EmlStatus EmlSetSecurity(void* client, int32_t security) {
    MailConnection* connection = ConnectionOf(client);
    if (connection == nullptr) return status::kInvalidHandle;
    if (security < EML_SECURITY_NONE || security > EML_SECURITY_IMPLICIT)
        return status::kInvalidParameter;
    connection->SetSecurity(static_cast<MailConnection::Security>(security));
    return status::kSuccess;
}

EmlStatus EmlSetCertificateCheck(void* client, int32_t verify) {
    MailConnection* connection = ConnectionOf(client);
    if (connection == nullptr) return status::kInvalidHandle;
    connection->SetVerifyCertificate(verify != 0);
    return status::kSuccess;
}

EmlStatus EmlSetCaFile(void* client, const char* path) {
    MailConnection* connection = ConnectionOf(client);
    if (connection == nullptr) return status::kInvalidHandle;
    return connection->SetCaFile(path) ? status::kSuccess : status::kNoMemory;
}

EmlStatus EmlSetCaDirectory(void* client, const char* path) {
    MailConnection* connection = ConnectionOf(client);
    if (connection == nullptr) return status::kInvalidHandle;
    return connection->SetCaDirectory(path) ? status::kSuccess : status::kNoMemory;
}

namespace {

// 43 base64 characters and one "=": the form of a SHA-256.
bool IsKeyPin(std::string_view pin) {
    // 32 bytes make ten full groups of three and a rest of two, hence 44 characters with one "=".
    // The length test comes first, so back() is not called on an empty string.
    if (pin.size() != 44 || pin.back() != '=') return false;
    for (char c : pin.substr(0, 43)) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!base64) return false;
    }
    return true;
}

}  // namespace

EmlStatus EmlSetPinnedKey(void* client, const char* pin) {
    MailConnection* connection = ConnectionOf(client);
    if (connection == nullptr) return status::kInvalidHandle;
    // Null and the empty string skip the form check and reach SetPinnedKey as they are; anything
    // else must look like a pin.
    if (pin != nullptr && *pin != '\0' && !IsKeyPin(pin)) return status::kInvalidParameter;
    return connection->SetPinnedKey(pin) ? status::kSuccess : status::kNoMemory;
}

EmlStatus EmlSmtpSetAuthMechanism(EmlSmtpClient* client, int32_t mechanism) {
    SmtpBox* box = SmtpOf(client);
    if (box == nullptr) return status::kInvalidHandle;
    if (mechanism < EML_AUTH_LOGIN || mechanism > EML_AUTH_AUTOMATIC)
        return status::kInvalidParameter;
    box->SetAuthMechanism(static_cast<SmtpClient::AuthMechanism>(mechanism));
    return status::kSuccess;
}

EmlStatus EmlSmtpSetToken(EmlSmtpClient* client, const char* token) {
    SmtpBox* box = SmtpOf(client);
    if (box == nullptr) return status::kInvalidHandle;
    return Guarded([&] { return Result(*box, box->SetToken(token)); });
}

// Stores the host's callback in the box before installing the trampoline that reads it. A null
// callback takes the trampoline out again. The setting carries over from call to call.
EmlStatus EmlSetTrace(void* client, EmlTrace callback, intptr_t userData, int32_t withData) {
    MailConnection* connection = ConnectionOf(client);
    if (connection == nullptr) return status::kInvalidHandle;
    auto* callbacks = dynamic_cast<HostCallbacks*>(connection);
    if (callbacks == nullptr) return status::kInvalidHandle;
    callbacks->trace = callback;
    callbacks->traceUserData = userData;
    connection->SetTrace(callback != nullptr ? &TraceTrampoline : nullptr, nullptr, withData != 0);
    return status::kSuccess;
}

EmlStatus EmlPop3Connect(EmlPop3Client* client) {
    Pop3Box* box = Pop3Of(client);
    if (box == nullptr) return status::kInvalidHandle;
    return Guarded([&] { return Result(*box, box->Connect()); });
}

// Ends the connection for either kind of client but leaves the box in the table and the socket
// library started; the matching close is still needed.
EmlStatus EmlDisconnect(void* client) {
    MailConnection* connection = ConnectionOf(client);
    if (connection == nullptr) return status::kInvalidHandle;
    return Guarded([&] { return Result(*connection, connection->Disconnect()); });
}

EmlStatus EmlPop3Login(EmlPop3Client* client, const char* userName, const char* password) {
    Pop3Box* box = Pop3Of(client);
    if (box == nullptr) return status::kInvalidHandle;
    if (userName == nullptr || password == nullptr) return status::kInvalidParameter;
    return Guarded([&] {
        // The chain stops at the first failure, so no login is tried with a name or password that
        // could not be stored.
        const int ok = box->SetUserName(userName) && box->SetPassword(password) && box->Login();
        // Taken before ForgetPassword, so that its own SetPassword calls cannot affect the status
        // reported for the login.
        const EngineStatus result = Result(*box, ok);
        ForgetPassword(*box);
        return result;
    });
}

EmlStatus EmlPop3Noop(EmlPop3Client* client) {
    Pop3Box* box = Pop3Of(client);
    if (box == nullptr) return status::kInvalidHandle;
    return Guarded([&] { return Result(*box, box->SendNoop()); });
}

EmlStatus EmlPop3UnMarkAll(EmlPop3Client* client) {
    Pop3Box* box = Pop3Of(client);
    if (box == nullptr) return status::kInvalidHandle;
    return Guarded([&] { return Result(*box, box->UnMarkAll()); });
}

EmlStatus EmlPop3MarkForDelete(EmlPop3Client* client, int32_t number) {
    Pop3Box* box = Pop3Of(client);
    if (box == nullptr) return status::kInvalidHandle;
    return Guarded([&] { return Result(*box, box->MarkForDelete(number)); });
}

EmlStatus EmlPop3Stat(EmlPop3Client* client, int32_t* count, int32_t* totalSize) {
    Pop3Box* box = Pop3Of(client);
    if (box == nullptr) return status::kInvalidHandle;
    // Either output may be null when the host wants just the other figure, but not both.
    if (count == nullptr && totalSize == nullptr) return status::kInvalidParameter;
    return Guarded([&] { return Result(*box, box->Stat(count, totalSize)); });
}

EmlStatus EmlPop3ListSize(EmlPop3Client* client, int32_t number, int32_t* size) {
    Pop3Box* box = Pop3Of(client);
    if (box == nullptr) return status::kInvalidHandle;
    if (size == nullptr) return status::kInvalidParameter;
    return Guarded([&] { return Result(*box, box->ListSize(number, size)); });
}

// The record is input and output at once: the host fills in the number, and the identifier is
// written only if the lookup succeeds.
EmlStatus EmlPop3UniqueId(EmlPop3Client* client, EmlUniqueIdRecord* record) {
    Pop3Box* box = Pop3Of(client);
    if (box == nullptr) return status::kInvalidHandle;
    if (record == nullptr) return status::kInvalidParameter;
    return Guarded([&] {
        UniqueIdRecord found;
        if (!box->UniqueId(record->number, found)) return box->Status();
        // The core and host records are declared separately; this stops the build if their
        // identifier fields come to differ in size, which the copy below relies on.
        static_assert(sizeof(found.uniqueId) == sizeof(record->uniqueId));
        std::memcpy(record->uniqueId, found.uniqueId, sizeof(record->uniqueId));
        return status::kSuccess;
    });
}

// Fetches one message, parses it and hands it out as a new handle. The host's variable is written
// only at the very end, so it stays untouched on every failure.
EmlStatus EmlPop3Retrieve(EmlPop3Client* client, EmlHandle** message, int32_t number,
                          int32_t options, EmlReceiveProgress progress, intptr_t userData) {
    Pop3Box* box = Pop3Of(client);
    if (box == nullptr) return status::kInvalidHandle;
    if (message == nullptr) return status::kInvalidParameter;
    return Guarded([&] {
        // The unique_ptr owns the message through retrieval and parsing, so the early returns
        // below free it.
        auto parsed = std::make_unique<ParsedMessage>();
        {
            // The inner block ends the scope before parsing starts, so the host's callback is in
            // place for the transfer only.
            CallbackScope scope{*box, *box};
            box->receive = progress;
            box->userData = userData;
            box->SetReceiveProgress(progress != nullptr ? ReceiveTrampoline : nullptr, 0);
            // Of the options only the lowest bit counts here: 1 and 3 turn the flag on, 0 and 2
            // leave it off.
            if (!box->Retrieve(number, *parsed, (options & 1) != 0, progress != nullptr)) {
                return box->Status();
            }
        }
        if (ParseMessage(*parsed, true) != 1) return parsed->status;
        EmlHandle* handle = NewHandle(parsed.get(), kKindParsed);
        if (handle == nullptr) return status::kNoMemory;
        // Ownership is given up only once the handle exists; released earlier, the message would
        // leak if NewHandle failed.
        parsed.release();
        *message = handle;
        return status::kSuccess;
    });
}

}  // extern "C"
