/**
 * @file
 * The engine's C interface: compose, send, retrieve, parse, save and load
 * messages through handles and plain arguments. Usable from C and from any
 * language with a C foreign-function interface; exported by libzepoemail.so.
 *
 * Every entry point returns an EmlStatus: 1 success, 2-8 dialog outcomes,
 * negative values failures (see the EML_S_* values; the public result code of
 * a failure is 20000 minus the status). Common checks, in order: a missing
 * handle or client gives -100, a handle of a kind the entry point does not
 * take gives -100, a missing required argument gives -14. After a failed
 * core operation the status recorded by the object is returned.
 *
 * Texts are 8-bit, NUL-terminated, CR LF line ends. Texts handed out follow
 * one two-call rule through an in/out size: on entry *size is the buffer's
 * size in bytes (terminating NUL included); without a buffer, or with one too
 * small, nothing is written and *size becomes the size needed (length + 1);
 * with a large enough buffer the text is copied and *size becomes its
 * length. An absent value is an empty text. Byte blocks set *size to the
 * byte count and are copied only into a buffer at least that large.
 *
 * Ownership: handles are released with EmlReleaseHandle, clients with
 * EmlSmtpClose / EmlPop3Close, mailbox arrays with EmlFreeMailboxes. Every
 * text passed in is copied; the caller keeps its own.
 *
 * The engine knows every handle and client it handed out and not yet
 * released: anything else gives -100 (a pointer it never handed out, a
 * handle passed as a client, a stale copy of one released or closed, a
 * second release or close). A stale copy is told apart only until the
 * engine hands out a new handle or client at the same address.
 *
 * Threads: a handle or client must be used by one thread at a time (a host
 * sharing one between threads orders the calls, e.g. by a lock of its own;
 * calls at once on one handle corrupt it). Different handles and clients are
 * independent: any number of threads may each use their own at the same
 * time, and a handle may be released on another thread than the one that
 * made it.
 */
#ifndef ZEPO_EMAIL_H
#define ZEPO_EMAIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Marks an entry point exported by the component module. */
#if defined(__GNUC__)
#define EML_API __attribute__((visibility("default")))
#else
#define EML_API
#endif

/** The result of every entry point: 1 success, 2-8 dialog outcomes, negative failures. */
typedef int32_t EmlStatus;

/** The statuses; a failure's text (EmlGetStatusText) follows each. */
enum EmlStatusValue {
    EML_S_SUCCESS = 1,                 /**< success */
    EML_S_COMPDLG_MESSAGE_SENT = 2,    /**< the composition dialog: the message sent */
    EML_S_COMPDLG_MESSAGE_UPDATED = 3, /**< the composition dialog: the message updated */
    EML_S_COMPDLG_CANCELED = 4,        /**< the composition dialog: closed unchanged */
    EML_S_VIEWDLG_REPLY = 5,           /**< the viewing dialog: Reply chosen */
    EML_S_VIEWDLG_REPLYALL = 6,        /**< the viewing dialog: Reply to All chosen */
    EML_S_VIEWDLG_FORWARD = 7,         /**< the viewing dialog: Forward chosen */
    EML_S_VIEWDLG_CLOSED = 8,          /**< the viewing dialog: closed */
    EML_S_NO_MEMORY = -1,              /**< "Failed to allocate memory" */
    EML_S_SOCKET_ERROR = -2,           /**< "A socket error has occurred" */
    EML_S_RESOLVE_FAILED = -3,         /**< "Unable to resolve host" */
    EML_S_TIMEOUT = -4,                /**< "The timeout period has expired" */
    EML_S_FAILED = -5,                 /**< "The function failed to continue" */
    EML_S_CONNECTION_CLOSED = -6,      /**< "The server closed the connection" */
    EML_S_UNEXPECTED_RESPONSE = -7,    /**< "Unexpected server response" */
    EML_S_AUTH_FAILED = -8,            /**< "The server refused the authentication information" */
    EML_S_NO_AUTHORS = -9,             /**< "No message authors were specified" */
    EML_S_NO_SENDER = -10,             /**< "A message sender must be specified" */
    EML_S_NO_RECIPIENTS = -11,         /**< "No message recipients were specified" */
    EML_S_INVALID_DISPLAY_NAME = -12,  /**< "Invalid display name" */
    EML_S_INVALID_ADDRESS = -13,       /**< "Invalid email address" */
    EML_S_INVALID_PARAMETER = -14,     /**< "One or more parameters are invalid" */
    EML_S_INVALID_FIELD_BODY = -15,    /**< "Invalid header field body" */
    EML_S_INVALID_FIELD_NAME = -16,    /**< "Invalid header field name" */
    EML_S_MUST_ENCODE_BODY = -17,      /**< "Encoding is required" */
    EML_S_INVALID_FORMAT = -18,        /**< "Invalid format" */
    EML_S_INVALID_CHARSET = -19,       /**< "Invalid character set" */
    EML_S_ATTACHMENT_FAILED = -20,     /**< "Failed to add the file attachment" */
    EML_S_CANCELLED = -21,             /**< "The operation was canceled by the user" */
    EML_S_INVALID_HANDLE = -100,       /**< "The handle passed is invalid" */
    EML_S_SOCKET_INIT_FAILED = -101,   /**< the socket library could not be started */
    EML_S_INVALID_WND_HANDLE = -102,   /**< "Invalid window handle" */
    EML_S_CREATE_DLG_FAILED = -103,    /**< "Failed to create the dialog box" */
    EML_S_TLS_FAILED = -104,           /**< "The secure connection could not be established" */
    EML_S_CERTIFICATE_REFUSED = -105   /**< "The server's certificate could not be verified" */
};

