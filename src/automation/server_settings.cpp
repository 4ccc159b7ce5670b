/*
 * Holds the connection settings behind the host's properties, converting host strings on the way
 * in and engine texts on the way out. Setters change only the stored values. ApplySecurity copies
 * the security group to a client, so a later change reaches that client only when it is called
 * again.
 */
#include "automation/server_settings.h"

#include <limits>
#include <string_view>
#include <utility>

#include "automation/host_text.h"

namespace eml::automation {

// Drops the sign, so -110 becomes 110. The minimum has no positive counterpart in 32 bits and
// negating it would overflow, so it becomes 2147483647.
std::int32_t Magnitude(std::int32_t value) noexcept {
    if (value == std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return value < 0 ? -value : value;
}

runtime::Status GetText(const MailString& text, runtime::String* pVal) noexcept {
    if (pVal == nullptr) return runtime::kNullPointer;
    return TextToHost(text, pVal);
}

runtime::Status ServerSettings::GetServerAddress(runtime::String* pVal) const noexcept {
    return GetText(serverAddress_, pVal);
}
runtime::Status ServerSettings::PutServerAddress(runtime::String newVal) noexcept {
    return TextFromHost(newVal, &serverAddress_);
}

runtime::Status ServerSettings::GetServerPort(std::int32_t* pVal) const noexcept {
    return GetValue<std::int32_t>(Port(), pVal);
}
runtime::Status ServerSettings::PutServerPort(std::int32_t newVal) noexcept {
    // A negative port is not refused: -995 is stored as 995.
    serverPort_ = Magnitude(newVal);
    return runtime::kOk;
}

runtime::Status ServerSettings::GetTimeout(std::int32_t* pVal) const noexcept {
    return GetValue(timeout_, pVal);
}
runtime::Status ServerSettings::PutTimeout(std::int32_t newVal) noexcept {
    timeout_ = Magnitude(newVal);
    return runtime::kOk;
}

runtime::Status ServerSettings::GetUserName(runtime::String* pVal) const noexcept {
    return GetText(userName_, pVal);
}
runtime::Status ServerSettings::PutUserName(runtime::String newVal) noexcept {
    return TextFromHost(newVal, &userName_);
}

runtime::Status ServerSettings::GetPassword(runtime::String* pVal) const noexcept {
    if (pVal == nullptr) return runtime::kNullPointer;
    // The password is a SecretText, not a MailString, so it goes out through its view. With no
    // password the view is empty.
    return TextToHost(password_.view(), pVal);
}
// The old password's memory is wiped.
runtime::Status ServerSettings::PutPassword(runtime::String newVal) noexcept {
    // On failure the previous password stays in force.
    return password_.FromHost(newVal) == status::kSuccess ? runtime::kOk : runtime::kOutOfMemory;
}

runtime::Status ServerSettings::GetSecurity(std::int32_t* pVal) const noexcept {
    return GetValue<std::int32_t>(security_, pVal);
}
runtime::Status ServerSettings::PutSecurity(std::int32_t newVal) noexcept {
    // A value outside the range is refused and the earlier setting kept. The test relies on the
    // modes being numbered without gaps between these two.
    if (newVal < EML_SECURITY_NONE || newVal > EML_SECURITY_IMPLICIT)
        return runtime::kInvalidArgument;
    security_ = newVal;
    return runtime::kOk;
}

runtime::Status ServerSettings::GetVerifyCertificate(runtime::VariantBool* pVal) const noexcept {
    return GetValue<runtime::VariantBool>(
        verifyCertificate_ ? runtime::kVariantTrue : runtime::kVariantFalse, pVal);
}
runtime::Status ServerSettings::PutVerifyCertificate(runtime::VariantBool newVal) noexcept {
    // Anything but kVariantFalse turns the check on, so a host that puts 1 reads back
    // kVariantTrue.
    verifyCertificate_ = newVal != runtime::kVariantFalse;
    return runtime::kOk;
}

runtime::Status ServerSettings::GetCaFile(runtime::String* pVal) const noexcept {
    return GetText(caFile_, pVal);
}
runtime::Status ServerSettings::PutCaFile(runtime::String newVal) noexcept {
    return TextFromHost(newVal, &caFile_);
}
runtime::Status ServerSettings::GetCaDirectory(runtime::String* pVal) const noexcept {
    return GetText(caDirectory_, pVal);
}
runtime::Status ServerSettings::PutCaDirectory(runtime::String newVal) noexcept {
    return TextFromHost(newVal, &caDirectory_);
}
runtime::Status ServerSettings::GetPinnedKey(runtime::String* pVal) const noexcept {
    return GetText(pinnedKey_, pVal);
}
runtime::Status ServerSettings::PutPinnedKey(runtime::String newVal) noexcept {
    // Converted into a local first, so a failed conversion or a malformed pin leaves the current
    // one untouched.
    MailString pin;
    const runtime::Status s = TextFromHost(newVal, &pin);
    if (!runtime::Succeeded(s)) return s;
    // The form EmlSetPinnedKey takes: 43 base64 characters and "=".
    const std::string_view text = pin.view();
    // No text is accepted and clears the pin. The length test must precede the loop, which then
    // indexes 43 characters without further checks.
    bool shaped = pin.IsNone() || (text.size() == 44 && text.back() == '=');
    for (std::size_t i = 0; shaped && !pin.IsNone() && i < 43; ++i) {
        const char c = text[i];
        shaped = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    }
    if (!shaped) return runtime::kInvalidArgument;
    pinnedKey_ = std::move(pin);
    return runtime::kOk;
}

// Stops at the first text the engine does not accept, so after a failure the client may carry only
// part of the settings. The stored settings are unchanged either way.
EngineStatus ServerSettings::ApplySecurity(void* client) const noexcept {
    EmlSetSecurity(client, security_);
    EmlSetCertificateCheck(client, verifyCertificate_ ? 1 : 0);
    // OrNull passes null for an unset text. A pin's shape was already checked when it was put, and
    // a failure of any of the three is reported as lack of memory.
    if (EmlSetCaFile(client, caFile_.OrNull()) != EML_S_SUCCESS ||
        EmlSetCaDirectory(client, caDirectory_.OrNull()) != EML_S_SUCCESS ||
        EmlSetPinnedKey(client, pinnedKey_.OrNull()) != EML_S_SUCCESS) {
        return status::kNoMemory;
    }
    return status::kSuccess;
}

}  // namespace eml::automation
