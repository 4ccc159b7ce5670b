// The type library ZPEmlLib 2.0 as the runtime reads it: the enumerations,
// the dual interfaces of the automation classes, their event interfaces and
// the ten classes. include/zepo_email_automation.h declares the same members
// in the same order for hosts bound at compile time (a test compares them).
#include "automation/email_library.h"

#include "runtime/type_library.h"

namespace eml::automation {

namespace {

// Two type libraries are kept as text, parsed once each on first request and handed out as counted
// references. TypeInfoIn gets a library through the function passed to it and looks a guid up
// there; Parse pairs library and status, and Share turns the stored pair into a reference or the
// stored failure. In this text each Ex interface repeats the base members under the same ids and
// numbers its own from 100, so a change to a base member belongs in both blocks. The raw literal
// ends at the first closing parenthesis directly followed by a double quote, so the text must not
// contain that pair.
constexpr char kEmailLibrary[] = R"(# ZPEmlLib: the e-mail component's automation objects.
library ZPEmlLib {A29F4EF9-EED2-4EFB-A36B-774185890F81} 2.0

enum RECIPIENTTYPE
  RCPT_TO = 1
  RCPT_CC = 2
  RCPT_BCC = 3
end
enum BODYENCODING
  BODY_ENC_AUTO = 0
  BODY_ENC_7BIT = 1
  BODY_ENC_BASE64 = 2
  BODY_ENC_QUOTEDPRINTABLE = 3
end
enum ATTACHENCODING
  ATTACH_ENC_BASE64 = 2
  ATTACH_ENC_QUOTEDPRINTABLE = 3
end
enum ENTITYENCODING
  ENTITY_ENC_AUTO = 0
  ENTITY_ENC_7BIT = 1
  ENTITY_ENC_BASE64 = 2
  ENTITY_ENC_QUOTEDPRINTABLE = 3
  ENTITY_ENC_OTHER = 4
end
enum HEADERENCODING
  HEADER_ENC_BASE64 = 2
  HEADER_ENC_QUOTEDPRINTABLE = 3
end
enum BODYFORMAT
  FORMAT_PLAIN = 1
  FORMAT_HTML = 2
  FORMAT_ENRICHED = 3
  FORMAT_OTHER = 4
end
enum COMPDLGOPTIONS
  CDLG_DEFAULT = 0
  CDLG_ENABLE_UPDATE = 1
end
enum MSGCLEAROPTIONS
  MSG_CLEAR_AUTHORS = 1
  MSG_CLEAR_REPLYTO = 2
  MSG_CLEAR_RECIPIENTS = 4
  MSG_CLEAR_HEADERS = 8
  MSG_CLEAR_ATTACHMENTS = 16
  MSG_CLEAR_MESSAGES = 32
  MSG_CLEAR_ENTITIES = 64
  MSG_CLEAR_ALL = 127
end
enum RETRMSGOPTIONS
  RETRMSG_DEFAULT = 0
  RETRMSG_HEADER_ONLY = 1
end
enum VIEWDLGOPTIONS
  VDLG_DEFAULT = 0
  VDLG_ENABLE_REPLY = 1
  VDLG_ENABLE_REPLYALL = 2
  VDLG_ENABLE_FORWARD = 4
  VDLG_ENABLE_SAVEAS = 8
end
enum DATEOPTIONS
  DATE_DEFAULT = 0
  DATE_NO_TIME = 1
  DATE_USE_LONGDAYNAME = 2
  DATE_USE_LONGMONTHNAME = 4
  DATE_INCLUDE_SECONDS = 8
  DATE_INCLUDE_TIMEZONE = 16
end
# The result codes; status -100 (code 20100) has no member.
enum ERRORCODES
  EML_SUCCESS = 1
  EML_COMPDLG_MESSAGE_SENT = 2
  EML_COMPDLG_MESSAGE_UPDATED = 3
  EML_COMPDLG_CANCELED = 4
  EML_VIEWDLG_REPLY = 5
  EML_VIEWDLG_REPLYALL = 6
  EML_VIEWDLG_FORWARD = 7
  EML_VIEWDLG_CLOSED = 8
  EML_ERROR_ALLOC_MEMORY_FAILED = 20001
  EML_ERROR_SOCKET_ERROR = 20002
  EML_ERROR_RESOLVE_HOST_FAILED = 20003
  EML_ERROR_TIMEOUT = 20004
  EML_ERROR_FAILED = 20005
  EML_ERROR_CONNECTION_CLOSED = 20006
  EML_ERROR_UNEXPECTED_SERVER_RESPONSE = 20007
  EML_ERROR_AUTHENTICATION_FAILED = 20008
  EML_ERROR_NO_AUTHORS_SPECIFIED = 20009
  EML_ERROR_MUST_SPECIFY_SENDER = 20010
  EML_ERROR_NO_RECIPIENTS_SPECIFIED = 20011
  EML_ERROR_INVALID_DISPLAY_NAME = 20012
  EML_ERROR_INVALID_EMAIL_ADDRESS = 20013
  EML_ERROR_INVALID_PARAMETER = 20014
  EML_ERROR_INVALID_HEADER_FIELD_BODY = 20015
  EML_ERROR_INVALID_HEADER_FIELD_NAME = 20016
  EML_ERROR_MUST_ENCODE_BODY = 20017
  EML_ERROR_INVALID_FORMAT = 20018
  EML_ERROR_INVALID_CHARSET = 20019
  EML_ERROR_ADDING_ATTACHMENT_FAILED = 20020
  EML_ERROR_OPERATION_CANCELLED = 20021
  EML_ERROR_SOCK_INIT_FAILED = 20101
  EML_ERROR_INVALID_WND_HANDLE = 20102
  EML_ERROR_CREATE_DLG_FAILED = 20103
  EML_ERROR_TLS_FAILED = 20104
  EML_ERROR_CERTIFICATE_REFUSED = 20105
end

interface IZEPOSmtp {28E43F26-7209-4093-9923-F4AF82EF3DE0} dual
  method 1 Connect(out retval int16 pReturnVal)
  method 2 Disconnect(out retval int16 pReturnVal)
  method 3 Login(out retval int16 pReturnVal)
  method 4 SendCommand(string bstrCommand, out retval int16 pReturnVal)
  method 5 GetLastServerResponse(int32 nMaxCount, out retval int16 pReturnVal)
  method 6 SendMessage(out retval int16 pReturnVal)
  method 7 ShowSendDialog(int32 hWndParent, string bstrCaption, COMPDLGOPTIONS Options, out retval int16 pReturnVal)
  method 8 AddAuthor(string bstrName, string bstrAddress, out retval int16 pReturnVal)
  method 9 AddReplyTo(string bstrName, string bstrAddress, out retval int16 pReturnVal)
  method 10 AddRecipient(string bstrName, string bstrAddress, RECIPIENTTYPE RcptType, out retval int16 pReturnVal)
  method 11 AddHeader(string bstrFieldName, string bstrFieldBody, out retval int16 pReturnVal)
  method 12 AddAttachment(string bstrPath, ATTACHENCODING Encoding, string bstrDisplayName, string bstrDescription, out retval int16 pReturnVal)
  method 13 AddEncapsulatedMessage(string bstrFilename, out retval int16 pReturnVal)
  method 14 AddMimeEntity(string bstrEntityBody, BODYFORMAT Format, string bstrOtherFormat, string bstrCharSet, ENTITYENCODING Encoding, string bstrDisplayName, string bstrDescription, bool bAlternative, out retval int16 pReturnVal)
  method 15 AddMimeEntityHeader(int32 nIndex, string bstrFieldName, string bstrFieldBody, out retval int16 pReturnVal)
  method 16 ClearMessageContents(MSGCLEAROPTIONS Options, out retval int16 pReturnVal)
  method 17 SetGroupName(string bstrGroupName, out retval int16 pReturnVal)
  method 18 AddToGroup(string bstrName, string bstrAddress, out retval int16 pReturnVal)
  method 19 ResetGroup(out retval int16 pReturnVal)
  method 20 AddReplyToGroup(bool bDisclose, out retval int16 pReturnVal)
  method 21 AddRecipientsGroup(RECIPIENTTYPE Type, bool bDisclose, out retval int16 pReturnVal)
  method 22 EncodeHeaderText(string bstrText, string bstrCharSet, HEADERENCODING Encoding, out retval string pEncodedText)
  method 23 SaveMessage(string bstrFilename, bool bOverwrite, out retval int16 pReturnVal)
  propget 24 ServerAddress(out retval string pVal)
  propput 24 ServerAddress(string newVal)
  propget 25 ServerPort(out retval int32 pVal)
  propput 25 ServerPort(int32 newVal)
  propget 26 Timeout(out retval int32 pVal)
  propput 26 Timeout(int32 newVal)
  propget 27 UserName(out retval string pVal)
  propput 27 UserName(string newVal)
  propget 28 Password(out retval string pVal)
  propput 28 Password(string newVal)
  propget 29 ServerResponse(out retval string pVal)
  propget 30 StopFireSendingStatusEvent(out retval bool pVal)
  propput 30 StopFireSendingStatusEvent(bool newVal)
  propget 31 SenderName(out retval string pVal)
  propput 31 SenderName(string newVal)
  propget 32 SenderAddress(out retval string pVal)
  propput 32 SenderAddress(string newVal)
  propget 33 Subject(out retval string pVal)
  propput 33 Subject(string newVal)
  propget 34 TextualBody(out retval string pVal)
  propput 34 TextualBody(string newVal)
  propget 35 TextualBodyFormat(out retval BODYFORMAT pVal)
  propput 35 TextualBodyFormat(BODYFORMAT newVal)
  propget 36 OtherTextualBodyFormat(out retval string pVal)
  propput 36 OtherTextualBodyFormat(string newVal)
  propget 37 TextualBodyCharSet(out retval string pVal)
  propput 37 TextualBodyCharSet(string newVal)
  propget 38 TextualBodyEncoding(out retval BODYENCODING pVal)
  propput 38 TextualBodyEncoding(BODYENCODING newVal)
  propget 39 EnableMethodErrors(out retval bool pVal)
  propput 39 EnableMethodErrors(bool newVal)
end

# IZEPOSmtp and the secure connection and login mechanism.
interface IZEPOSmtpEx {8D43DF91-FF3B-4291-B886-4173C4C2CB17} dual
  method 1 Connect(out retval int16 pReturnVal)
  method 2 Disconnect(out retval int16 pReturnVal)
  method 3 Login(out retval int16 pReturnVal)
  method 4 SendCommand(string bstrCommand, out retval int16 pReturnVal)
  method 5 GetLastServerResponse(int32 nMaxCount, out retval int16 pReturnVal)
  method 6 SendMessage(out retval int16 pReturnVal)
  method 7 ShowSendDialog(int32 hWndParent, string bstrCaption, COMPDLGOPTIONS Options, out retval int16 pReturnVal)
  method 8 AddAuthor(string bstrName, string bstrAddress, out retval int16 pReturnVal)
  method 9 AddReplyTo(string bstrName, string bstrAddress, out retval int16 pReturnVal)
  method 10 AddRecipient(string bstrName, string bstrAddress, RECIPIENTTYPE RcptType, out retval int16 pReturnVal)
  method 11 AddHeader(string bstrFieldName, string bstrFieldBody, out retval int16 pReturnVal)
  method 12 AddAttachment(string bstrPath, ATTACHENCODING Encoding, string bstrDisplayName, string bstrDescription, out retval int16 pReturnVal)
  method 13 AddEncapsulatedMessage(string bstrFilename, out retval int16 pReturnVal)
  method 14 AddMimeEntity(string bstrEntityBody, BODYFORMAT Format, string bstrOtherFormat, string bstrCharSet, ENTITYENCODING Encoding, string bstrDisplayName, string bstrDescription, bool bAlternative, out retval int16 pReturnVal)
  method 15 AddMimeEntityHeader(int32 nIndex, string bstrFieldName, string bstrFieldBody, out retval int16 pReturnVal)
  method 16 ClearMessageContents(MSGCLEAROPTIONS Options, out retval int16 pReturnVal)
  method 17 SetGroupName(string bstrGroupName, out retval int16 pReturnVal)
  method 18 AddToGroup(string bstrName, string bstrAddress, out retval int16 pReturnVal)
  method 19 ResetGroup(out retval int16 pReturnVal)
  method 20 AddReplyToGroup(bool bDisclose, out retval int16 pReturnVal)
  method 21 AddRecipientsGroup(RECIPIENTTYPE Type, bool bDisclose, out retval int16 pReturnVal)
  method 22 EncodeHeaderText(string bstrText, string bstrCharSet, HEADERENCODING Encoding, out retval string pEncodedText)
  method 23 SaveMessage(string bstrFilename, bool bOverwrite, out retval int16 pReturnVal)
  propget 24 ServerAddress(out retval string pVal)
  propput 24 ServerAddress(string newVal)
  propget 25 ServerPort(out retval int32 pVal)
  propput 25 ServerPort(int32 newVal)
  propget 26 Timeout(out retval int32 pVal)
  propput 26 Timeout(int32 newVal)
  propget 27 UserName(out retval string pVal)
  propput 27 UserName(string newVal)
  propget 28 Password(out retval string pVal)
  propput 28 Password(string newVal)
  propget 29 ServerResponse(out retval string pVal)
  propget 30 StopFireSendingStatusEvent(out retval bool pVal)
  propput 30 StopFireSendingStatusEvent(bool newVal)
  propget 31 SenderName(out retval string pVal)
  propput 31 SenderName(string newVal)
  propget 32 SenderAddress(out retval string pVal)
  propput 32 SenderAddress(string newVal)
  propget 33 Subject(out retval string pVal)
  propput 33 Subject(string newVal)
  propget 34 TextualBody(out retval string pVal)
  propput 34 TextualBody(string newVal)
  propget 35 TextualBodyFormat(out retval BODYFORMAT pVal)
  propput 35 TextualBodyFormat(BODYFORMAT newVal)
  propget 36 OtherTextualBodyFormat(out retval string pVal)
  propput 36 OtherTextualBodyFormat(string newVal)
  propget 37 TextualBodyCharSet(out retval string pVal)
  propput 37 TextualBodyCharSet(string newVal)
  propget 38 TextualBodyEncoding(out retval BODYENCODING pVal)
  propput 38 TextualBodyEncoding(BODYENCODING newVal)
  propget 39 EnableMethodErrors(out retval bool pVal)
  propput 39 EnableMethodErrors(bool newVal)
  propget 100 Security(out retval int32 pVal)
  propput 100 Security(int32 newVal)
  propget 101 VerifyCertificate(out retval bool pVal)
  propput 101 VerifyCertificate(bool newVal)
  propget 102 CaFile(out retval string pVal)
  propput 102 CaFile(string newVal)
  propget 103 CaDirectory(out retval string pVal)
  propput 103 CaDirectory(string newVal)
  propget 104 PinnedKey(out retval string pVal)
  propput 104 PinnedKey(string newVal)
  propget 105 AuthMechanism(out retval int32 pVal)
  propput 105 AuthMechanism(int32 newVal)
  propget 106 Token(out retval string pVal)
  propput 106 Token(string newVal)
end

interface IZEPOPop3 {EFAEA94B-8C91-4785-87DD-CAEE54F13380} dual
  method 1 Connect(out retval int16 pReturnVal)
  method 2 Disconnect(out retval int16 pReturnVal)
  method 3 Login(out retval int16 pReturnVal)
  method 4 SendNoop(out retval int16 pReturnVal)
  method 5 GetDropListing(out retval int16 pReturnVal)
  method 6 GetMessageSize(int32 nMsgNumber, out retval int16 pReturnVal)
  method 7 GetMessageID(int32 nMsgNumber, out retval int16 pReturnVal)
  method 8 GetMessage(int32 nMsgNumber, RETRMSGOPTIONS Options, out retval int16 pReturnVal)
  method 9 MarkForDelete(int32 nMsgNumber, out retval int16 pReturnVal)
  method 10 UnMarkAll(out retval int16 pReturnVal)
  propget 11 ServerAddress(out retval string pVal)
  propput 11 ServerAddress(string newVal)
  propget 12 ServerPort(out retval int32 pVal)
  propput 12 ServerPort(int32 newVal)
  propget 13 Timeout(out retval int32 pVal)
  propput 13 Timeout(int32 newVal)
  propget 14 UserName(out retval string pVal)
  propput 14 UserName(string newVal)
  propget 15 Password(out retval string pVal)
  propput 15 Password(string newVal)
  propget 16 RetrievedMessages(out retval IZMessages pVal)
  propget 17 EnableMethodErrors(out retval bool pVal)
  propput 17 EnableMethodErrors(bool newVal)
  propget 18 DropListingCount(out retval int32 pVal)
  propget 19 DropListingSize(out retval int32 pVal)
  propget 20 MessageSize(out retval int32 pVal)
  propget 21 MessageID(out retval string pVal)
  propget 22 StopFireReceivingStatusEvent(out retval bool pVal)
  propput 22 StopFireReceivingStatusEvent(bool newVal)
end

# IZEPOPop3 and the secure connection.
interface IZEPOPop3Ex {E4293E48-45FF-4B5A-A7FF-9C3C8C2B22E8} dual
  method 1 Connect(out retval int16 pReturnVal)
  method 2 Disconnect(out retval int16 pReturnVal)
  method 3 Login(out retval int16 pReturnVal)
  method 4 SendNoop(out retval int16 pReturnVal)
  method 5 GetDropListing(out retval int16 pReturnVal)
  method 6 GetMessageSize(int32 nMsgNumber, out retval int16 pReturnVal)
  method 7 GetMessageID(int32 nMsgNumber, out retval int16 pReturnVal)
  method 8 GetMessage(int32 nMsgNumber, RETRMSGOPTIONS Options, out retval int16 pReturnVal)
  method 9 MarkForDelete(int32 nMsgNumber, out retval int16 pReturnVal)
  method 10 UnMarkAll(out retval int16 pReturnVal)
  propget 11 ServerAddress(out retval string pVal)
  propput 11 ServerAddress(string newVal)
  propget 12 ServerPort(out retval int32 pVal)
  propput 12 ServerPort(int32 newVal)
  propget 13 Timeout(out retval int32 pVal)
  propput 13 Timeout(int32 newVal)
  propget 14 UserName(out retval string pVal)
  propput 14 UserName(string newVal)
  propget 15 Password(out retval string pVal)
  propput 15 Password(string newVal)
  propget 16 RetrievedMessages(out retval IZMessages pVal)
  propget 17 EnableMethodErrors(out retval bool pVal)
  propput 17 EnableMethodErrors(bool newVal)
  propget 18 DropListingCount(out retval int32 pVal)
  propget 19 DropListingSize(out retval int32 pVal)
  propget 20 MessageSize(out retval int32 pVal)
  propget 21 MessageID(out retval string pVal)
  propget 22 StopFireReceivingStatusEvent(out retval bool pVal)
  propput 22 StopFireReceivingStatusEvent(bool newVal)
  propget 100 Security(out retval int32 pVal)
  propput 100 Security(int32 newVal)
  propget 101 VerifyCertificate(out retval bool pVal)
  propput 101 VerifyCertificate(bool newVal)
  propget 102 CaFile(out retval string pVal)
  propput 102 CaFile(string newVal)
  propget 103 CaDirectory(out retval string pVal)
  propput 103 CaDirectory(string newVal)
  propget 104 PinnedKey(out retval string pVal)
  propput 104 PinnedKey(string newVal)
end

interface IZEPOMessage {612AB3FA-7EE0-458E-BB16-757D4DC384CF} dual
  method 1 SaveMessage(string bstrFilename, bool bOverwrite, out retval int16 pReturnVal)
  method 2 LoadMessage(string bstrFilename, out retval int16 pReturnVal)
  method 3 GetContentParameter(string bstrParamName, out retval int16 pReturnVal)
  method 4 ShowViewDialog(int32 hWndParent, string bstrCaption, VIEWDLGOPTIONS Options, out retval int16 pReturnVal)
  propget 5 SenderName(out retval string pVal)
  propget 6 SenderAddress(out retval string pVal)
  propget 7 Authors(out retval IZMailboxes pVal)
  propget 8 ReplyTo(out retval IZMailboxes pVal)
  propget 9 To(out retval IZMailboxes pVal)
  propget 10 CC(out retval IZMailboxes pVal)
  propget 11 BCC(out retval IZMailboxes pVal)
  propget 12 DATEOPTIONS(out retval DATEOPTIONS pVal)
  propput 12 DATEOPTIONS(DATEOPTIONS newVal)
  propget 13 Date(out retval string pVal)
  propget 14 Subject(out retval string pVal)
  propget 15 ContentType(out retval string pVal)
  propget 16 ContentSubtype(out retval string pVal)
  propget 17 Encoding(out retval string pVal)
  propget 18 HeaderFields(out retval IZHeaderFields pVal)
  propget 19 PreferredTextualBodyFormat(out retval BODYFORMAT pVal)
  propput 19 PreferredTextualBodyFormat(BODYFORMAT newVal)
  propget 20 OtherPreferredTextualBodyFormat(out retval string pVal)
  propput 20 OtherPreferredTextualBodyFormat(string newVal)
  propget 21 TextualBody(out retval string pVal)
  propget 22 TextualBodyFormat(out retval string pVal)
  propget 23 TextualBodyCharSet(out retval string pVal)
  propget 24 Attachments(out retval IZMimeEntities pVal)
  propget 25 EncapsulatedMessages(out retval IZMessages pVal)
  propget 26 MimeEntities(out retval IZMimeEntities pVal)
  propget 27 EnableMethodErrors(out retval bool pVal)
  propput 27 EnableMethodErrors(bool newVal)
  propget 28 ContentParameterValue(out retval string pVal)
end

# IZEPOMessage and the members for messages kept in memory.
interface IZEPOMessageEx {8A1A8F7A-01B1-4A75-84BF-715888CAB68B} dual
  method 1 SaveMessage(string bstrFilename, bool bOverwrite, out retval int16 pReturnVal)
  method 2 LoadMessage(string bstrFilename, out retval int16 pReturnVal)
  method 3 GetContentParameter(string bstrParamName, out retval int16 pReturnVal)
  method 4 ShowViewDialog(int32 hWndParent, string bstrCaption, VIEWDLGOPTIONS Options, out retval int16 pReturnVal)
  propget 5 SenderName(out retval string pVal)
  propget 6 SenderAddress(out retval string pVal)
  propget 7 Authors(out retval IZMailboxes pVal)
  propget 8 ReplyTo(out retval IZMailboxes pVal)
  propget 9 To(out retval IZMailboxes pVal)
  propget 10 CC(out retval IZMailboxes pVal)
  propget 11 BCC(out retval IZMailboxes pVal)
  propget 12 DATEOPTIONS(out retval DATEOPTIONS pVal)
  propput 12 DATEOPTIONS(DATEOPTIONS newVal)
  propget 13 Date(out retval string pVal)
  propget 14 Subject(out retval string pVal)
  propget 15 ContentType(out retval string pVal)
  propget 16 ContentSubtype(out retval string pVal)
  propget 17 Encoding(out retval string pVal)
  propget 18 HeaderFields(out retval IZHeaderFields pVal)
  propget 19 PreferredTextualBodyFormat(out retval BODYFORMAT pVal)
  propput 19 PreferredTextualBodyFormat(BODYFORMAT newVal)
  propget 20 OtherPreferredTextualBodyFormat(out retval string pVal)
  propput 20 OtherPreferredTextualBodyFormat(string newVal)
  propget 21 TextualBody(out retval string pVal)
  propget 22 TextualBodyFormat(out retval string pVal)
  propget 23 TextualBodyCharSet(out retval string pVal)
  propget 24 Attachments(out retval IZMimeEntities pVal)
  propget 25 EncapsulatedMessages(out retval IZMessages pVal)
  propget 26 MimeEntities(out retval IZMimeEntities pVal)
  propget 27 EnableMethodErrors(out retval bool pVal)
  propput 27 EnableMethodErrors(bool newVal)
  propget 28 ContentParameterValue(out retval string pVal)
  method 100 LoadFromText(variant vText, out retval int16 pReturnVal)
  propget 101 SavedText(out retval string pVal)
  propget 102 SavedBytes(out retval variant pVal)
  propget 103 OriginalBytes(out retval variant pVal)
end

# pVar holds a VariantContainer of ZPVariantLib (an object of another library).
interface IZMimeEntity {11B59113-499A-4396-84EB-B1B5EC8ACFEF} dual
  method 1 GetContentParameter(string bstrParamName, out retval int16 pReturnVal)
  method 2 GetDispositionParameter(string bstrParamName, out retval int16 pReturnVal)
  method 3 GetDecodedBody(in out variant pVar, out retval int16 pReturnVal)
  method 4 SaveToFile(string bstrFilename, bool bOverwrite, out retval int16 pReturnVal)
  method 5 ShowViewDialog(int32 hWndParent, string bstrCaption, VIEWDLGOPTIONS Options, out retval int16 pReturnVal)
  propget 6 MimeEntities(out retval IZMimeEntities pVal)
  propget 7 HeaderFields(out retval IZHeaderFields pVal)
  propget 8 ContentType(out retval string pVal)
  propget 9 ContentSubtype(out retval string pVal)
  propget 10 Description(out retval string pVal)
  propget 11 Encoding(out retval string pVal)
  propget 12 DispositionType(out retval string pVal)
  propget 13 ContentID(out retval string pVal)
  propget 14 CharSet(out retval string pVal)
  propget 15 Filename(out retval string pVal)
  propget 16 RawBody(out retval string pVal)
  propget 17 EnableMethodErrors(out retval bool pVal)
  propput 17 EnableMethodErrors(bool newVal)
  propget 18 ContentParameterValue(out retval string pVal)
  propget 19 DispositionParameterValue(out retval string pVal)
end

interface IZMailbox {73408158-EDEE-4BF4-8912-B7B3ABC1D4E1} dual
  propget 1 DisplayName(out retval string pVal)
  propget 2 EmailAddress(out retval string pVal)
end

interface IZHeaderField {37FA6C42-68C6-4C0A-9A86-511486B7B251} dual
  propget 1 FieldName(out retval string pVal)
  propget 2 FieldBody(out retval string pVal)
end

interface IZMailboxes {170052BD-8D5A-4F13-929C-7CC800360ACC} dual
  method 0 Item(int32 nIndex, out retval IZMailbox pItem)
  propget 1 Count(out retval int32 pVal)
  hidden propget -4 _NewEnum(out retval unknown ppEnum)
end

interface IZHeaderFields {18952B3D-F022-4ACE-BCF7-891EC8396AFA} dual
  method 0 Item(int32 nIndex, out retval IZHeaderField pItem)
  propget 1 Count(out retval int32 pVal)
  hidden propget -4 _NewEnum(out retval unknown ppEnum)
end

interface IZMimeEntities {E050A867-F939-4C4A-85C5-6BAC806EC91A} dual
  method 0 Item(int32 nIndex, out retval IZMimeEntity pItem)
  propget 1 Count(out retval int32 pVal)
  hidden propget -4 _NewEnum(out retval unknown ppEnum)
end

interface IZMessages {1200B2E8-03F8-480B-A791-7062D6F2BE7E} dual
  method 0 Item(int32 nIndex, out retval IZEPOMessage pItem)
  method 1 Remove(int32 nIndex)
  method 2 RemoveAll()
  propget 3 Count(out retval int32 pVal)
  hidden propget -4 _NewEnum(out retval unknown ppEnum)
end

dispinterface _IZEPOSmtpEvents {DA48C265-D570-4C10-BD4D-BD9CC6707E1C}
  method 1 SendingStatus(int32 nBytesSent, int32 nTotalSize)
end

dispinterface _IZEPOPop3Events {841E4C7B-67B3-4B6A-8623-57ED8E92897C}
  method 1 ReceivingStatus(int32 nBytesReceived)
end

# The event interfaces and the protocol trace: the classes' default sources.
dispinterface _IZEPOSmtpEventsEx {B566A757-9B37-4161-89FB-EB25689AF974}
  method 1 SendingStatus(int32 nBytesSent, int32 nTotalSize)
  method 100 ProtocolTrace(int32 nDirection, string bstrLine)
end
dispinterface _IZEPOPop3EventsEx {59776D88-2A8D-4F31-9E87-4D544E287200}
  method 1 ReceivingStatus(int32 nBytesReceived)
  method 100 ProtocolTrace(int32 nDirection, string bstrLine)
end

class ZEPOSmtp {F2A6CFD2-524D-4676-805D-A54512D5152C}
  default interface IZEPOSmtpEx
  default source _IZEPOSmtpEventsEx
  source _IZEPOSmtpEvents
end
class ZEPOPop3 {99066F64-B629-40EB-BEC9-8099FE60A0A7}
  default interface IZEPOPop3Ex
  default source _IZEPOPop3EventsEx
  source _IZEPOPop3Events
end
class ZEPOMessage {7CA9FCCC-E447-4000-9473-2E898254056A}
  default interface IZEPOMessage
end
class ZMimeEntity {02375D6C-5A52-41D7-BD85-6BE443BEDAD9}
  default interface IZMimeEntity
end
class ZMailbox {33A380A9-6488-4968-967B-AC3BAAE102AE}
  default interface IZMailbox
end
class ZHeaderField {DC885F0E-E494-4305-9A93-C1A9FBF0BE28}
  default interface IZHeaderField
end
class ZMailboxes {876D4A18-188B-405F-9975-881126C544EB}
  default interface IZMailboxes
end
class ZHeaderFields {8FDF7472-FD2E-4B1C-A192-D18D643D1735}
  default interface IZHeaderFields
end
class ZMimeEntities {0AA04BD2-62DD-4F21-BEE0-752407BEAF87}
  default interface IZMimeEntities
end
class ZMessages {51999093-69B3-40E9-8CFF-9CB098E88181}
  default interface IZMessages
end
)";

// The container that ZMimeEntity.GetDecodedBody fills: a library of its own.
// Type code 13 means "array of unsigned bytes".
constexpr char kVariantLibrary[] = R"(# ZPVariantLib: the variant container of the component family.
library ZPVariantLib {80672DDD-E1C8-4CDF-BDF1-715CDCE64084} 1.0
interface IVariantContainer {072E2CD6-1E12-40D2-8AA9-2BF805F0EF19} dual
  propget 0 Value(out retval variant pVal)
  propget 1 TypeCode(out retval int32 pVal)
  propput 1 TypeCode(int32 newVal)
  propget 2 Count(out retval int32 pVal)
  propput 2 Count(int32 newVal)
  method 3 SetElement(int32 nIndex, variant vValue)
  method 4 GetElement(int32 nIndex, out retval variant pValue)
end
interface IVariantContainerEx {3EE3C3A7-43D7-4410-ABF7-DD8B286682BB} dual
  propget 0 Value(out retval variant pVal)
  propget 1 TypeCode(out retval int32 pVal)
  propput 1 TypeCode(int32 newVal)
  propget 2 Count(out retval int32 pVal)
  propput 2 Count(int32 newVal)
  method 3 SetElement(int32 nIndex, variant vValue)
  method 4 GetElement(int32 nIndex, out retval variant pValue)
  method 100 SetElements(variant vElements)
end
class VariantContainer {40DEF4F4-3BA2-43AA-983A-B738A395B49C}
  default interface IVariantContainer
end
)";