/** Handle kinds (EmlHandle::kind). */
enum EmlHandleKind {
    EML_KIND_OUTGOING = 1, /**< an outgoing message */
    EML_KIND_PARSED = 2,   /**< a parsed message */
    EML_KIND_ENTITY = 3    /**< a MIME entity of a parsed message */
};

/** The handle record: the engine object, its kind, three reserved zero words. */
typedef struct EmlHandle {
    void* object;        /**< the engine object (opaque) */
    int32_t kind;        /**< an EmlHandleKind */
    int32_t reserved[3]; /**< zero */
} EmlHandle;

/** An SMTP client, handed out directly as an opaque pointer. */
typedef struct EmlSmtpClient EmlSmtpClient;
/** A POP3 client, handed out directly as an opaque pointer. */
typedef struct EmlPop3Client EmlPop3Client;

/** A mailbox: address and display name, either may be NULL (absent). Records
 * handed out by EmlGetMailbox / EmlGetGroupMembers own their texts. */
typedef struct EmlMailbox {
    char* address;     /**< the address (addr-spec), NULL when absent */
    char* displayName; /**< the display name, NULL when absent */
} EmlMailbox;

/** UIDL: number in, unique-id out (at most 70 characters and a NUL). */
typedef struct EmlUniqueIdRecord {
    int32_t number;    /**< the message number (1-based), in */
    char uniqueId[71]; /**< the unique-id, NUL-terminated, out */
} EmlUniqueIdRecord;

/** A MIME entity of the host's own (EmlAddMimeEntity). format: 1 plain,
 * 2 html, 3 enriched, 4 otherFormat, anything else non-textual. */
typedef struct EmlEntityRecord {
    const char* body;        /**< the body text */
    int32_t format;          /**< an EmlBodyFormat, or another value for a non-textual entity */
    const char* otherFormat; /**< the subtype when format is EML_FORMAT_OTHER */
    const char* charset;     /**< the charset, NULL for none */
    int32_t encoding;        /**< an EmlEntityEncoding: 0 auto, 1 7bit, 2 base64, 3 QP, 4 other */
    const char* displayName; /**< the name the entity is shown by, NULL for none */
    const char* description; /**< "Content-Description", NULL for none */
} EmlEntityRecord;

/** Progress callbacks return nonzero to go on, zero to cancel (the transfer
 * then ends with -21). client is the client the call was made on; userData
 * is pointer-sized and passed back as given. */
typedef int32_t (*EmlSendProgress)(void* client, uint32_t bytesSent, uint32_t totalBytes,
                                   intptr_t userData);
/** Receiving progress: bytes received so far; nonzero goes on, zero cancels. */
typedef int32_t (*EmlReceiveProgress)(void* client, uint32_t bytesReceived, intptr_t userData);

/* ---- SMTP client ---- */

/** Starts the socket library and creates a client for address:port (25 when
 * port is 0). -101 when the socket library cannot start; -14 without address. */
EML_API EmlStatus EmlSmtpOpen(EmlSmtpClient** client, const char* serverAddress, uint16_t port);
/** Destroys the client (no QUIT), releases the socket library, clears *client. */
EML_API EmlStatus EmlSmtpClose(EmlSmtpClient** client);
/** Connects, reads the greeting and introduces itself (EHLO, else HELO). On
 * any failure the connection is closed: later calls give -5 until a Connect
 * succeeds. */
EML_API EmlStatus EmlSmtpConnect(EmlSmtpClient* client);
/** Stores copies of the credentials for EmlSmtpLogin. */
EML_API EmlStatus EmlSmtpSetCredentials(EmlSmtpClient* client, const char* userName,
                                        const char* password);
/** AUTH LOGIN with the stored credentials: the user name first, unless the
 * server's first prompt asks for the password. Another mechanism when
 * EmlSmtpSetAuthMechanism chose one. */
EML_API EmlStatus EmlSmtpLogin(EmlSmtpClient* client);
/** Sends one command line (CR LF added unless present; -14 for a CR or LF
 * before that end, nothing sent) and reads the whole reply, all its lines,
 * whatever its code. */
EML_API EmlStatus EmlSmtpSendCommand(EmlSmtpClient* client, const char* command);
/** The last response. *size >= 1 required. Without buffer: *size = length + 1
 * (1 when none). With buffer: copies at most *size - 1 characters (the
 * beginning of a longer response) and sets *size to the number copied. */
EML_API EmlStatus EmlSmtpGetLastResponse(EmlSmtpClient* client, char* buffer, int32_t* size);
/** Renders and sends the composed message (kind 1), then clears its text.
 * When the previous transaction on this connection failed part-way, RSET is
 * sent first (-7 when refused). */
