// The automation objects of the e-mail component (type library ZPEmlLib 2.0)
// for C++ hosts bound at compile time: the enumerations, the dual interfaces
// as abstract classes on the runtime's Dispatch, the event interfaces, and
// the class, interface and library identifiers. The same members are
// reachable late-bound by name through Dispatch; the module carries the
// library as its type library.
//
// Every member returns a runtime Status. Methods with pReturnVal store the
// result code there (1 success, 2-8 dialog outcomes, 20000 minus the engine
// status for failures) and return kOk; when EnableMethodErrors is set, a
// failure also returns MethodFailure(code) with the thread's error
// information describing it. Properties answer with runtime statuses only.
// Each member's dispatch id follows its declaration.
//
// The VariantContainer class (library ZPVariantLib 1.0) at the end holds the
// decoded body that IZMimeEntity::GetDecodedBody fills.
//
// Threads (threading model "Apartment"): an object belongs to the thread
// that created it, and nothing is marshalled between threads. On that
// thread only: call its methods and properties, connect and disconnect its
// event sinks; its events fire on that thread, inside the call that
// transfers. From any thread: AddRef and Release (the counts are atomic),
// but the last Release runs the object's release sequence on the releasing
// thread (ZEPOSmtp says QUIT to its server, ZEPOPop3 RSET and QUIT, each
// waiting up to its Timeout), so drop the last reference only where the
// owning thread is not using the object. Objects made by different threads
// are independent: each thread may use its own at the same time.
#pragma once

#include <cstdint>

#include "zepo_runtime.h"

namespace eml::automation {

using runtime::Guid;
using runtime::GuidLiteral;
using runtime::Status;
using runtime::String;
using runtime::Unknown;
using runtime::Variant;
using runtime::VariantBool;

inline constexpr Guid kLibraryId = GuidLiteral("A29F4EF9-EED2-4EFB-A36B-774185890F81");
inline constexpr std::uint16_t kLibraryMajor = 2;
inline constexpr std::uint16_t kLibraryMinor = 0;

// ---- Enumerations -----------------------------------------------------------

enum RECIPIENTTYPE : std::int32_t {
    RCPT_TO = 1,
    RCPT_CC = 2,
    RCPT_BCC = 3,
};

enum BODYENCODING : std::int32_t {
    BODY_ENC_AUTO = 0,
    BODY_ENC_7BIT = 1,
    BODY_ENC_BASE64 = 2,
    BODY_ENC_QUOTEDPRINTABLE = 3,
};

enum ATTACHENCODING : std::int32_t {
    ATTACH_ENC_BASE64 = 2,
    ATTACH_ENC_QUOTEDPRINTABLE = 3,
};

enum ENTITYENCODING : std::int32_t {
    ENTITY_ENC_AUTO = 0,
    ENTITY_ENC_7BIT = 1,
    ENTITY_ENC_BASE64 = 2,
    ENTITY_ENC_QUOTEDPRINTABLE = 3,
    ENTITY_ENC_OTHER = 4,
};

enum HEADERENCODING : std::int32_t {
    HEADER_ENC_BASE64 = 2,
    HEADER_ENC_QUOTEDPRINTABLE = 3,
};

enum BODYFORMAT : std::int32_t {
    FORMAT_PLAIN = 1,
    FORMAT_HTML = 2,
    FORMAT_ENRICHED = 3,
    FORMAT_OTHER = 4,
};

enum COMPDLGOPTIONS : std::int32_t {
    CDLG_DEFAULT = 0,
    CDLG_ENABLE_UPDATE = 1,
};

enum MSGCLEAROPTIONS : std::int32_t {
    MSG_CLEAR_AUTHORS = 1,
    MSG_CLEAR_REPLYTO = 2,
    MSG_CLEAR_RECIPIENTS = 4,
    MSG_CLEAR_HEADERS = 8,
    MSG_CLEAR_ATTACHMENTS = 16,
    MSG_CLEAR_MESSAGES = 32,
    MSG_CLEAR_ENTITIES = 64,
    MSG_CLEAR_ALL = 127,
};

enum RETRMSGOPTIONS : std::int32_t {
    RETRMSG_DEFAULT = 0,
    RETRMSG_HEADER_ONLY = 1,
};

enum VIEWDLGOPTIONS : std::int32_t {
    VDLG_DEFAULT = 0,
    VDLG_ENABLE_REPLY = 1,
    VDLG_ENABLE_REPLYALL = 2,
    VDLG_ENABLE_FORWARD = 4,
    VDLG_ENABLE_SAVEAS = 8,
};

enum DATEOPTIONS : std::int32_t {
    DATE_DEFAULT = 0,
    DATE_NO_TIME = 1,
    DATE_USE_LONGDAYNAME = 2,
    DATE_USE_LONGMONTHNAME = 4,
    DATE_INCLUDE_SECONDS = 8,
    DATE_INCLUDE_TIMEZONE = 16,
};

// The result codes; 20100 ("The handle passed is invalid") has no member.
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
    EML_ERROR_TLS_FAILED = 20104,
    EML_ERROR_CERTIFICATE_REFUSED = 20105,
};