// The library parsed once; it stays for the module's lifetime.
struct ParsedLibrary {
    // The reference held here belongs to the static in EmailLibrary or VariantLibrary and is not
    // given away: Share adds one more for each caller. It may be used only when status is not a
    // failure, because a failed parse gives no guarantee that there is a library behind it.
    runtime::Ref<runtime::TypeLibrary> library;
    // Starts as a failure so that a ParsedLibrary which has not been through the parser is refused
    // by the check in Share, instead of having its empty library dereferenced. Parse overwrites it
    // with the parser's own result.
    runtime::Status status = runtime::kFailure;
};

// Turns the stored parse result into an answer for one caller. On success the caller gets the
// shared library with a reference of its own, which it must release; on failure it gets the stored
// status and a null pointer. The ParsedLibrary is const here and only the library's reference
// count changes, so the same object can serve any number of calls.
runtime::Status Share(const ParsedLibrary& parsed, runtime::TypeLibrary** out) noexcept {
    // This test has to come before the next statement, which writes through out. After it, out is
    // cleared at once, so that the failure return below leaves null rather than whatever the
    // caller's variable held before.
    if (out == nullptr) return runtime::kNullPointer;
    *out = nullptr;
    // The stored status is returned unchanged, so later callers see the same parse failure as the
    // first one. The test also guards the lines below, which dereference library without checking
    // it for null.
    if (runtime::Failed(parsed.status)) return parsed.status;
    // The count goes up before the pointer is handed out, so the caller's reference exists by the
    // time it can see the pointer. Without this call the caller's release would use up the
    // reference held by the static, and later calls would hand out a library that may already be
    // gone. With two callers, for example, this function adds two references, and the static's own
    // stays on top of them.
    parsed.library->AddRef();
    *out = parsed.library.get();
    // Returns the plain success code rather than parsed.status, so a success status of another
    // value from the parser would not reach the caller. A caller therefore sees either kOk with a
    // pointer or a failure with null.
    return runtime::kOk;
}