EML_API EmlStatus EmlSmtpSendMessage(EmlSmtpClient* client, EmlHandle* message,
                                     EmlSendProgress progress, intptr_t userData);

/* ---- POP3 client ---- */

/** As EmlSmtpOpen / EmlSmtpClose, for a POP3 client (port 110 when 0). */
EML_API EmlStatus EmlPop3Open(EmlPop3Client** client, const char* serverAddress, uint16_t port);
/** Destroys the POP3 client (no QUIT), releases the socket library, clears *client. */
EML_API EmlStatus EmlPop3Close(EmlPop3Client** client);
/** Time-out in seconds for either kind of client (pass the client pointer). */
EML_API EmlStatus EmlSetTimeout(void* client, int32_t seconds);
/** Connects and reads the greeting. */
EML_API EmlStatus EmlPop3Connect(EmlPop3Client* client);
/** QUIT and close, for either kind of client. */
EML_API EmlStatus EmlDisconnect(void* client);
/** Stores copies of both credentials (-14 when either is NULL), then USER, PASS;
 * the client's copy of the password is overwritten and dropped afterwards. */
EML_API EmlStatus EmlPop3Login(EmlPop3Client* client, const char* userName, const char* password);
/** NOOP, RSET (undoes every deletion mark) and DELE number (1-based; kept
 * only when the session ends with EmlDisconnect). */
EML_API EmlStatus EmlPop3Noop(EmlPop3Client* client);
/** RSET: undoes every deletion mark of the session. */
EML_API EmlStatus EmlPop3UnMarkAll(EmlPop3Client* client);
/** DELE number (1-based). */
EML_API EmlStatus EmlPop3MarkForDelete(EmlPop3Client* client, int32_t number);
/** STAT, LIST and UIDL read their fields from the reply's status line alone
 * (a NUL byte there separates fields like a space); each gives -5 when a
 * number is not one or more digits up to 2147483647, or the unique-id is
 * empty or holds a byte outside 0x21-0x7E (a longer one than 70 is cut).
 * STAT; either out may be NULL, not both. */
EML_API EmlStatus EmlPop3Stat(EmlPop3Client* client, int32_t* count, int32_t* totalSize);
/** LIST number: the message's size in bytes. */
EML_API EmlStatus EmlPop3ListSize(EmlPop3Client* client, int32_t number, int32_t* size);
/** UIDL record->number into record->uniqueId. */
EML_API EmlStatus EmlPop3UniqueId(EmlPop3Client* client, EmlUniqueIdRecord* record);
/** RETR (or TOP n 0 with options bit 0) into a new parsed message (kind 2),
 * released by the caller with EmlReleaseHandle; *message is set only on
 * success. The callback, if any, is used for this call only. The first end
 * marker ends the message; whatever the server sent after it is dropped. */
EML_API EmlStatus EmlPop3Retrieve(EmlPop3Client* client, EmlHandle** message, int32_t number,
                                  int32_t options, EmlReceiveProgress progress, intptr_t userData);

/* ---- Outgoing messages (kind 1) ---- */

/** A new empty message (kind 1), released with EmlReleaseHandle. */
EML_API EmlStatus EmlCreateMessage(EmlHandle** message);
/** Destroys the object by its kind, frees the handle, clears *handle. Any
 * kind is taken; -14 without handle, -100 when *handle is NULL. */
EML_API EmlStatus EmlReleaseHandle(EmlHandle** handle);
/** Mailboxes are copied: -12 for a refused display name, -13 for a refused
 * address. EmlSetSender with a NULL address clears the sender. */
EML_API EmlStatus EmlAddAuthor(EmlHandle* message, const EmlMailbox* mailbox);
/** The sender mailbox (copied); a NULL address clears it. */
EML_API EmlStatus EmlSetSender(EmlHandle* message, const EmlMailbox* mailbox);
/** A reply-to mailbox (copied). */
EML_API EmlStatus EmlAddReplyTo(EmlHandle* message, const EmlMailbox* mailbox);
/** kind: 1 To, 2 Cc, 3 Bcc. */
EML_API EmlStatus EmlAddRecipient(EmlHandle* message, const EmlMailbox* mailbox, int32_t kind);
/** A named group of count members (copied); disclose nonzero writes the
 * members, zero only "name:;". Recipient groups take kind 1 To, 2 Cc, 3 Bcc. */
EML_API EmlStatus EmlAddReplyToGroup(EmlHandle* message, const char* name,
                                     const EmlMailbox* members, int32_t count, int32_t disclose);
/** A named group of recipients; kind 1 To, 2 Cc, 3 Bcc (EmlRecipientType). */
EML_API EmlStatus EmlAddRecipientsGroup(EmlHandle* message, const char* name,
                                        const EmlMailbox* members, int32_t count, int32_t kind,
                                        int32_t disclose);