// ---- Interfaces -------------------------------------------------------------

class IZEPOMessage;
class IZMimeEntity;

class IZMailbox : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("73408158-EDEE-4BF4-8912-B7B3ABC1D4E1");
    virtual Status get_DisplayName(String* pVal) = 0;   // 1
    virtual Status get_EmailAddress(String* pVal) = 0;  // 2

  protected:
    ~IZMailbox() = default;
};

class IZHeaderField : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("37FA6C42-68C6-4C0A-9A86-511486B7B251");
    virtual Status get_FieldName(String* pVal) = 0;  // 1
    virtual Status get_FieldBody(String* pVal) = 0;  // 2

  protected:
    ~IZHeaderField() = default;
};

// The collections: Item (the default member) gives the element at a 0-based
// position as a new reference (kInvalidArgument outside 0 .. Count - 1);
// _NewEnum gives a VariantEnumerator over a snapshot of the elements, each
// a dispatch variant.
class IZMailboxes : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("170052BD-8D5A-4F13-929C-7CC800360ACC");
    virtual Status Item(std::int32_t nIndex, IZMailbox** pItem) = 0;  // 0
    virtual Status get_Count(std::int32_t* pVal) = 0;                 // 1
    virtual Status get__NewEnum(Unknown** ppEnum) = 0;                // -4

  protected:
    ~IZMailboxes() = default;
};

class IZHeaderFields : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("18952B3D-F022-4ACE-BCF7-891EC8396AFA");
    virtual Status Item(std::int32_t nIndex, IZHeaderField** pItem) = 0;  // 0
    virtual Status get_Count(std::int32_t* pVal) = 0;                     // 1
    virtual Status get__NewEnum(Unknown** ppEnum) = 0;                    // -4

  protected:
    ~IZHeaderFields() = default;
};

class IZMimeEntities : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("E050A867-F939-4C4A-85C5-6BAC806EC91A");
    virtual Status Item(std::int32_t nIndex, IZMimeEntity** pItem) = 0;  // 0
    virtual Status get_Count(std::int32_t* pVal) = 0;                    // 1
    virtual Status get__NewEnum(Unknown** ppEnum) = 0;                   // -4

  protected:
    ~IZMimeEntities() = default;
};

// Remove and RemoveAll fail with kFailure on a locked collection (the
// encapsulated messages of a message).
class IZMessages : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("1200B2E8-03F8-480B-A791-7062D6F2BE7E");
    virtual Status Item(std::int32_t nIndex, IZEPOMessage** pItem) = 0;  // 0
    virtual Status Remove(std::int32_t nIndex) = 0;                      // 1
    virtual Status RemoveAll() = 0;                                      // 2
    virtual Status get_Count(std::int32_t* pVal) = 0;                    // 3
    virtual Status get__NewEnum(Unknown** ppEnum) = 0;                   // -4

  protected:
    ~IZMessages() = default;
};

