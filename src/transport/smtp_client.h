// SmtpClient: the SMTP side of a MailConnection (RFC 5321): greeting, EHLO
// with a HELO fallback, AUTH LOGIN (RFC 4954 with the LOGIN mechanism's
// prompts), the envelope, the dot-stuffed data (section 4.5.2) and QUIT.
// Each step checks the reply code it expects.
//
// Operations return 1 on success and 0 on failure with Status() set; beyond
// the connection's own failures: -7 an unexpected reply (or a line out of shape), -8 login refused,
// -5 AUTH without an accepted EHLO or RCPT without an address, -11 no
// recipient, -14 an argument that would break its command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/mail_connection.h"

namespace eml {

class OutgoingMessage;

class SmtpClient : public MailConnection {
  public:
    static constexpr std::uint16_t kDefaultPort = 25;

    // How Authenticate logs in: AUTH LOGIN (the default), AUTH PLAIN (RFC
    // 4616), XOAUTH2 (user name and bearer token), or the first of
    // XOAUTH2 (when a token is set), PLAIN and LOGIN that the server's
    // EHLO lists (LOGIN when it lists none).
    enum class AuthMechanism : std::int32_t {
        kLogin = 0,
        kPlain = 1,
        kXOAuth2 = 2,
        kAutomatic = 3,
    };

    SmtpClient() { SetServerPort(kDefaultPort); }
    // The credentials are wiped from memory.
    ~SmtpClient() override;

    // Opens the connection and expects the 220 greeting (else QUIT, -7).
    // On any failure the socket is closed.
    int Connect() override;
    // Connect and Hello; when Hello fails the socket is closed too (after
    // QUIT when the server refused it), so later commands find no session.
    int Open();
    // QUIT; the socket is closed only when the server answers 221.
    int Disconnect() override;

    // EHLO, and HELO when EHLO is refused. The client names itself by the
    // official name of the local host, or by the address literal of its end
    // of the connection when that name cannot be resolved.
    int Hello();
    // AUTH LOGIN: the user name answers the first challenge unless that one
    // decodes to a password prompt, then the password goes first; the
    // second challenge gets the other. A third challenge is -7.
    int AuthLogin();
    // AUTH PLAIN with the initial response; -8 when refused.
    int AuthPlain();
    // AUTH XOAUTH2 with the user name and token; -8 when refused (the
    // server's error challenge is answered with an empty line).
    int AuthXOAuth2();
    // Logs in by the mechanism chosen; -5 without an accepted EHLO.
    int Authenticate();
    void SetAuthMechanism(AuthMechanism mechanism) noexcept { mechanism_ = mechanism; }
    AuthMechanism GetAuthMechanism() const noexcept { return mechanism_; }
    // The mechanism Authenticate uses on this session.
    AuthMechanism ChosenMechanism() const noexcept;
    int MailFrom(const char* address);
    int RcptTo(const char* address);
    // DATA, the dot-stuffed text ending in CR LF, and ".". A null text sends
    // an empty message.
    int SendData(const char* text, bool withProgress);
    int SendData(std::string_view text, bool withProgress);
    // The host's own command, one line: CR LF is added when missing, and a
    // CR or LF before that end is -14 with nothing sent. Succeeds once the
    // whole reply (all its lines) has arrived, whatever its code.
    int SendCommand(const char* command);

    // Renders the message and sends it on an open, introduced connection.
    // After a transaction on this connection failed part-way (MAIL, RCPT or
    // the data refused or not answered), RSET comes first (-7 when refused).
    int SendMessage(OutgoingMessage& message, bool clearAfter, bool withProgress);
    // The whole conversation: connect, hello, optional login, send, quit.
    int ConnectAndSend(OutgoingMessage& message, bool login, bool clearAfter, bool withProgress);

    // Reads one whole reply (all its lines) into LastResponse.
    int ReadReply();
    bool ReplyComplete() const noexcept;
    // The reply's code, -1 without a reply of at least 5 characters.
    int ReplyCode() const noexcept;
    // The reply without its code and separator and without its final CR LF,
    // by the two-call rule; -1 without a reply of at least 5 characters.
    std::int32_t ReplyText(char* buffer, std::int32_t size) const noexcept;

    // Each stores a copy (none clears); 0 with status -1 when memory runs out.
    int SetUserName(const char* userName) noexcept;
    int SetPassword(const char* password) noexcept;
    // The bearer token for XOAUTH2; the one replaced is wiped.
    int SetToken(const char* token) noexcept;

    bool EhloAccepted() const noexcept { return ehloAccepted_; }
    const MailString& UserName() const noexcept { return userName_; }
    const MailString& Password() const noexcept { return password_; }