/** 7-bit header text (EmlEncodeHeaderText for others); NULL clears it. */
EML_API EmlStatus EmlSetSubject(EmlHandle* message, const char* subject);
/** An extra header field; the fields the writer produces itself give -14. */
EML_API EmlStatus EmlAddHeader(EmlHandle* message, const char* name, const char* body);
/** format: 1 plain, 2 html, 3 enriched, 4 otherFormat; encoding 0 auto,
 * 1 7bit, 2 base64, 3 quoted-printable; values above 3 count as 0,
 * negative ones are refused (-14). */
EML_API EmlStatus EmlSetTextualBody(EmlHandle* message, const char* body, int32_t format,
                                    const char* otherFormat, const char* charset, int32_t encoding);
/** Reads the whole file now (-20 when it cannot). encoding 3
 * quoted-printable, anything else base64; displayName NULL: the file name. */
EML_API EmlStatus EmlAddAttachment(EmlHandle* message, const char* path, int32_t encoding,
                                   const char* displayName, const char* description);
/** Attaches a copy of a parsed message (kind 2) as message/rfc822. */
EML_API EmlStatus EmlAddEncapsulatedMessage(EmlHandle* message, EmlHandle* parsed);
/** An entity of the host's own (copied); alternative nonzero makes the
 * message multipart/alternative. Removes the textual body and attachments. */
EML_API EmlStatus EmlAddMimeEntity(EmlHandle* message, const EmlEntityRecord* entity,
                                   int32_t alternative);
/** A header field of entity index (0-based). */
EML_API EmlStatus EmlAddMimeEntityHeader(EmlHandle* message, int32_t index, const char* name,
                                         const char* body);
/** options: MSGCLEAROPTIONS bits. */
EML_API EmlStatus EmlClearMessageContents(EmlHandle* message, int32_t options);
/** Entities of an outgoing or parsed message, or children of an entity. */
EML_API EmlStatus EmlEntityCount(EmlHandle* handle, int32_t* count);
/** Saves kind 1 (adding one more "X-Unsent: 1" field to it first) or kind 2;
 * overwrite bit 0 replaces an existing file, else that fails with -5.
 * A regular file is replaced whole or not at all: the text goes to a
 * temporary file in the same directory (the old file's mode), flushed and
 * renamed over it; a failed save removes the temporary file and leaves the
 * old one untouched. A symbolic link is followed and the file it names is
 * replaced (the link stays); a device or FIFO, or a file in a directory
 * that takes no new files, is written in place. */
EML_API EmlStatus EmlSaveMessage(EmlHandle* message, const char* fileName, int32_t overwrite);
/** Encoded words of text (first-line room 55) by the two-call rule; encoding
 * 2 B, else Q. A NULL text gives an empty text; a NULL or malformed charset
 * becomes "ISO-8859-1". -1 when memory is exhausted. */
EML_API EmlStatus EmlEncodeHeaderText(const char* text, const char* charset, int32_t encoding,
                                      char* buffer, int32_t* size);

/* ---- Parsed messages (kind 2) and entities (kind 3) ---- */

/** Loads a message file into a new parsed message (kind 2, released with
 * EmlReleaseHandle); -14 without a file name. */
EML_API EmlStatus EmlLoadMessage(EmlHandle** message, const char* fileName);
/** Address fields: kind 1 From, 2 Sender, 3 Reply-To, 4 To, 5 Cc, 6 Bcc. */
EML_API EmlStatus EmlGetMailboxCount(EmlHandle* message, int32_t kind, int32_t withGroupMembers,
                                     int32_t* count);
/** Mailbox index of that list as a new record, freed with EmlFreeMailboxes(&p, 1). */
EML_API EmlStatus EmlGetMailbox(EmlHandle* message, int32_t kind, int32_t withGroupMembers,
                                int32_t index, EmlMailbox** mailbox);
/** Frees count records and the array, clears *mailboxes; NULL *mailboxes succeeds. */
EML_API EmlStatus EmlFreeMailboxes(EmlMailbox** mailboxes, int32_t count);
/** The number of groups of an address field: Reply-To, To, Cc, Bcc (kinds 3-6). */
EML_API EmlStatus EmlGetGroupCount(EmlHandle* message, int32_t kind, int32_t* count);
/** The display name of group index (two-call rule). */
EML_API EmlStatus EmlGetGroupName(EmlHandle* message, int32_t kind, int32_t index, char* buffer,
                                  int32_t* size);
/** Members of group index as a new array, freed with EmlFreeMailboxes. */
EML_API EmlStatus EmlGetGroupMembers(EmlHandle* message, int32_t kind, int32_t index,
                                     EmlMailbox** members, int32_t* count);
/** The "Date" field re-rendered with DATEOPTIONS bits. */
EML_API EmlStatus EmlGetDate(EmlHandle* message, int32_t options, char* buffer, int32_t* size);
/** The subject with its encoded words decoded (bytes as carried). */
EML_API EmlStatus EmlGetSubject(EmlHandle* message, char* buffer, int32_t* size);
/** The decoded textual body, its subtype and its charset; preferred chooses
 * among alternatives: 1 plain, 2 html, 3 enriched, 4 otherPreferred. */
EML_API EmlStatus EmlGetTextualBody(EmlHandle* message, int32_t preferred,
                                    const char* otherPreferred, char* buffer, int32_t* size);