// While SendMessage (or the dialog's send) transfers, a SendingStatus
// handler that calls back into the object may read and set properties,
// StopFireSendingStatusEvent included; a method that would touch the client
// or the message meanwhile gives 20005, and the TextualBody setter fails
// with kFailure. The object stays alive until the transfer ends, even when
// the handler releases the host's last reference.
class IZEPOSmtp : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("28E43F26-7209-4093-9923-F4AF82EF3DE0");
    virtual Status Connect(std::int16_t* pReturnVal) = 0;                          // 1
    virtual Status Disconnect(std::int16_t* pReturnVal) = 0;                       // 2
    virtual Status Login(std::int16_t* pReturnVal) = 0;                            // 3
    virtual Status SendCommand(String bstrCommand, std::int16_t* pReturnVal) = 0;  // 4
    virtual Status GetLastServerResponse(std::int32_t nMaxCount,
                                         std::int16_t* pReturnVal) = 0;  // 5
    virtual Status SendMessage(std::int16_t* pReturnVal) = 0;            // 6
    virtual Status ShowSendDialog(std::int32_t hWndParent, String bstrCaption,
                                  COMPDLGOPTIONS Options, std::int16_t* pReturnVal) = 0;  // 7
    virtual Status AddAuthor(String bstrName, String bstrAddress,
                             std::int16_t* pReturnVal) = 0;  // 8
    virtual Status AddReplyTo(String bstrName, String bstrAddress,
                              std::int16_t* pReturnVal) = 0;  // 9
    virtual Status AddRecipient(String bstrName, String bstrAddress, RECIPIENTTYPE RcptType,
                                std::int16_t* pReturnVal) = 0;  // 10
    virtual Status AddHeader(String bstrFieldName, String bstrFieldBody,
                             std::int16_t* pReturnVal) = 0;  // 11
    virtual Status AddAttachment(String bstrPath, ATTACHENCODING Encoding, String bstrDisplayName,
                                 String bstrDescription, std::int16_t* pReturnVal) = 0;        // 12
    virtual Status AddEncapsulatedMessage(String bstrFilename, std::int16_t* pReturnVal) = 0;  // 13
    virtual Status AddMimeEntity(String bstrEntityBody, BODYFORMAT Format, String bstrOtherFormat,
                                 String bstrCharSet, ENTITYENCODING Encoding,
                                 String bstrDisplayName, String bstrDescription,
                                 VariantBool bAlternative, std::int16_t* pReturnVal) = 0;  // 14
    virtual Status AddMimeEntityHeader(std::int32_t nIndex, String bstrFieldName,
                                       String bstrFieldBody, std::int16_t* pReturnVal) = 0;  // 15
    virtual Status ClearMessageContents(MSGCLEAROPTIONS Options,
                                        std::int16_t* pReturnVal) = 0;                // 16
    virtual Status SetGroupName(String bstrGroupName, std::int16_t* pReturnVal) = 0;  // 17
    virtual Status AddToGroup(String bstrName, String bstrAddress,
                              std::int16_t* pReturnVal) = 0;                              // 18
    virtual Status ResetGroup(std::int16_t* pReturnVal) = 0;                              // 19
    virtual Status AddReplyToGroup(VariantBool bDisclose, std::int16_t* pReturnVal) = 0;  // 20
    virtual Status AddRecipientsGroup(RECIPIENTTYPE Type, VariantBool bDisclose,
                                      std::int16_t* pReturnVal) = 0;  // 21
    // The encoded text is the result; a failure is visible only as a raised
    // error when EnableMethodErrors is set.
    virtual Status EncodeHeaderText(String bstrText, String bstrCharSet, HEADERENCODING Encoding,
                                    String* pEncodedText) = 0;  // 22
    virtual Status SaveMessage(String bstrFilename, VariantBool bOverwrite,
                               std::int16_t* pReturnVal) = 0;               // 23
    virtual Status get_ServerAddress(String* pVal) = 0;                     // 24
    virtual Status put_ServerAddress(String newVal) = 0;                    // 24
    virtual Status get_ServerPort(std::int32_t* pVal) = 0;                  // 25
    virtual Status put_ServerPort(std::int32_t newVal) = 0;                 // 25
    virtual Status get_Timeout(std::int32_t* pVal) = 0;                     // 26
    virtual Status put_Timeout(std::int32_t newVal) = 0;                    // 26
    virtual Status get_UserName(String* pVal) = 0;                          // 27
    virtual Status put_UserName(String newVal) = 0;                         // 27
    virtual Status get_Password(String* pVal) = 0;                          // 28
    virtual Status put_Password(String newVal) = 0;                         // 28
    virtual Status get_ServerResponse(String* pVal) = 0;                    // 29
    virtual Status get_StopFireSendingStatusEvent(VariantBool* pVal) = 0;   // 30
    virtual Status put_StopFireSendingStatusEvent(VariantBool newVal) = 0;  // 30
    virtual Status get_SenderName(String* pVal) = 0;                        // 31
    virtual Status put_SenderName(String newVal) = 0;                       // 31
    virtual Status get_SenderAddress(String* pVal) = 0;                     // 32
    virtual Status put_SenderAddress(String newVal) = 0;                    // 32
    virtual Status get_Subject(String* pVal) = 0;                           // 33
    virtual Status put_Subject(String newVal) = 0;                          // 33
    virtual Status get_TextualBody(String* pVal) = 0;                       // 34
    virtual Status put_TextualBody(String newVal) = 0;                      // 34
    virtual Status get_TextualBodyFormat(BODYFORMAT* pVal) = 0;             // 35
    virtual Status put_TextualBodyFormat(BODYFORMAT newVal) = 0;            // 35
    virtual Status get_OtherTextualBodyFormat(String* pVal) = 0;            // 36
    virtual Status put_OtherTextualBodyFormat(String newVal) = 0;           // 36
    virtual Status get_TextualBodyCharSet(String* pVal) = 0;                // 37
    virtual Status put_TextualBodyCharSet(String newVal) = 0;               // 37
    virtual Status get_TextualBodyEncoding(BODYENCODING* pVal) = 0;         // 38
    virtual Status put_TextualBodyEncoding(BODYENCODING newVal) = 0;        // 38
    virtual Status get_EnableMethodErrors(VariantBool* pVal) = 0;           // 39
    virtual Status put_EnableMethodErrors(VariantBool newVal) = 0;          // 39

  protected:
    ~IZEPOSmtp() = default;
};

