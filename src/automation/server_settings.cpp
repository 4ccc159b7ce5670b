#include "automation/server_settings.h"

#include <limits>

#include "automation/host_text.h"

namespace eml::automation {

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
    return TextToHost(password_.view(), pVal);
}
// The old password's memory is wiped.
runtime::Status ServerSettings::PutPassword(runtime::String newVal) noexcept {
    return password_.FromHost(newVal) == status::kSuccess ? runtime::kOk : runtime::kOutOfMemory;
}

}  // namespace eml::automation