  private:
    // The data phase for text followed by body (empty but for a message
    // rendered apart).
    int SendDataSteps(const char* text, std::size_t length, std::string_view body,
                      bool withProgress);
    int SendEnvelopeAndData(OutgoingMessage& message, std::string_view body, bool withProgress);
    // Renders the message for sending: apart (body viewing the message's
    // own body text) when its text is cleared after the send.
    int Render(OutgoingMessage& message, bool clearAfter, std::string_view& body);
    int Command(std::string_view command);
    int ExpectCode(int code, EngineStatus otherwise);
    // The 250 that ends the data, which ends the transaction.
    int DataAccepted();
    // RSET when a transaction was left open.
    int ResetIfNeeded();
    int EnvelopeCommand(const char* verb, const char* address);
    // QUIT after a failure, keeping the status of the failure.
    void DisconnectKeepingStatus();
    // Closes the socket without QUIT, keeping the status of the failure.
    void CloseKeepingStatus();
    // After an accepted EHLO: STARTTLS and EHLO again when the security
    // setting asks for it and the server offers it (-104 when it must and
    // cannot be had).
    int StartTlsAfterHello(const std::string& hello);
    // QUIT and close with -104.
    int RefuseInsecure();

    // AUTH with an initial response; -8 when the server refuses it.
    int AuthInitial(std::string_view mechanism, std::string_view response);

    bool ehloAccepted_ = false;
    AuthMechanism mechanism_ = AuthMechanism::kLogin;
    MailString token_;
    // The mechanisms of the AUTH line of the last accepted EHLO.
    std::string authMechanisms_;
    bool needsReset_ = false;  // a transaction may be left open on the server
    MailString userName_;
    MailString password_;
};

// Pieces of the protocol, exposed for their tests.
namespace smtp {

// Whether the reply in text is complete, walking its lines from lineStart
// (a line's first character); lineStart is left at the last line examined
// so a reply that grows can be walked on from there.
bool ReplyCompleteFrom(std::string_view text, std::size_t& lineStart) noexcept;
// Whether every line of text that has ended, from lineStart on, starts with
// three digits followed by a space, "-" or its line end; lineStart is left
// at the first line not yet ended.
bool ReplyLinesShaped(std::string_view text, std::size_t& lineStart) noexcept;

// Whether an EHLO reply lists the extension keyword (ignoring case) at the
// start of one of its lines after the first.
bool ListsExtension(std::string_view reply, std::string_view keyword) noexcept;
// The argument text of the EHLO line of that keyword ("PLAIN LOGIN" of
// "250-AUTH PLAIN LOGIN"; also "AUTH=..."), empty when not listed.
std::string_view ExtensionArguments(std::string_view reply, std::string_view keyword) noexcept;
// Whether a space-separated list holds word, ignoring case.
bool ListHolds(std::string_view list, std::string_view word) noexcept;
// The XOAUTH2 initial response before base64: "user=U^Aauth=Bearer T^A^A".
std::string XOAuth2Response(std::string_view user, std::string_view token);

// Whether text is exactly one complete reply, nothing after its last line.
bool ReplyEndsText(std::string_view text) noexcept;

// The envelope form of a stored address: trimmed of spaces, with one
// enclosing pair of angle brackets removed.
std::string_view EnvelopeAddress(std::string_view address) noexcept;

// Whether a decoded AUTH LOGIN challenge asks for the user name: "Username"
// or "User Name" ignoring case, after trailing NULs, spaces and one ":" are
// removed.
bool IsUserNamePrompt(std::string_view challenge) noexcept;
// Whether it asks for the password: "Password" ignoring case, with the same
// tolerance.
bool IsPasswordPrompt(std::string_view challenge) noexcept;

// The text with a "." added before every line that begins with "." (a line
// begins after CR LF, and also after a bare LF or CR), ending in CR LF,
// followed by ".\r\n". May throw std::bad_alloc.
std::string DotStuff(std::string_view text);

// DotStuff's text handed out as pieces of the text itself, for a send that
// doubles the dots as it writes: a doubled dot is the text's dot twice, at
// the end of one piece and the start of the next. The text may come in two
// parts, head and body, stuffed as one text. The parts must outlive it.
class DotStuffedPieces final : public MailConnection::PieceSource {
  public:
    explicit DotStuffedPieces(std::string_view text) noexcept : DotStuffedPieces(text, {}) {}
    DotStuffedPieces(std::string_view head, std::string_view body) noexcept;
    // The length of DotStuff's text.
    std::size_t size() const noexcept { return size_; }
    std::size_t Next(std::string_view* pieces, std::size_t max) override;

  private:
    enum class Stage { kText, kLineEnd, kMarker, kDone };
    std::string_view parts_[2];
    bool bodyStartsLine_ = true;  // whether a line begins where the body does
    bool endsWithCrLf_ = false;
    std::size_t size_ = 0;
    std::size_t part_ = 0;        // the part being handed out
    std::size_t runStart_ = 0;    // where its next piece begins
    std::size_t searchFrom_ = 0;  // where its next line-starting dot is looked for
    Stage stage_ = Stage::kText;
};

}  // namespace smtp

}  // namespace eml