// Beyond the dual interface, the class's default: the secure connection
// and the login mechanism. Security is an EmlSecurity value (0 none, 1
// STARTTLS required, 2 STARTTLS when offered, 3 implicit TLS; another is
// kInvalidArgument), VerifyCertificate is on by default, CaFile and
// CaDirectory replace the system's trust store, PinnedKey is the base64
// SHA-256 of the server's SubjectPublicKeyInfo (another form is
// kInvalidArgument). AuthMechanism is an EmlAuthMechanism value for Login
// (0 LOGIN, the default; 1 PLAIN; 2 XOAUTH2; 3 automatic); Token is the
// bearer token for XOAUTH2, wiped when replaced, and reads back as null.
// Each takes effect from the next Connect.
class IZEPOSmtpEx : public IZEPOSmtp {
  public:
    static constexpr Guid kIid = GuidLiteral("8D43DF91-FF3B-4291-B886-4173C4C2CB17");
    virtual Status get_Security(std::int32_t* pVal) = 0;           // 100
    virtual Status put_Security(std::int32_t newVal) = 0;          // 100
    virtual Status get_VerifyCertificate(VariantBool* pVal) = 0;   // 101
    virtual Status put_VerifyCertificate(VariantBool newVal) = 0;  // 101
    virtual Status get_CaFile(String* pVal) = 0;                   // 102
    virtual Status put_CaFile(String newVal) = 0;                  // 102
    virtual Status get_CaDirectory(String* pVal) = 0;              // 103
    virtual Status put_CaDirectory(String newVal) = 0;             // 103
    virtual Status get_PinnedKey(String* pVal) = 0;                // 104
    virtual Status put_PinnedKey(String newVal) = 0;               // 104
    virtual Status get_AuthMechanism(std::int32_t* pVal) = 0;      // 105
    virtual Status put_AuthMechanism(std::int32_t newVal) = 0;     // 105
    virtual Status get_Token(String* pVal) = 0;                    // 106
    virtual Status put_Token(String newVal) = 0;                   // 106

  protected:
    ~IZEPOSmtpEx() = default;
};

