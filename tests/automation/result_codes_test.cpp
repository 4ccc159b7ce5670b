/*
 * Checks how an engine status becomes what a caller sees: a public code, an index into the texts,
 * a full description and a raised error value. One table drives the main test, and its order
 * matters because the text indexes are expected to count up along it. A second test covers
 * statuses in the gaps and just past the ends, which get a code but no text. The last one fixes
 * how a code is packed into an error value.
 */
#include "automation/result_codes.h"

#include <gtest/gtest.h>

namespace eml {
namespace {

// The whole table: status, public code, enumeration value, text.
struct Row {
    EngineStatus status;
    std::int32_t code;
    // The code 20100 is the one row with 0 here: it has a text but no enumeration member, so the
    // comparison with the enumeration is left out for it.
    std::int32_t enumValue;  // 0: no enumeration member
    const char* text;        // null: no text
};

// Rows with a text must stay in the order of the text table. The statuses -1 to -21 take the
// indexes 0 to 20, and -100 to -105 follow without a gap as 21 to 26.
const Row kTable[] = {
    {1, 1, EML_SUCCESS, nullptr},
    {2, 2, EML_COMPDLG_MESSAGE_SENT, nullptr},
    {3, 3, EML_COMPDLG_MESSAGE_UPDATED, nullptr},
    {4, 4, EML_COMPDLG_CANCELED, nullptr},
    {5, 5, EML_VIEWDLG_REPLY, nullptr},
    {6, 6, EML_VIEWDLG_REPLYALL, nullptr},
    {7, 7, EML_VIEWDLG_FORWARD, nullptr},
    {8, 8, EML_VIEWDLG_CLOSED, nullptr},
    {-1, 20001, EML_ERROR_ALLOC_MEMORY_FAILED, "Failed to allocate memory"},
    {-2, 20002, EML_ERROR_SOCKET_ERROR, "A socket error has occurred"},
    {-3, 20003, EML_ERROR_RESOLVE_HOST_FAILED, "Unable to resolve host"},
    {-4, 20004, EML_ERROR_TIMEOUT, "The timeout period has expired"},
    {-5, 20005, EML_ERROR_FAILED, "The function failed to continue"},
    {-6, 20006, EML_ERROR_CONNECTION_CLOSED, "The server closed the connection"},
    {-7, 20007, EML_ERROR_UNEXPECTED_SERVER_RESPONSE, "Unexpected server response"},
    {-8, 20008, EML_ERROR_AUTHENTICATION_FAILED,
     "The server refused the authentication information"},
    {-9, 20009, EML_ERROR_NO_AUTHORS_SPECIFIED, "No message authors were specified"},
    {-10, 20010, EML_ERROR_MUST_SPECIFY_SENDER, "A message sender must be specified"},
    {-11, 20011, EML_ERROR_NO_RECIPIENTS_SPECIFIED, "No message recipients were specified"},
    {-12, 20012, EML_ERROR_INVALID_DISPLAY_NAME, "Invalid display name"},
    {-13, 20013, EML_ERROR_INVALID_EMAIL_ADDRESS, "Invalid email address"},
    {-14, 20014, EML_ERROR_INVALID_PARAMETER, "One or more parameters are invalid"},
    {-15, 20015, EML_ERROR_INVALID_HEADER_FIELD_BODY, "Invalid header field body"},
    {-16, 20016, EML_ERROR_INVALID_HEADER_FIELD_NAME, "Invalid header field name"},
    {-17, 20017, EML_ERROR_MUST_ENCODE_BODY, "Encoding is required"},
    {-18, 20018, EML_ERROR_INVALID_FORMAT, "Invalid format"},
    {-19, 20019, EML_ERROR_INVALID_CHARSET, "Invalid character set"},
    {-20, 20020, EML_ERROR_ADDING_ATTACHMENT_FAILED, "Failed to add the file attachment"},
    {-21, 20021, EML_ERROR_OPERATION_CANCELLED, "The operation was canceled by the user"},
    {-100, 20100, 0, "The handle passed is invalid"},
    {-101, 20101, EML_ERROR_SOCK_INIT_FAILED,
     "Failed to initialize the Windows Sockets library (Ws2_32.dll)"},
    {-102, 20102, EML_ERROR_INVALID_WND_HANDLE, "Invalid window handle"},
    {-103, 20103, EML_ERROR_CREATE_DLG_FAILED, "Failed to create the dialog box"},
    {-104, 20104, EML_ERROR_TLS_FAILED, "The secure connection could not be established"},
    {-105, 20105, EML_ERROR_CERTIFICATE_REFUSED, "The server's certificate could not be verified"},
};

TEST(ResultCodes, WholeTable) {
    // Counts the rows with a text so far, which is also the index the next such row must have.
    int texts = 0;
    for (const Row& row : kTable) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(CodeOfStatus(row.status), row.code);
        if (row.enumValue != 0) {
            EXPECT_EQ(row.enumValue, row.code);
        }
        int index = TextIndexOfCode(row.code);
        if (row.text == nullptr) {
            // A code without a text answers -1, and the row is skipped before the counter moves
            // on.
            EXPECT_EQ(index, -1);
            continue;
        }
        EXPECT_EQ(index, texts) << "texts are one table in this order";
        ++texts;
        EXPECT_EQ(ErrorText(index), row.text);
        EXPECT_EQ(ErrorDescription(row.code), std::string("ZEPO Error: ") + row.text + ".");
    }
    // 27 texts are expected in all. A text added to the library without a row here makes this
    // fail, even if all the rows above pass.
    EXPECT_EQ(texts, kErrorTextCount);
}

TEST(ResultCodes, OutsideTheTable) {
    struct Row {
        EngineStatus status;
        std::int32_t code;
        // The chosen statuses sit at the edges: 0, -22 just after the first run, -99 just before
        // the second and -106 just after it. Each still maps to 20000 minus the status, and the
        // description names that code.
        const char* description;
    } rows[] = {
        {0, 20000, "ZEPO Error: Internal Error 20000 - call ZEPO."},
        {-22, 20022, "ZEPO Error: Internal Error 20022 - call ZEPO."},
        {-99, 20099, "ZEPO Error: Internal Error 20099 - call ZEPO."},
        {-106, 20106, "ZEPO Error: Internal Error 20106 - call ZEPO."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CodeOfStatus(row.status), row.code);
        EXPECT_EQ(TextIndexOfCode(row.code), -1);
        EXPECT_EQ(ErrorDescription(row.code), row.description);
    }
    // 27 is the first index past the last text, and -1 is what TextIndexOfCode returns for no
    // text, so its result can be passed on unchecked.
    EXPECT_EQ(ErrorText(27), "");
    EXPECT_EQ(ErrorText(-1), "");
}

TEST(ResultCodes, MethodErrorValue) {
    // 20001 is 0x4E21 and fills the low 16 bits below the fixed upper half 0x800A.
    EXPECT_EQ(MethodErrorValue(20001), 0x800A4E21u);
    EXPECT_EQ(MethodErrorValue(20005), 0x800A4E25u);
}

}  // namespace
}  // namespace eml