// Runs the parser on one library text and keeps the outcome, good or bad, as a value. It reports
// no failure itself: the status travels inside the result until Share looks at it. Since the
// function is noexcept, an exception leaving the parser would end the process instead of reaching
// the static's initialisation.
ParsedLibrary Parse(std::string_view text) noexcept {
    // Begins with an empty library and the failure status from the member initialiser, and both
    // are then filled by the one parser call below, so the two fields describe the same attempt.
    ParsedLibrary parsed;
    // Put gives the parser the place to store its new library, so the reference it produces lands
    // directly in the Ref and needs no extra AddRef here. The text passed in lives in a constant
    // array for the whole run, so it stays valid whatever the parser does with the view.
    parsed.status = runtime::ParseTypeLibrary(text, parsed.library.Put());
    // Returned even when the parse failed. The caller stores it in a static, which makes a failure
    // as lasting as a success.
    return parsed;
}

}  // namespace

// The view refers to the constant array itself, without a copy, so it stays valid after the call
// and the caller has nothing to free. EmailLibrary parses exactly this text, which means that text
// and parsed form cannot drift apart.
std::string_view EmailLibraryText() noexcept {
    // sizeof counts the zero that ends the literal, and the subtraction keeps it out of the view:
    // a literal of the two characters ab has size 3 and gives a view of length 2. This works only
    // while kEmailLibrary is an array. Were it declared as a pointer, sizeof would give the
    // pointer's size, and on a 64-bit build the view would hold just 7 characters. The last
    // character in the view is the line break after the final end.
    return {kEmailLibrary, sizeof kEmailLibrary - 1};
}

