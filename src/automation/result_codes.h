// The public result codes derived from engine statuses, and the error
// texts. A status of 1 or above is success (2-8 are dialog outcomes); the
// public code of a failure is 20000 minus its status, so -1 is 20001.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace eml {

// The ERRORCODES enumeration of the type library.
enum ERRORCODES : std::int32_t {
    EML_SUCCESS = 1,
    EML_COMPDLG_MESSAGE_SENT = 2,
    EML_COMPDLG_MESSAGE_UPDATED = 3,
    EML_COMPDLG_CANCELED = 4,
    EML_VIEWDLG_REPLY = 5,
    EML_VIEWDLG_REPLYALL = 6,
    EML_VIEWDLG_FORWARD = 7,
    EML_VIEWDLG_CLOSED = 8,
    EML_ERROR_ALLOC_MEMORY_FAILED = 20001,
    EML_ERROR_SOCKET_ERROR = 20002,
    EML_ERROR_RESOLVE_HOST_FAILED = 20003,
    EML_ERROR_TIMEOUT = 20004,
    EML_ERROR_FAILED = 20005,
    EML_ERROR_CONNECTION_CLOSED = 20006,
    EML_ERROR_UNEXPECTED_SERVER_RESPONSE = 20007,
    EML_ERROR_AUTHENTICATION_FAILED = 20008,
    EML_ERROR_NO_AUTHORS_SPECIFIED = 20009,
    EML_ERROR_MUST_SPECIFY_SENDER = 20010,
    EML_ERROR_NO_RECIPIENTS_SPECIFIED = 20011,
    EML_ERROR_INVALID_DISPLAY_NAME = 20012,
    EML_ERROR_INVALID_EMAIL_ADDRESS = 20013,
    EML_ERROR_INVALID_PARAMETER = 20014,
    EML_ERROR_INVALID_HEADER_FIELD_BODY = 20015,
    EML_ERROR_INVALID_HEADER_FIELD_NAME = 20016,
    EML_ERROR_MUST_ENCODE_BODY = 20017,
    EML_ERROR_INVALID_FORMAT = 20018,
    EML_ERROR_INVALID_CHARSET = 20019,
    EML_ERROR_ADDING_ATTACHMENT_FAILED = 20020,
    EML_ERROR_OPERATION_CANCELLED = 20021,
    EML_ERROR_SOCK_INIT_FAILED = 20101,
    EML_ERROR_INVALID_WND_HANDLE = 20102,
    EML_ERROR_CREATE_DLG_FAILED = 20103,
};

inline constexpr int kErrorTextCount = 25;

// The public code of a status: the status itself from 1 up, else 20000 - status.
std::int32_t CodeOfStatus(EngineStatus status) noexcept;

// Index into the text table of a failure code, or -1 when it has no text.
int TextIndexOfCode(std::int32_t code) noexcept;

// The text at an index 0..24; empty outside.
std::string_view ErrorText(int index) noexcept;

// The description raised with a failure: "ZEPO Error: <text>." or, for a
// code without text, "ZEPO Error: Internal Error <code> - call ZEPO.".
std::string ErrorDescription(std::int32_t code);

// The failure value a raised method error carries: 0x800A0000 | code.
std::uint32_t MethodErrorValue(std::int32_t code) noexcept;

}  // namespace eml