/** The subtype of the textual body EmlGetTextualBody would give ("plain", ...). */
EML_API EmlStatus EmlGetTextualBodyFormat(EmlHandle* message, int32_t preferred,
                                          const char* otherPreferred, char* buffer, int32_t* size);
/** The charset of the textual body EmlGetTextualBody would give. */
EML_API EmlStatus EmlGetTextualBodyCharSet(EmlHandle* message, int32_t preferred,
                                           const char* otherPreferred, char* buffer, int32_t* size);
/** The number of attachment entities. Attachments, encapsulated messages
 * and entities below hand out new handles, each released with
 * EmlReleaseHandle and independent of the handle it came from. */
EML_API EmlStatus EmlGetAttachmentCount(EmlHandle* message, int32_t* count);
/** A new handle (kind 3) for attachment index. */
EML_API EmlStatus EmlGetAttachment(EmlHandle* message, int32_t index, EmlHandle** entity);
/** The number of encapsulated messages (message/rfc822 entities). */
EML_API EmlStatus EmlGetEncapsulatedCount(EmlHandle* message, int32_t* count);
/** A new handle (kind 2) parsed from the body of encapsulated entity index. */
EML_API EmlStatus EmlGetEncapsulated(EmlHandle* message, int32_t index, EmlHandle** parsed);
/** A new handle (kind 3) for entity index of a message or child index of an entity. */
EML_API EmlStatus EmlGetEntity(EmlHandle* handle, int32_t index, EmlHandle** entity);
/** Distinct header field names (kinds 2, 3). */
EML_API EmlStatus EmlGetFieldNameCount(EmlHandle* handle, int32_t* count);
/** Name and body of occurrence of distinct name nameIndex (both two-call). */
EML_API EmlStatus EmlGetField(EmlHandle* handle, int32_t nameIndex, int32_t occurrence,
                              char* nameBuffer, int32_t* nameSize, char* bodyBuffer,
                              int32_t* bodySize);
/** The type of "Content-Type". This one and those below read the fields of
 * a parsed message or entity (kinds 2, 3); an absent value is an empty text. */
EML_API EmlStatus EmlGetContentType(EmlHandle* handle, char* buffer, int32_t* size);
/** The subtype of "Content-Type". */
EML_API EmlStatus EmlGetContentSubtype(EmlHandle* handle, char* buffer, int32_t* size);
/** A parameter of "Content-Type" by name (empty when absent). */
EML_API EmlStatus EmlGetContentParameter(EmlHandle* handle, const char* name, char* buffer,
                                         int32_t* size);
/** The "Content-Description" field. */
EML_API EmlStatus EmlGetDescription(EmlHandle* handle, char* buffer, int32_t* size);
/** The "Content-Transfer-Encoding" field. */
EML_API EmlStatus EmlGetEncoding(EmlHandle* handle, char* buffer, int32_t* size);
/** The disposition type of "Content-Disposition". */
EML_API EmlStatus EmlGetDispositionType(EmlHandle* handle, char* buffer, int32_t* size);
/** A parameter of "Content-Disposition" by name (empty when absent). */
EML_API EmlStatus EmlGetDispositionParameter(EmlHandle* handle, const char* name, char* buffer,
                                             int32_t* size);
/** The "Content-ID" field. */
EML_API EmlStatus EmlGetContentId(EmlHandle* handle, char* buffer, int32_t* size);
/** Entities only (kind 3): the body as written (still transfer-encoded). */
EML_API EmlStatus EmlGetRawBody(EmlHandle* entity, char* buffer, int32_t* size);
/** Decoded bytes: *size becomes the byte count; copied when *size was at least that. */
EML_API EmlStatus EmlGetDecodedBody(EmlHandle* entity, void* buffer, int32_t* size);
/** Writes the decoded body to a file; overwrite bit 0 (and the whole-or-not
 * replacement) as for EmlSaveMessage. */
EML_API EmlStatus EmlSaveToFile(EmlHandle* entity, const char* fileName, int32_t overwrite);

/* ---- Enumerations of the arguments ---- */

/** Recipient kinds for EmlAddRecipient and EmlAddRecipientsGroup. */
enum EmlRecipientType {
    EML_RCPT_TO = 1, /**< "To" */
    EML_RCPT_CC = 2, /**< "Cc" */
    EML_RCPT_BCC = 3 /**< "Bcc" */
};

/** Address fields of a parsed message, for EmlGetMailboxCount, EmlGetMailbox
 * and (kinds 3-6) the group entry points. */
enum EmlAddressField {
    EML_FIELD_FROM = 1,     /**< "From" */
    EML_FIELD_SENDER = 2,   /**< "Sender" */
    EML_FIELD_REPLY_TO = 3, /**< "Reply-To" */
    EML_FIELD_TO = 4,       /**< "To" */
    EML_FIELD_CC = 5,       /**< "Cc" */
    EML_FIELD_BCC = 6       /**< "Bcc" */
};

/** Body formats: the format of EmlSetTextualBody and EmlEntityRecord, the
 * preferred format of EmlGetTextualBody and its companions. */