// Gives the container library's text on the same terms as EmailLibraryText: a view of constant
// storage that the caller must not free. The two texts are separate libraries, each with its own
// guid and version, so neither view contains the other's declarations.
std::string_view VariantLibraryText() noexcept {
    // The length is again taken from the array without its closing zero, so it follows the text by
    // itself when members are added or removed. The view covers everything from the leading #
    // comment to the line break after the last end.
    return {kVariantLibrary, sizeof kVariantLibrary - 1};
}

// Hands out the one shared ZPEmlLib instance. Its signature is the one TypeInfoIn expects for its
// library parameter, so the function can be passed there directly; changing the parameters or the
// return type here means changing VariantLibrary and TypeInfoIn as well.
runtime::Status EmailLibrary(runtime::TypeLibrary** out) noexcept {
    // A static inside a function is initialised when control first reaches it, and the language
    // makes other threads wait until that is done, so the text is parsed once even if several
    // threads ask at the same time. The result is kept whether or not the parse succeeded: after a
    // failure there is no second attempt, and later calls return the stored status. Being const,
    // the pair is not changed afterwards, so reading it needs no lock.
    static const ParsedLibrary parsed = Parse(EmailLibraryText());
    // The null check on out sits in Share, after the static above. A call with a null out
    // therefore still parses the library if it is the first one, and then returns kNullPointer.
    return Share(parsed, out);
}

