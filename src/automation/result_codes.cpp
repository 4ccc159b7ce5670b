/*
 * Maps engine statuses to public codes, and failure codes to their texts. The path for a raised
 * error is status to code in CodeOfStatus, code to index in TextIndexOfCode, then index back to
 * status in StatusOfTextIndex, whose text is looked up in the status table. TextIndexOfCode and
 * StatusOfTextIndex must stay consistent, since both encode the same gap between -21 and -100. The
 * compile-time checks tie the public enumeration to the engine's constants.
 */
#include "automation/result_codes.h"

namespace eml {

namespace {

// The status whose text is at an index of the text table: -1..-21, then
// -100..-105.
constexpr EngineStatus StatusOfTextIndex(int index) {
    // Index 20 gives -21, index 21 jumps to -100, and index 26 gives -105.
    return index < 21 ? -(index + 1) : -100 - (index - 21);
}

// Each table row expands to one comparison, so a text lives only in its table row. An unlisted
// value gives null, which callers must not turn into a string_view.
constexpr const char* TextOfStatus(EngineStatus value) {
#define EML_TEXT_CASE(name, number, publicName, text) \
    if (value == number) return text;
#define EML_DIALOG_TEXT_CASE(name, number, text) \
    if (value == number) return text;
    EML_STATUS_TABLE(EML_TEXT_CASE)
    EML_DIALOG_STATUS_TABLE(EML_DIALOG_TEXT_CASE)
#undef EML_TEXT_CASE
#undef EML_DIALOG_TEXT_CASE
    return nullptr;
}

// A constexpr twin of CodeOfStatus, needed because the checks below run at compile time. Change
// both together.
constexpr std::int32_t CodeOfStatusConstant(EngineStatus value) {
    return value >= 1 ? value : 20000 - value;
}

// Every member of the enumeration is the code of a status of the table.
static_assert(EML_SUCCESS == CodeOfStatusConstant(status::kSuccess));
static_assert(EML_COMPDLG_MESSAGE_SENT == CodeOfStatusConstant(status::kMessageSent));
static_assert(EML_COMPDLG_MESSAGE_UPDATED == CodeOfStatusConstant(status::kMessageUpdated));
static_assert(EML_COMPDLG_CANCELED == CodeOfStatusConstant(status::kComposeCanceled));
static_assert(EML_VIEWDLG_REPLY == CodeOfStatusConstant(status::kViewReply));
static_assert(EML_VIEWDLG_REPLYALL == CodeOfStatusConstant(status::kViewReplyAll));
static_assert(EML_VIEWDLG_FORWARD == CodeOfStatusConstant(status::kViewForward));
static_assert(EML_VIEWDLG_CLOSED == CodeOfStatusConstant(status::kViewClosed));
static_assert(EML_ERROR_ALLOC_MEMORY_FAILED == CodeOfStatusConstant(status::kNoMemory));
static_assert(EML_ERROR_SOCKET_ERROR == CodeOfStatusConstant(status::kSocketError));
static_assert(EML_ERROR_RESOLVE_HOST_FAILED == CodeOfStatusConstant(status::kResolveFailed));
static_assert(EML_ERROR_TIMEOUT == CodeOfStatusConstant(status::kTimeout));
static_assert(EML_ERROR_FAILED == CodeOfStatusConstant(status::kFailed));
static_assert(EML_ERROR_CONNECTION_CLOSED == CodeOfStatusConstant(status::kConnectionClosed));
static_assert(EML_ERROR_UNEXPECTED_SERVER_RESPONSE ==
              CodeOfStatusConstant(status::kUnexpectedResponse));
static_assert(EML_ERROR_AUTHENTICATION_FAILED == CodeOfStatusConstant(status::kAuthFailed));
static_assert(EML_ERROR_NO_AUTHORS_SPECIFIED == CodeOfStatusConstant(status::kNoAuthors));
static_assert(EML_ERROR_MUST_SPECIFY_SENDER == CodeOfStatusConstant(status::kNoSender));
static_assert(EML_ERROR_NO_RECIPIENTS_SPECIFIED == CodeOfStatusConstant(status::kNoRecipients));
static_assert(EML_ERROR_INVALID_DISPLAY_NAME == CodeOfStatusConstant(status::kInvalidDisplayName));
static_assert(EML_ERROR_INVALID_EMAIL_ADDRESS == CodeOfStatusConstant(status::kInvalidAddress));
static_assert(EML_ERROR_INVALID_PARAMETER == CodeOfStatusConstant(status::kInvalidParameter));
static_assert(EML_ERROR_INVALID_HEADER_FIELD_BODY ==
              CodeOfStatusConstant(status::kInvalidFieldBody));
static_assert(EML_ERROR_INVALID_HEADER_FIELD_NAME ==
              CodeOfStatusConstant(status::kInvalidFieldName));
static_assert(EML_ERROR_MUST_ENCODE_BODY == CodeOfStatusConstant(status::kMustEncodeBody));
static_assert(EML_ERROR_INVALID_FORMAT == CodeOfStatusConstant(status::kInvalidFormat));
static_assert(EML_ERROR_INVALID_CHARSET == CodeOfStatusConstant(status::kInvalidCharset));
static_assert(EML_ERROR_ADDING_ATTACHMENT_FAILED ==
              CodeOfStatusConstant(status::kAttachmentFailed));
static_assert(EML_ERROR_OPERATION_CANCELLED == CodeOfStatusConstant(status::kCancelled));
static_assert(EML_ERROR_SOCK_INIT_FAILED == CodeOfStatusConstant(status::kSocketInitFailed));
static_assert(EML_ERROR_INVALID_WND_HANDLE == CodeOfStatusConstant(status::kInvalidWindow));
static_assert(EML_ERROR_CREATE_DLG_FAILED == CodeOfStatusConstant(status::kCreateDialogFailed));
static_assert(EML_ERROR_TLS_FAILED == CodeOfStatusConstant(status::kTlsFailed));
static_assert(EML_ERROR_CERTIFICATE_REFUSED == CodeOfStatusConstant(status::kCertificateRefused));
// The last index, 26, stands for -105. Raising kErrorTextCount without a matching table row stops
// the build here.
static_assert(TextOfStatus(StatusOfTextIndex(kErrorTextCount - 1)) != nullptr);

}  // namespace

std::int32_t CodeOfStatus(EngineStatus status) noexcept {
    if (status >= 1) return status;
    // The subtraction runs in 64 bits because 20000 minus a status near the 32-bit minimum would
    // overflow int. Status 0 counts as a failure and gives 20000, a code without text.
    return static_cast<std::int32_t>(20000 - static_cast<std::int64_t>(status));
}

int TextIndexOfCode(std::int32_t code) noexcept {
    // Only listed codes have a text: 20022..20025 would otherwise borrow the
    // texts of 20100..20103, while unlisted statuses must read "Internal Error".
    if (code >= 20001 && code <= 20021) return code - 20001;
    // The offset closes the gap after index 20: 20100 gives 21 and 20105 gives 26.
    if (code >= 20100 && code <= 20105) return code - 20079;
    return -1;
}

std::string_view ErrorText(int index) noexcept {
    // The bounds check comes first because StatusOfTextIndex accepts any number, and a status
    // without a row would yield a null text.
    if (index < 0 || index >= kErrorTextCount) return {};
    return TextOfStatus(StatusOfTextIndex(index));
}

// For status -5 the code is 20005 and the index 4, so the text of -5 is used; 20022 has no index
// and reads as an internal error with its number. Allocation may throw, so a noexcept caller has
// to catch it.
std::string ErrorDescription(std::int32_t code) {
    const int index = TextIndexOfCode(code);
    if (index < 0) return "ZEPO Error: Internal Error " + std::to_string(code) + " - call ZEPO.";
    std::string description = "ZEPO Error: ";
    description += ErrorText(index);
    description += '.';
    return description;
}

std::uint32_t MethodErrorValue(std::int32_t code) noexcept {
    // 20005 is 0x4E25, so the value is 0x800A4E25. The code must fit the low 16 bits, or it would
    // alter the upper half.
    return 0x800A0000u | static_cast<std::uint32_t>(code);
}

}  // namespace eml