enum EmlBodyFormat {
    EML_FORMAT_PLAIN = 1,    /**< text/plain */
    EML_FORMAT_HTML = 2,     /**< text/html */
    EML_FORMAT_ENRICHED = 3, /**< text/enriched */
    EML_FORMAT_OTHER = 4     /**< text/ with the subtype passed beside it */
};

/** Transfer encodings of the textual body (EmlSetTextualBody). */
enum EmlBodyEncoding {
    EML_BODY_ENC_AUTO = 0,           /**< 7bit for a 7-bit clean body, else base64 */
    EML_BODY_ENC_7BIT = 1,           /**< 7bit (-17 when the text needs encoding) */
    EML_BODY_ENC_BASE64 = 2,         /**< base64 */
    EML_BODY_ENC_QUOTEDPRINTABLE = 3 /**< quoted-printable */
};

/** Transfer encodings of attachments (EmlAddAttachment). */
enum EmlAttachEncoding {
    EML_ATTACH_ENC_BASE64 = 2,         /**< base64 (any value but 3) */
    EML_ATTACH_ENC_QUOTEDPRINTABLE = 3 /**< quoted-printable */
};

/** Transfer encodings of the host's own entities (EmlEntityRecord::encoding). */
enum EmlEntityEncoding {
    EML_ENTITY_ENC_AUTO = 0,            /**< chosen from the body */
    EML_ENTITY_ENC_7BIT = 1,            /**< 7bit */
    EML_ENTITY_ENC_BASE64 = 2,          /**< base64 */
    EML_ENTITY_ENC_QUOTEDPRINTABLE = 3, /**< quoted-printable */
    EML_ENTITY_ENC_OTHER = 4            /**< the body is sent as given */
};

/** Encoded-word encodings of EmlEncodeHeaderText. */
enum EmlHeaderEncoding {
    EML_HEADER_ENC_BASE64 = 2,         /**< B encoding */
    EML_HEADER_ENC_QUOTEDPRINTABLE = 3 /**< Q encoding (any value but 2) */
};

/** The overwrite argument of EmlSaveMessage and EmlSaveToFile (bit 0). */
enum EmlOverwrite {
    EML_NO_OVERWRITE = 0, /**< an existing file makes the save fail with -5 */
    EML_OVERWRITE = 1     /**< an existing file is replaced */
};

/** Bits of EmlClearMessageContents. */
enum EmlMessageClearOptions {
    EML_MSG_CLEAR_AUTHORS = 1,      /**< authors */
    EML_MSG_CLEAR_REPLYTO = 2,      /**< reply-to mailboxes and groups */
    EML_MSG_CLEAR_RECIPIENTS = 4,   /**< recipients and their groups */
    EML_MSG_CLEAR_HEADERS = 8,      /**< extra header fields */
    EML_MSG_CLEAR_ATTACHMENTS = 16, /**< file attachments */
    EML_MSG_CLEAR_MESSAGES = 32,    /**< encapsulated messages */
    EML_MSG_CLEAR_ENTITIES = 64,    /**< the host's own entities */
    EML_MSG_CLEAR_ALL = 127         /**< all of the above */
};

/** Bits of EmlGetDate. */
enum EmlDateOptions {
    EML_DATE_DEFAULT = 0,           /**< 'Tue, 3 Jun 2003 09:05' */
    EML_DATE_NO_TIME = 1,           /**< the date alone */
    EML_DATE_USE_LONGDAYNAME = 2,   /**< "Tuesday" */
    EML_DATE_USE_LONGMONTHNAME = 4, /**< "July" */
    EML_DATE_INCLUDE_SECONDS = 8,   /**< the seconds too */
    EML_DATE_INCLUDE_TIMEZONE = 16  /**< the zone offset too */
};

/** Bits of EmlPop3Retrieve. */
enum EmlRetrieveOptions {
    EML_RETRMSG_DEFAULT = 0,    /**< the whole message (RETR) */
    EML_RETRMSG_HEADER_ONLY = 1 /**< the header section only (TOP n 0) */
};

/* ---- Texts and versions ---- */

/** The version of the C interface's binary interface (the module's SONAME
 * number). It changes only when an entry point or record changes
 * incompatibly; new entry points keep it. */
#define EML_ABI_VERSION 1
/** The library's version this header belongs to: major. */
#define EML_VERSION_MAJOR 2
/** The library's version this header belongs to: minor. */
#define EML_VERSION_MINOR 0
/** The library's version this header belongs to: patch. */
#define EML_VERSION_PATCH 0

/** The text of a status as the automation objects raise it, by the two-call
 * rule: a failure with a text gives "ZEPO Error: " with the text and a full
 * stop ("ZEPO Error: No message authors were specified." for -9), one
 * without gives "ZEPO Error: Internal Error 20022 - call ZEPO." with its
 * code (20000 minus the status) in place of 20022; 1 and above give an
 * empty text (success and dialog outcomes are never errors). -14 without
 * size. */
EML_API EmlStatus EmlGetStatusText(EmlStatus status, char* buffer, int32_t* size);
/** The loaded library's version and binary interface version; each out may
 * be NULL. A host compares abiVersion with EML_ABI_VERSION to find a module
 * it was not built for. */
