// EngineStatus: the result of every engine operation, and the one table of
// statuses. 1 is success, 2-8 are dialog outcomes, negative values are
// failures. The public EML_S_* values of the C interface and the result
// codes of the automation layer are tied to this table by static_asserts.
#pragma once

#include <cstdint>

namespace eml {

using EngineStatus = std::int32_t;

// X(internal name, value, C interface name, error text). Every failure has
// a text; the result code of a failure is 20000 minus its status.
#define EML_STATUS_TABLE(X)                                                                    \
    X(kSuccess, 1, EML_S_SUCCESS, nullptr)                                                     \
    X(kNoMemory, -1, EML_S_NO_MEMORY, "Failed to allocate memory")                             \
    X(kSocketError, -2, EML_S_SOCKET_ERROR, "A socket error has occurred")                     \
    X(kResolveFailed, -3, EML_S_RESOLVE_FAILED, "Unable to resolve host")                      \
    X(kTimeout, -4, EML_S_TIMEOUT, "The timeout period has expired")                           \
    X(kFailed, -5, EML_S_FAILED, "The function failed to continue")                            \
    X(kConnectionClosed, -6, EML_S_CONNECTION_CLOSED, "The server closed the connection")      \
    X(kUnexpectedResponse, -7, EML_S_UNEXPECTED_RESPONSE, "Unexpected server response")        \
    X(kAuthFailed, -8, EML_S_AUTH_FAILED, "The server refused the authentication information") \
    X(kNoAuthors, -9, EML_S_NO_AUTHORS, "No message authors were specified")                   \
    X(kNoSender, -10, EML_S_NO_SENDER, "A message sender must be specified")                   \
    X(kNoRecipients, -11, EML_S_NO_RECIPIENTS, "No message recipients were specified")         \
    X(kInvalidDisplayName, -12, EML_S_INVALID_DISPLAY_NAME, "Invalid display name")            \
    X(kInvalidAddress, -13, EML_S_INVALID_ADDRESS, "Invalid email address")                    \
    X(kInvalidParameter, -14, EML_S_INVALID_PARAMETER, "One or more parameters are invalid")   \
    X(kInvalidFieldBody, -15, EML_S_INVALID_FIELD_BODY, "Invalid header field body")           \
    X(kInvalidFieldName, -16, EML_S_INVALID_FIELD_NAME, "Invalid header field name")           \
    X(kMustEncodeBody, -17, EML_S_MUST_ENCODE_BODY, "Encoding is required")                    \
    X(kInvalidFormat, -18, EML_S_INVALID_FORMAT, "Invalid format")                             \
    X(kInvalidCharset, -19, EML_S_INVALID_CHARSET, "Invalid character set")                    \
    X(kAttachmentFailed, -20, EML_S_ATTACHMENT_FAILED, "Failed to add the file attachment")    \
    X(kCancelled, -21, EML_S_CANCELLED, "The operation was canceled by the user")              \
    X(kInvalidHandle, -100, EML_S_INVALID_HANDLE, "The handle passed is invalid")              \
    X(kSocketInitFailed, -101, EML_S_SOCKET_INIT_FAILED,                                       \
      "Failed to initialize the Windows Sockets library (Ws2_32.dll)")                         \
    X(kTlsFailed, -104, EML_S_TLS_FAILED, "The secure connection could not be established")    \
    X(kCertificateRefused, -105, EML_S_CERTIFICATE_REFUSED,                                    \
      "The server's certificate could not be verified")

// Statuses that only the dialogs produce (the C interface names them
// EML_S_COMPDLG_* and EML_S_VIEWDLG_*). X(internal name, value, error text).
#define EML_DIALOG_STATUS_TABLE(X)                   \
    X(kMessageSent, 2, nullptr)                      \
    X(kMessageUpdated, 3, nullptr)                   \
    X(kComposeCanceled, 4, nullptr)                  \
    X(kViewReply, 5, nullptr)                        \
    X(kViewReplyAll, 6, nullptr)                     \
    X(kViewForward, 7, nullptr)                      \
    X(kViewClosed, 8, nullptr)                       \
    X(kInvalidWindow, -102, "Invalid window handle") \
    X(kCreateDialogFailed, -103, "Failed to create the dialog box")

// Engine statuses by name, for the code that sets them.
namespace status {
#define EML_STATUS_CONSTANT(name, value, ...) inline constexpr EngineStatus name = value;
EML_STATUS_TABLE(EML_STATUS_CONSTANT)
EML_DIALOG_STATUS_TABLE(EML_STATUS_CONSTANT)
#undef EML_STATUS_CONSTANT
}  // namespace status

}  // namespace eml