// Works like EmailLibrary but with a static of its own. The two libraries are parsed
// independently, so asking for one does not parse the other, and a failure in one text leaves the
// other library usable.
runtime::Status VariantLibrary(runtime::TypeLibrary** out) noexcept {
    // Parsed only when something first asks for the container's types; a process that never does
    // so never pays for it. As with the other library, the outcome of this single attempt stands
    // for all later calls.
    static const ParsedLibrary parsed = Parse(VariantLibraryText());
    // Adds the caller's own reference on success. The caller releases that one, while the static
    // keeps the library in memory for the next request.
    return Share(parsed, out);
}

// Finds the type information for one guid in the library that the given function supplies. Taking
// a function instead of a library pointer lets the caller name the library without holding a
// reference to it, and delays the parse until the lookup is made. For an interface from ZPEmlLib
// the caller passes EmailLibrary, for IVariantContainer it passes VariantLibrary; a guid belongs
// to one of these texts, so the function and the guid have to match. The library pointer is called
// without a check and must not be null.
runtime::Status TypeInfoIn(runtime::Status (*library)(runtime::TypeLibrary**),
                           const runtime::Guid& guid, runtime::TypeInfo** out) noexcept {
    // Checked before the library function is called, so a null out returns here without causing a
    // parse, unlike a direct call to EmailLibrary. Once past this test, out is set to null so that
    // a failure to get the library leaves a defined value behind.
    if (out == nullptr) return runtime::kNullPointer;
    *out = nullptr;
    // Takes over the reference that Share adds for this call and holds it across the lookup. As a
    // local Ref it covers both return paths below, so neither needs a release of its own.
    runtime::Ref<runtime::TypeLibrary> found;
    // The first call for a library parses its text here; later calls only add a reference to the
    // instance already stored.
    runtime::Status s = library(found.Put());
    // A library that did not parse has no types to search, so its stored status goes back to the
    // caller unchanged and out stays null. Going on would pass an empty pointer to the lookup.
    if (runtime::Failed(s)) return s;
    // The lookup borrows the library through get, and found keeps its reference until the call has
    // returned. Its status is passed on as it is, so the result for a guid that the library does
    // not declare is decided there and not here. When found lets go afterwards the library itself
    // remains, because the static behind the library function still holds it.
    return runtime::TypeInfoOf(found.get(), guid, out);
}

}  // namespace eml::automation