EML_API EmlStatus EmlGetVersion(int32_t* major, int32_t* minor, int32_t* patch,
                                int32_t* abiVersion);

/* ---- Texts in UTF-8 ---- */

/* The texts above that a message carries in charsets of its own, converted
 * to UTF-8 whatever the locale, by the two-call rule (the entry points above
 * keep handing out the bytes as carried). Decoded header texts convert each
 * encoded word from the charset it names, the text around the words must be
 * UTF-8 already; bodies convert from their "charset" parameter ("us-ascii"
 * without one), their decoded bytes whole (so UTF-16 converts). A converted
 * text ends at its first NUL. -19 when a text does not convert: a charset
 * the converter does not know, or bytes not valid in their charset; the
 * host then falls back to the bytes as carried. */

/** The subject of EmlGetSubject in UTF-8. */
EML_API EmlStatus EmlGetSubjectUtf8(EmlHandle* message, char* buffer, int32_t* size);
/** "Content-Description" of a message or entity, its encoded words decoded. */
EML_API EmlStatus EmlGetDescriptionUtf8(EmlHandle* handle, char* buffer, int32_t* size);
/** The textual body of EmlGetTextualBody (chosen the same way) in UTF-8,
 * converted from the charset EmlGetTextualBodyCharSet names. */
EML_API EmlStatus EmlGetTextualBodyUtf8(EmlHandle* message, int32_t preferred,
                                        const char* otherPreferred, char* buffer, int32_t* size);
/** Entities only (kind 3): the decoded body as text in UTF-8, converted
 * from the entity's "charset" parameter; -19 also for an unrecognised
 * transfer encoding. */
EML_API EmlStatus EmlGetDecodedTextUtf8(EmlHandle* entity, char* buffer, int32_t* size);
/** As EmlGetMailbox, the display name in UTF-8 (-19 when it, or an address
 * that is not UTF-8, does not convert); freed with EmlFreeMailboxes(&p, 1).
 * Each call parses the field again. */
EML_API EmlStatus EmlGetMailboxUtf8(EmlHandle* message, int32_t kind, int32_t withGroupMembers,
                                    int32_t index, EmlMailbox** mailbox);
/** The group name of EmlGetGroupName in UTF-8. */
EML_API EmlStatus EmlGetGroupNameUtf8(EmlHandle* message, int32_t kind, int32_t index, char* buffer,
                                      int32_t* size);
/** Any header text of the host's (a field body of EmlGetField, say): CR LF
 * pairs removed, encoded words decoded and converted. A NULL text gives an
 * empty text. */
EML_API EmlStatus EmlDecodeHeaderTextUtf8(const char* text, char* buffer, int32_t* size);

/* ---- Messages in memory ---- */

/** Parses length bytes (a NUL among them ends the text, as in a file) into a
 * new parsed message (kind 2), the same message EmlLoadMessage gives for a
 * file of those bytes; the bytes are copied. -14 without bytes or with a
 * negative length. */
EML_API EmlStatus EmlLoadMessageFromMemory(EmlHandle** message, const void* bytes, int32_t length);
/** The text EmlSaveMessage writes for a parsed message (kind 2), by the
 * two-call rule; rendered afresh on each call. */
EML_API EmlStatus EmlRenderMessage(EmlHandle* message, char* buffer, int32_t* size);
/** The bytes a parsed message (kind 2) was parsed from, exactly as read, as a
 * byte block: a loaded or retrieved message's whole text (a NUL and what
 * follows it included), an encapsulated message's text; 0 bytes for a
 * message parsed from nothing. */
EML_API EmlStatus EmlGetOriginalMessage(EmlHandle* message, void* buffer, int32_t* size);

/* ---- Dialogs ---- */

/** Bits of EmlShowComposeDialog. */
enum EmlComposeDialogOptions {
    EML_CDLG_DEFAULT = 0,       /**< Close leaves the message unchanged */
    EML_CDLG_ENABLE_UPDATE = 1, /**< Close after changes offers the update (result 3) */
    EML_CDLG_TOPMOST = 2        /**< the dialog stays above all other windows */
};

/** The composition dialog for an outgoing message (kind 1), modal over
 * ownerWindow (as for EmlShowViewDialog): the user edits recipients,
 * subject, plain body, attachments and importance and sends the message
 * through client (connected, logged in when it has a user name, and closed
 * again by the dialog), or closes it. progress (may be NULL) is installed
 * on client while the dialog runs and reports the send; it is called on
 * the calling thread. Returns 2 sent, 3 the message updated with the
 * dialog's content (only with EML_CDLG_ENABLE_UPDATE, when the user accepts
 * it at close), 4 closed unchanged; a failed send gives its status (the
 * message then already holds the dialog's content); -5, -102, -103 as for
 * EmlShowViewDialog. Neither client nor message may be used by another
 * thread while the dialog runs. */
EML_API EmlStatus EmlShowComposeDialog(EmlSmtpClient* client, EmlHandle* message,
                                       uint32_t ownerWindow, const char* caption, uint32_t options,
                                       EmlSendProgress progress, intptr_t userData);

