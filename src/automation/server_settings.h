// The server settings of the transferring objects (ZEPOSmtp, ZEPOPop3): the
// ServerAddress, ServerPort, Timeout, UserName and Password properties with
// the behaviour both share, and the client steps that use them: opening a
// client for the server and passing the time-out on before every client
// operation. Also the value helpers of the objects' property accessors.
//
// Texts are none for a null or empty string and read back as a null
// string; ServerPort and Timeout store absolute values, and ServerPort reads
// back as its low 16 bits, which are the port a client is opened for. The
// password is a SecretText: wiped when replaced and when the settings go.
#pragma once

#include <cstdint>

#include "automation/secret_text.h"
#include "base/status.h"
#include "text/mail_string.h"
#include "zepo_email.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_string.h"
#include "zepo_runtime_variant.h"

namespace eml::automation {

// The absolute value; the most negative number, which has none, gives the
// largest one.
std::int32_t Magnitude(std::int32_t value) noexcept;

template <class T>
runtime::Status GetValue(T value, T* pVal) noexcept {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = value;
    return runtime::kOk;
}

// A text property read: a new host string, null for none.
runtime::Status GetText(const MailString& text, runtime::String* pVal) noexcept;

class ServerSettings {
  public:
    explicit ServerSettings(std::int32_t defaultPort) noexcept : serverPort_(defaultPort) {}
    ServerSettings(const ServerSettings&) = delete;
    ServerSettings& operator=(const ServerSettings&) = delete;

    // The properties, answering with runtime statuses.
    runtime::Status GetServerAddress(runtime::String* pVal) const noexcept;
    runtime::Status PutServerAddress(runtime::String newVal) noexcept;
    runtime::Status GetServerPort(std::int32_t* pVal) const noexcept;
    runtime::Status PutServerPort(std::int32_t newVal) noexcept;
    runtime::Status GetTimeout(std::int32_t* pVal) const noexcept;
    runtime::Status PutTimeout(std::int32_t newVal) noexcept;
    runtime::Status GetUserName(runtime::String* pVal) const noexcept;
    runtime::Status PutUserName(runtime::String newVal) noexcept;
    runtime::Status GetPassword(runtime::String* pVal) const noexcept;
    runtime::Status PutPassword(runtime::String newVal) noexcept;
    // The secure connection (IZEPOSmtpEx, IZEPOPop3Ex).
    runtime::Status GetSecurity(std::int32_t* pVal) const noexcept;
    runtime::Status PutSecurity(std::int32_t newVal) noexcept;
    runtime::Status GetVerifyCertificate(runtime::VariantBool* pVal) const noexcept;
    runtime::Status PutVerifyCertificate(runtime::VariantBool newVal) noexcept;
    runtime::Status GetCaFile(runtime::String* pVal) const noexcept;
    runtime::Status PutCaFile(runtime::String newVal) noexcept;
    runtime::Status GetCaDirectory(runtime::String* pVal) const noexcept;
    runtime::Status PutCaDirectory(runtime::String newVal) noexcept;
    runtime::Status GetPinnedKey(runtime::String* pVal) const noexcept;
    runtime::Status PutPinnedKey(runtime::String newVal) noexcept;

    const MailString& ServerAddress() const noexcept { return serverAddress_; }
    // The port a client is opened for (0: the client's default).
    std::uint16_t Port() const noexcept { return static_cast<std::uint16_t>(serverPort_ & 0xFFFF); }
    std::int32_t Timeout() const noexcept { return timeout_; }
    const MailString& UserName() const noexcept { return userName_; }
    const SecretText& Password() const noexcept { return password_; }

    // A new client of the server through open (EmlSmtpOpen, EmlPop3Open):
    // -14 without an address, else the open's status (-101, -1). *client is
    // null unless it succeeded.
    template <class Client>
    EngineStatus OpenClient(EmlStatus (*open)(Client**, const char*, std::uint16_t),
                            Client** client) const noexcept {
        *client = nullptr;
        if (serverAddress_.IsNone()) return status::kInvalidParameter;
        const EngineStatus s = open(client, serverAddress_.c_str(), Port());
        if (s != status::kSuccess) {
            *client = nullptr;
            return s;
        }
        return ApplySecurity(*client);
    }

    // Before every client operation, so a Timeout changed since the last
    // call takes effect at the next one.
    void PassTimeout(void* client) const noexcept { EmlSetTimeout(client, timeout_); }

  private:
    // The secure connection settings onto a new client (-1 when a copy
    // cannot be made).
    EngineStatus ApplySecurity(void* client) const noexcept;

    MailString serverAddress_;
    std::int32_t serverPort_;
    std::int32_t timeout_ = 30;
    MailString userName_;
    SecretText password_;
    std::int32_t security_ = EML_SECURITY_NONE;
    bool verifyCertificate_ = true;
    MailString caFile_;
    MailString caDirectory_;
    MailString pinnedKey_;
};

}  // namespace eml::automation