// While GetMessage receives, a ReceivingStatus handler that calls back into
// the object may read and set properties, StopFireReceivingStatusEvent
// included, and use RetrievedMessages; every method meanwhile gives 20005.
// The object stays alive until the retrieval ends, even when the handler
// releases the host's last reference. Releasing the object with a client
// sends RSET, then QUIT (waiting up to its Timeout for each), so deletions
// marked with MarkForDelete take effect only through Disconnect.
class IZEPOPop3 : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("EFAEA94B-8C91-4785-87DD-CAEE54F13380");
    virtual Status Connect(std::int16_t* pReturnVal) = 0;                                  // 1
    virtual Status Disconnect(std::int16_t* pReturnVal) = 0;                               // 2
    virtual Status Login(std::int16_t* pReturnVal) = 0;                                    // 3
    virtual Status SendNoop(std::int16_t* pReturnVal) = 0;                                 // 4
    virtual Status GetDropListing(std::int16_t* pReturnVal) = 0;                           // 5
    virtual Status GetMessageSize(std::int32_t nMsgNumber, std::int16_t* pReturnVal) = 0;  // 6
    virtual Status GetMessageID(std::int32_t nMsgNumber, std::int16_t* pReturnVal) = 0;    // 7
    virtual Status GetMessage(std::int32_t nMsgNumber, RETRMSGOPTIONS Options,
                              std::int16_t* pReturnVal) = 0;                              // 8
    virtual Status MarkForDelete(std::int32_t nMsgNumber, std::int16_t* pReturnVal) = 0;  // 9
    virtual Status UnMarkAll(std::int16_t* pReturnVal) = 0;                               // 10
    virtual Status get_ServerAddress(String* pVal) = 0;                                   // 11
    virtual Status put_ServerAddress(String newVal) = 0;                                  // 11
    virtual Status get_ServerPort(std::int32_t* pVal) = 0;                                // 12
    virtual Status put_ServerPort(std::int32_t newVal) = 0;                               // 12
    virtual Status get_Timeout(std::int32_t* pVal) = 0;                                   // 13
    virtual Status put_Timeout(std::int32_t newVal) = 0;                                  // 13
    virtual Status get_UserName(String* pVal) = 0;                                        // 14
    virtual Status put_UserName(String newVal) = 0;                                       // 14
    virtual Status get_Password(String* pVal) = 0;                                        // 15
    virtual Status put_Password(String newVal) = 0;                                       // 15
    virtual Status get_RetrievedMessages(IZMessages** pVal) = 0;                          // 16
    virtual Status get_EnableMethodErrors(VariantBool* pVal) = 0;                         // 17
    virtual Status put_EnableMethodErrors(VariantBool newVal) = 0;                        // 17
    virtual Status get_DropListingCount(std::int32_t* pVal) = 0;                          // 18
    virtual Status get_DropListingSize(std::int32_t* pVal) = 0;                           // 19
    virtual Status get_MessageSize(std::int32_t* pVal) = 0;                               // 20
    virtual Status get_MessageID(String* pVal) = 0;                                       // 21
    virtual Status get_StopFireReceivingStatusEvent(VariantBool* pVal) = 0;               // 22
    virtual Status put_StopFireReceivingStatusEvent(VariantBool newVal) = 0;              // 22

  protected:
    ~IZEPOPop3() = default;
};

// Beyond the dual interface, the class's default: the secure connection,
// as IZEPOSmtpEx's members of the same ids (STLS for STARTTLS).
class IZEPOPop3Ex : public IZEPOPop3 {
  public:
    static constexpr Guid kIid = GuidLiteral("E4293E48-45FF-4B5A-A7FF-9C3C8C2B22E8");
    virtual Status get_Security(std::int32_t* pVal) = 0;           // 100
    virtual Status put_Security(std::int32_t newVal) = 0;          // 100
    virtual Status get_VerifyCertificate(VariantBool* pVal) = 0;   // 101
    virtual Status put_VerifyCertificate(VariantBool newVal) = 0;  // 101
    virtual Status get_CaFile(String* pVal) = 0;                   // 102
    virtual Status put_CaFile(String newVal) = 0;                  // 102
    virtual Status get_CaDirectory(String* pVal) = 0;              // 103
    virtual Status put_CaDirectory(String newVal) = 0;             // 103
    virtual Status get_PinnedKey(String* pVal) = 0;                // 104
    virtual Status put_PinnedKey(String newVal) = 0;               // 104

  protected:
    ~IZEPOPop3Ex() = default;
};