/** Bits of EmlShowViewDialog. */
enum EmlViewDialogOptions {
    EML_VDLG_DEFAULT = 0,         /**< Close only */
    EML_VDLG_ENABLE_REPLY = 1,    /**< offers Reply (result 5) */
    EML_VDLG_ENABLE_REPLYALL = 2, /**< offers Reply to All (result 6) */
    EML_VDLG_ENABLE_FORWARD = 4,  /**< offers Forward (result 7) */
    EML_VDLG_ENABLE_SAVEAS = 8    /**< offers File, Save As... */
};

/** The viewing dialog for a parsed message (kind 2) or an entity (kind 3,
 * shown as a message of its own), modal over ownerWindow (an X11 window id;
 * 0 centres it on the screen), caption NULL for none. Returns when it
 * closes: 5 Reply, 6 Reply to All, 7 Forward (each only when its option bit
 * is set), 8 closed; -5 when the dialog could not start, -102 when
 * ownerWindow is no window (any nonzero one without a display), -103 when
 * no dialog can be shown (no display, the toolkit plugin libzepotoolkit.so
 * missing beside this library or of another version). A kind-2 message
 * must not be used by another thread while its dialog runs. Attachments
 * are copied into a private directory (mode 0700) that the dialog removes
 * when it closes. Dialogs run on a thread of the toolkit's own; the calling
 * thread waits. */
EML_API EmlStatus EmlShowViewDialog(EmlHandle* handle, uint32_t ownerWindow, const char* caption,
                                    uint32_t options);

/* ---- Secure connections ---- */

/** How a client's connection is secured (EmlSetSecurity). */
enum EmlSecurity {
    EML_SECURITY_NONE = 0,     /**< plain text, the default */
    EML_SECURITY_STARTTLS = 1, /**< STARTTLS (SMTP) or STLS (POP3), required: -104 without */
    EML_SECURITY_STARTTLS_OFFERED = 2, /**< STARTTLS / STLS when the server offers it */
    EML_SECURITY_IMPLICIT = 3          /**< TLS from the first byte (ports 465, 995) */
};

/** The security of either kind of client (pass the client pointer), used
 * from its next connection on; -14 for a value outside EmlSecurity. With
 * TLS the server's certificate is verified by default: -105 when it is
 * refused, -104 when no secure connection can be made (TLS 1.2 at least). */
EML_API EmlStatus EmlSetSecurity(void* client, int32_t security);
/** Whether the server's certificate is verified (nonzero, the default) or
 * accepted whatever it is (0: only for servers known otherwise, e.g. by a
 * pinned key). */
EML_API EmlStatus EmlSetCertificateCheck(void* client, int32_t verify);
/** A file of trusted authority certificates (PEM) used instead of the
 * system's store; NULL or "" goes back to the system's store. */
EML_API EmlStatus EmlSetCaFile(void* client, const char* path);
/** A directory of trusted authority certificates (hashed names, as the
 * c_rehash tool makes) used instead of the system's store; NULL or "" clears. */
EML_API EmlStatus EmlSetCaDirectory(void* client, const char* path);
/** The server's key pinned: the base64 SHA-256 of its certificate's
 * SubjectPublicKeyInfo (44 characters); a server with another key is
 * refused with -105. NULL or "" clears; -14 for a text of another form. */
EML_API EmlStatus EmlSetPinnedKey(void* client, const char* pin);

/** The SMTP login mechanisms (EmlSmtpSetAuthMechanism). */
enum EmlAuthMechanism {
    EML_AUTH_LOGIN = 0,    /**< AUTH LOGIN, the default */
    EML_AUTH_PLAIN = 1,    /**< AUTH PLAIN: user name and password in one response */
    EML_AUTH_XOAUTH2 = 2,  /**< XOAUTH2: the user name and the token of EmlSmtpSetToken */
    EML_AUTH_AUTOMATIC = 3 /**< XOAUTH2 when a token is set, else PLAIN, else LOGIN, as listed
                                by the server's EHLO (LOGIN when it lists none) */
};

/** The mechanism EmlSmtpLogin uses; -14 for a value outside EmlAuthMechanism.
 * A refused login is -8. */
EML_API EmlStatus EmlSmtpSetAuthMechanism(EmlSmtpClient* client, int32_t mechanism);
/** Stores a copy of the bearer token for XOAUTH2 (NULL clears); the token
 * replaced, like the credentials, is wiped from memory, and so are they all
 * when the client is closed. XOAUTH2 without a token is -5. */
EML_API EmlStatus EmlSmtpSetToken(EmlSmtpClient* client, const char* token);

/* ---- Protocol trace ---- */

/** A protocol trace line: direction 0 sent, 1 received; line without its
 * CR LF, valid during the call only. */
typedef void (*EmlTrace)(void* client, int32_t direction, const char* line, intptr_t userData);

/** Traces every command and reply of either kind of client (NULL stops).
 * Message data shows its first 5 lines and then its size, unless withData
 * is nonzero. What carries a secret (AUTH exchanges, the PASS argument)
 * reads "<redacted>". */
EML_API EmlStatus EmlSetTrace(void* client, EmlTrace callback, intptr_t userData, int32_t withData);

#ifdef __cplusplus
}
#endif

#endif /* ZEPO_EMAIL_H */
