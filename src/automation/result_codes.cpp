#include "automation/result_codes.h"

#include <array>

namespace eml {

namespace {

constexpr std::array<std::string_view, kErrorTextCount> kTexts = {
    "Failed to allocate memory",
    "A socket error has occurred",
    "Unable to resolve host",
    "The timeout period has expired",
    "The function failed to continue",
    "The server closed the connection",
    "Unexpected server response",
    "The server refused the authentication information",
    "No message authors were specified",
    "A message sender must be specified",
    "No message recipients were specified",
    "Invalid display name",
    "Invalid email address",
    "One or more parameters are invalid",
    "Invalid header field body",
    "Invalid header field name",
    "Encoding is required",
    "Invalid format",
    "Invalid character set",
    "Failed to add the file attachment",
    "The operation was canceled by the user",
    "The handle passed is invalid",
    "Failed to initialize the Windows Sockets library (Ws2_32.dll)",
    "Invalid window handle",
    "Failed to create the dialog box",
};

}  // namespace

std::int32_t CodeOfStatus(EngineStatus status) noexcept {
    if (status >= 1) return status;
    return static_cast<std::int32_t>(20000 - static_cast<std::int64_t>(status));
}

int TextIndexOfCode(std::int32_t code) noexcept {
    // Only listed codes have a text: 20022..20025 would otherwise borrow the
    // texts of 20100..20103, while unlisted statuses must read "Internal Error".
    if (code >= 20001 && code <= 20021) return code - 20001;
    if (code >= 20100 && code <= 20103) return code - 20079;
    return -1;
}

std::string_view ErrorText(int index) noexcept {
    return (index >= 0 && index < kErrorTextCount) ? kTexts[index] : std::string_view();
}

std::string ErrorDescription(std::int32_t code) {
    const int index = TextIndexOfCode(code);
    if (index < 0) return "ZEPO Error: Internal Error " + std::to_string(code) + " - call ZEPO.";
    std::string description = "ZEPO Error: ";
    description += ErrorText(index);
    description += '.';
    return description;
}

std::uint32_t MethodErrorValue(std::int32_t code) noexcept {
    return 0x800A0000u | static_cast<std::uint32_t>(code);
}

}  // namespace eml