class IZEPOMessage : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("612AB3FA-7EE0-458E-BB16-757D4DC384CF");
    virtual Status SaveMessage(String bstrFilename, VariantBool bOverwrite,
                               std::int16_t* pReturnVal) = 0;                                // 1
    virtual Status LoadMessage(String bstrFilename, std::int16_t* pReturnVal) = 0;           // 2
    virtual Status GetContentParameter(String bstrParamName, std::int16_t* pReturnVal) = 0;  // 3
    virtual Status ShowViewDialog(std::int32_t hWndParent, String bstrCaption,
                                  VIEWDLGOPTIONS Options, std::int16_t* pReturnVal) = 0;  // 4
    virtual Status get_SenderName(String* pVal) = 0;                                      // 5
    virtual Status get_SenderAddress(String* pVal) = 0;                                   // 6
    virtual Status get_Authors(IZMailboxes** pVal) = 0;                                   // 7
    virtual Status get_ReplyTo(IZMailboxes** pVal) = 0;                                   // 8
    virtual Status get_To(IZMailboxes** pVal) = 0;                                        // 9
    virtual Status get_CC(IZMailboxes** pVal) = 0;                                        // 10
    virtual Status get_BCC(IZMailboxes** pVal) = 0;                                       // 11
    virtual Status get_DATEOPTIONS(DATEOPTIONS* pVal) = 0;                                // 12
    virtual Status put_DATEOPTIONS(DATEOPTIONS newVal) = 0;                               // 12
    virtual Status get_Date(String* pVal) = 0;                                            // 13
    virtual Status get_Subject(String* pVal) = 0;                                         // 14
    virtual Status get_ContentType(String* pVal) = 0;                                     // 15
    virtual Status get_ContentSubtype(String* pVal) = 0;                                  // 16
    virtual Status get_Encoding(String* pVal) = 0;                                        // 17
    virtual Status get_HeaderFields(IZHeaderFields** pVal) = 0;                           // 18
    virtual Status get_PreferredTextualBodyFormat(BODYFORMAT* pVal) = 0;                  // 19
    virtual Status put_PreferredTextualBodyFormat(BODYFORMAT newVal) = 0;                 // 19
    virtual Status get_OtherPreferredTextualBodyFormat(String* pVal) = 0;                 // 20
    virtual Status put_OtherPreferredTextualBodyFormat(String newVal) = 0;                // 20
    virtual Status get_TextualBody(String* pVal) = 0;                                     // 21
    virtual Status get_TextualBodyFormat(String* pVal) = 0;                               // 22
    virtual Status get_TextualBodyCharSet(String* pVal) = 0;                              // 23
    virtual Status get_Attachments(IZMimeEntities** pVal) = 0;                            // 24
    virtual Status get_EncapsulatedMessages(IZMessages** pVal) = 0;                       // 25
    virtual Status get_MimeEntities(IZMimeEntities** pVal) = 0;                           // 26
    virtual Status get_EnableMethodErrors(VariantBool* pVal) = 0;                         // 27
    virtual Status put_EnableMethodErrors(VariantBool newVal) = 0;                        // 27
    virtual Status get_ContentParameterValue(String* pVal) = 0;                           // 28

  protected:
    ~IZEPOMessage() = default;
};

// Beyond the dual interface, for hosts that keep messages in memory: the
// object answers IZEPOMessageEx too, and its late-bound members include
// these. LoadFromText takes the message text as a string (read in the
// default code page) or a byte array (taken byte for byte) and fills the
// object as LoadMessage does. SavedText and SavedBytes give the text that
// SaveMessage would write; OriginalBytes gives the bytes the message was
// read from (a loaded or retrieved message's text, an encapsulated
// message's part of its parent) exactly as they were, as a byte array.
// Without a message the three properties fail with kFailure.
class IZEPOMessageEx : public IZEPOMessage {
  public:
    static constexpr Guid kIid = GuidLiteral("8A1A8F7A-01B1-4A75-84BF-715888CAB68B");
    virtual Status LoadFromText(Variant* vText, std::int16_t* pReturnVal) = 0;  // 100
    virtual Status get_SavedText(String* pVal) = 0;                             // 101
    virtual Status get_SavedBytes(Variant* pVal) = 0;                           // 102
    virtual Status get_OriginalBytes(Variant* pVal) = 0;                        // 103

  protected:
    ~IZEPOMessageEx() = default;
};

class IZMimeEntity : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("11B59113-499A-4396-84EB-B1B5EC8ACFEF");
    virtual Status GetContentParameter(String bstrParamName, std::int16_t* pReturnVal) = 0;  // 1
    virtual Status GetDispositionParameter(String bstrParamName,
                                           std::int16_t* pReturnVal) = 0;  // 2
    // pVar holds a VariantContainer (a dispatch variant); it receives the
    // decoded body as type code 13 and one element per byte.
    virtual Status GetDecodedBody(Variant* pVar, std::int16_t* pReturnVal) = 0;  // 3
    virtual Status SaveToFile(String bstrFilename, VariantBool bOverwrite,
                              std::int16_t* pReturnVal) = 0;  // 4
    virtual Status ShowViewDialog(std::int32_t hWndParent, String bstrCaption,
                                  VIEWDLGOPTIONS Options, std::int16_t* pReturnVal) = 0;  // 5
    virtual Status get_MimeEntities(IZMimeEntities** pVal) = 0;                           // 6
    virtual Status get_HeaderFields(IZHeaderFields** pVal) = 0;                           // 7
    virtual Status get_ContentType(String* pVal) = 0;                                     // 8
    virtual Status get_ContentSubtype(String* pVal) = 0;                                  // 9
    virtual Status get_Description(String* pVal) = 0;                                     // 10
    virtual Status get_Encoding(String* pVal) = 0;                                        // 11
    virtual Status get_DispositionType(String* pVal) = 0;                                 // 12
    virtual Status get_ContentID(String* pVal) = 0;                                       // 13
    virtual Status get_CharSet(String* pVal) = 0;                                         // 14
    virtual Status get_Filename(String* pVal) = 0;                                        // 15
    virtual Status get_RawBody(String* pVal) = 0;                                         // 16
    virtual Status get_EnableMethodErrors(VariantBool* pVal) = 0;                         // 17
    virtual Status put_EnableMethodErrors(VariantBool newVal) = 0;                        // 17
    virtual Status get_ContentParameterValue(String* pVal) = 0;                           // 18
    virtual Status get_DispositionParameterValue(String* pVal) = 0;                       // 19

  protected:
    ~IZMimeEntity() = default;
};

// ---- Events -----------------------------------------------------------------

// The event interfaces _IZEPOSmtpEvents and _IZEPOPop3Events are pure
// dispatch interfaces: a sink's Invoke receives the dispatch id and the
// arguments in declaration order (32-bit integers, ProtocolTrace's line a
// string). These classes
// name their identifiers and members for sinks written in C++.
class IZEPOSmtpEvents : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("DA48C265-D570-4C10-BD4D-BD9CC6707E1C");
    virtual Status SendingStatus(std::int32_t nBytesSent, std::int32_t nTotalSize) = 0;  // 1

  protected:
    ~IZEPOSmtpEvents() = default;
};

class IZEPOPop3Events : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("841E4C7B-67B3-4B6A-8623-57ED8E92897C");
    virtual Status ReceivingStatus(std::int32_t nBytesReceived) = 0;  // 1

  protected:
    ~IZEPOPop3Events() = default;
};

// The classes' default event interfaces: the events above and the protocol
// trace, each command and reply line of the session: nDirection 0 sent,
// 1 received; bstrLine without its CR LF, what carries a secret (AUTH
// exchanges, the PASS argument) reading "<redacted>", message data cut
// after its first lines. A sink connected to the interface of the event
// alone (_IZEPOSmtpEvents, _IZEPOPop3Events) never receives the trace, and
// the trace is made only while a sink of these is connected. A
// ProtocolTrace handler may call back into the object as a SendingStatus
// handler may (a method that would use the client gives 20005), also during
// Connect, Login and the other methods that talk to the server; the object
// stays alive until the method ends. The release sequence is not traced.
class IZEPOSmtpEventsEx : public IZEPOSmtpEvents {
  public:
    static constexpr Guid kIid = GuidLiteral("B566A757-9B37-4161-89FB-EB25689AF974");
    virtual Status ProtocolTrace(std::int32_t nDirection, String bstrLine) = 0;  // 100

  protected:
    ~IZEPOSmtpEventsEx() = default;
};

class IZEPOPop3EventsEx : public IZEPOPop3Events {
  public:
    static constexpr Guid kIid = GuidLiteral("59776D88-2A8D-4F31-9E87-4D544E287200");
    virtual Status ProtocolTrace(std::int32_t nDirection, String bstrLine) = 0;  // 100

  protected:
    ~IZEPOPop3EventsEx() = default;
};

inline constexpr runtime::DispatchId kDispidSendingStatus = 1;
inline constexpr runtime::DispatchId kDispidReceivingStatus = 1;
inline constexpr runtime::DispatchId kDispidProtocolTrace = 100;

// ---- Classes ----------------------------------------------------------------

// Creatable through the runtime (CreateObject with the ProgID).
inline constexpr Guid kZEPOSmtpClassId = GuidLiteral("F2A6CFD2-524D-4676-805D-A54512D5152C");
inline constexpr Guid kZEPOPop3ClassId = GuidLiteral("99066F64-B629-40EB-BEC9-8099FE60A0A7");
inline constexpr Guid kZEPOMessageClassId = GuidLiteral("7CA9FCCC-E447-4000-9473-2E898254056A");
inline constexpr const char* kZEPOSmtpProgId = "ZEPOeMail.ZEPOSmtp.20";
inline constexpr const char* kZEPOPop3ProgId = "ZEPOeMail.ZEPOPop3.20";
inline constexpr const char* kZEPOMessageProgId = "ZEPOeMail.ZEPOMessage.20";
inline constexpr const char* kZEPOSmtpIndependentProgId = "ZEPOeMail.ZEPOSmtp";
inline constexpr const char* kZEPOPop3IndependentProgId = "ZEPOeMail.ZEPOPop3";
inline constexpr const char* kZEPOMessageIndependentProgId = "ZEPOeMail.ZEPOMessage";

// Made only by the component and handed out through the objects above.
inline constexpr Guid kZMimeEntityClassId = GuidLiteral("02375D6C-5A52-41D7-BD85-6BE443BEDAD9");
inline constexpr Guid kZMailboxClassId = GuidLiteral("33A380A9-6488-4968-967B-AC3BAAE102AE");
inline constexpr Guid kZHeaderFieldClassId = GuidLiteral("DC885F0E-E494-4305-9A93-C1A9FBF0BE28");
inline constexpr Guid kZMailboxesClassId = GuidLiteral("876D4A18-188B-405F-9975-881126C544EB");
inline constexpr Guid kZHeaderFieldsClassId = GuidLiteral("8FDF7472-FD2E-4B1C-A192-D18D643D1735");
inline constexpr Guid kZMimeEntitiesClassId = GuidLiteral("0AA04BD2-62DD-4F21-BEE0-752407BEAF87");
inline constexpr Guid kZMessagesClassId = GuidLiteral("51999093-69B3-40E9-8CFF-9CB098E88181");

// ---- VariantContainer (library ZPVariantLib 1.0) ----------------------------

inline constexpr Guid kVariantLibraryId = GuidLiteral("80672DDD-E1C8-4CDF-BDF1-715CDCE64084");
inline constexpr Guid kVariantContainerClassId =
    GuidLiteral("40DEF4F4-3BA2-43AA-983A-B738A395B49C");
inline constexpr const char* kVariantContainerProgId = "ZEPOeMail.VariantContainer.20";
inline constexpr const char* kVariantContainerIndependentProgId = "ZEPOeMail.VariantContainer";

// The type code of a container of unsigned bytes ("array of unsigned bytes").
inline constexpr std::int32_t kTypeCodeByteArray = 13;

// A creatable container of elements of one type. The filler sets TypeCode
// (13: array of unsigned bytes, each element an integer 0-255), then Count
// (elements start as 0), then each element. Value gives the whole content
// of a byte container as one byte-array variant (kVarArray | kVarUInt8).
// Setting TypeCode empties the container; a type code other than 13 is
// kInvalidArgument, an index outside 0 .. Count - 1 too.
class IVariantContainer : public runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("072E2CD6-1E12-40D2-8AA9-2BF805F0EF19");
    virtual Status get_Value(Variant* pVal) = 0;                          // 0
    virtual Status get_TypeCode(std::int32_t* pVal) = 0;                  // 1
    virtual Status put_TypeCode(std::int32_t newVal) = 0;                 // 1
    virtual Status get_Count(std::int32_t* pVal) = 0;                     // 2
    virtual Status put_Count(std::int32_t newVal) = 0;                    // 2
    virtual Status SetElement(std::int32_t nIndex, Variant* vValue) = 0;  // 3
    virtual Status GetElement(std::int32_t nIndex, Variant* pValue) = 0;  // 4

  protected:
    ~IVariantContainer() = default;
};

// The container's bulk operation: SetElements takes a byte-array variant
// and makes the container a byte container (type code 13) holding exactly
// those bytes, as setting the type code, the count and every element would.
// ZMimeEntity.GetDecodedBody uses it when the container answers this
// interface.
class IVariantContainerEx : public IVariantContainer {
  public:
    static constexpr Guid kIid = GuidLiteral("3EE3C3A7-43D7-4410-ABF7-DD8B286682BB");
    virtual Status SetElements(Variant* vElements) = 0;  // 100

  protected:
    ~IVariantContainerEx() = default;
};

}  // namespace eml::automation
