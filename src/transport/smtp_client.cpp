#include "transport/smtp_client.h"

#include <cstring>

#include "codecs/base64.h"
#include "compose/envelope.h"
#include "compose/outgoing_message.h"
#include "platform/host_name.h"
#include "platform/sockets.h"
#include "text/text_out.h"
#include "writer/mime_writer.h"

namespace eml {

namespace smtp {

bool ReplyCompleteFrom(std::string_view text, std::size_t& lineStart) noexcept {
    std::size_t p = lineStart;
    for (;;) {
        lineStart = p;
        if (p > text.size() || text.size() - p < 5) return false;
        // "250\r\n": the three digits alone end the reply.
        if (text[p + 3] == '\r' && text[p + 4] == '\n') return true;
        // "250 text\r\n": the last line, complete once its CR LF is there.
        if (text[p + 3] == ' ') return text.find("\r\n", p + 4) != std::string_view::npos;
        // "250-text\r\n" (or any other separator): more lines follow.
        std::size_t lineEnd = text.find("\r\n", p + 3);
        if (lineEnd == std::string_view::npos) return false;
        p = lineEnd + 2;
    }
}

bool ReplyLinesShaped(std::string_view text, std::size_t& lineStart) noexcept {
    for (;;) {
        std::size_t lineEnd = text.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos) return true;  // judged once it ends
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        for (std::size_t i = 0; i < 3; ++i) {
            if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
        }
        if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return false;
        lineStart = lineEnd + 2;
    }
}

std::string_view EnvelopeAddress(std::string_view address) noexcept {
    address = TrimSpaces(address);
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
        address = address.substr(1, address.size() - 2);
    }
    return address;
}

namespace {

// A decoded prompt without its trailing NULs, spaces and one ":".
std::string_view PromptWord(std::string_view challenge) noexcept {
    while (!challenge.empty() && (challenge.back() == '\0' || challenge.back() == ' ')) {
        challenge.remove_suffix(1);
    }
    if (!challenge.empty() && challenge.back() == ':') challenge.remove_suffix(1);
    return challenge;
}

}  // namespace

bool IsUserNamePrompt(std::string_view challenge) noexcept {
    const std::string_view word = PromptWord(challenge);
    return EqualsNoCase(word, "Username") || EqualsNoCase(word, "User Name");
}

bool IsPasswordPrompt(std::string_view challenge) noexcept {
    return EqualsNoCase(PromptWord(challenge), "Password");
}

namespace {

// The position of the next "." at or after from that begins a line, or npos.
// Jumps with memchr from dot to dot, which are rare in message text (and
// absent from base64), rather than stopping at every line end. A line here
// also begins after a bare LF or CR (texts may hold them, e.g. a forwarded
// message): servers that take those for line ends would otherwise read
// "\n.\r\n" as the end of the data and what follows as commands.
// startsLine: whether a line begins at text[0] (the text may continue one).
std::size_t NextLineDot(std::string_view text, std::size_t from, bool startsLine = true) {
    while (from < text.size()) {
        const void* hit = std::memchr(text.data() + from, '.', text.size() - from);
        if (hit == nullptr) return std::string_view::npos;
        const std::size_t dot = static_cast<const char*>(hit) - text.data();
        if (dot == 0 ? startsLine : text[dot - 1] == '\n' || text[dot - 1] == '\r') return dot;
        from = dot + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::string DotStuff(std::string_view text) {
    // Count the lines that begin with "." so the copy is sized once.
    std::size_t dots = 0;
    for (std::size_t at = NextLineDot(text, 0); at != std::string_view::npos;
         at = NextLineDot(text, at + 1)) {
        ++dots;
    }
    const bool endsWithCrLf = text.size() >= 2 && text.substr(text.size() - 2) == "\r\n";
    std::string out;
    out.reserve(text.size() + dots + (endsWithCrLf ? 0 : 2) + 3);
    std::size_t runStart = 0;
    for (std::size_t at = NextLineDot(text, 0); at != std::string_view::npos;
         at = NextLineDot(text, at + 1)) {
        out.append(text.data() + runStart, at - runStart);
        out.push_back('.');
        runStart = at;
    }
    out.append(text.data() + runStart, text.size() - runStart);
    if (!endsWithCrLf) out.append("\r\n");
    out.append(".\r\n");
    return out;
}

DotStuffedPieces::DotStuffedPieces(std::string_view head, std::string_view body) noexcept
    : parts_{head, body} {
    bodyStartsLine_ = head.empty() || head.back() == '\n' || head.back() == '\r';
    std::size_t dots = 0;
    for (std::size_t part = 0; part < 2; ++part) {
        const bool startsLine = part == 0 || bodyStartsLine_;
        for (std::size_t at = NextLineDot(parts_[part], 0, startsLine);
             at != std::string_view::npos; at = NextLineDot(parts_[part], at + 1, startsLine)) {
            ++dots;
        }
    }
    // The last two characters of the whole text, which may straddle the parts.
    char last[2] = {'\0', '\0'};
    for (std::string_view part : parts_) {
        for (std::size_t i = part.size() > 2 ? part.size() - 2 : 0; i < part.size(); ++i) {
            last[0] = last[1];
            last[1] = part[i];
        }
    }
    endsWithCrLf_ = last[0] == '\r' && last[1] == '\n';
    size_ = head.size() + body.size() + dots + (endsWithCrLf_ ? 0 : 2) + 3;
}

std::size_t DotStuffedPieces::Next(std::string_view* pieces, std::size_t max) {
    std::size_t n = 0;
    while (n < max && stage_ != Stage::kDone) {
        switch (stage_) {
            case Stage::kText: {
                const std::string_view text = parts_[part_];
                const std::size_t dot =
                    NextLineDot(text, searchFrom_, part_ == 0 || bodyStartsLine_);
                if (dot == std::string_view::npos) {
                    if (runStart_ < text.size()) pieces[n++] = text.substr(runStart_);
                    runStart_ = 0;
                    searchFrom_ = 0;
                    if (++part_ == 2) stage_ = Stage::kLineEnd;
                    break;
                }
                pieces[n++] = text.substr(runStart_, dot + 1 - runStart_);
                runStart_ = dot;
                searchFrom_ = dot + 1;
                break;
            }
            case Stage::kLineEnd:
                if (!endsWithCrLf_) pieces[n++] = "\r\n";
                stage_ = Stage::kMarker;
                break;
            default:
                pieces[n++] = ".\r\n";
                stage_ = Stage::kDone;
                break;
        }
    }
    return n;
}

namespace {

// The line of an EHLO reply (after the first) whose keyword is keyword,
// without its code; false when none. "AUTH=LOGIN" counts for "AUTH".
bool FindExtension(std::string_view reply, std::string_view keyword, std::string_view& found) {
    std::size_t at = reply.find('\n');
    while (at != std::string_view::npos && at + 1 < reply.size()) {
        const std::size_t start = at + 1;
        at = reply.find('\n', start);
        std::string_view line =
            reply.substr(start, (at == std::string_view::npos ? reply.size() : at) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 4) continue;
        line.remove_prefix(4);
        const std::size_t end = line.find_first_of(" =");
        if (EqualsNoCase(line.substr(0, end), keyword)) {
            found = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

bool ListsExtension(std::string_view reply, std::string_view keyword) noexcept {
    std::string_view arguments;
    return FindExtension(reply, keyword, arguments);
}

std::string_view ExtensionArguments(std::string_view reply, std::string_view keyword) noexcept {
    std::string_view arguments;
    return FindExtension(reply, keyword, arguments) ? arguments : std::string_view();
}

bool ListHolds(std::string_view list, std::string_view word) noexcept {
    while (!list.empty()) {
        const std::size_t space = list.find(' ');
        if (EqualsNoCase(list.substr(0, space), word)) return true;
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
    }
    return false;
}

std::string XOAuth2Response(std::string_view user, std::string_view token) {
    std::string response = "user=";
    response.append(user);
    response.append(
        "\x01"
        "auth=Bearer ");
    response.append(token);
    response.append("\x01\x01");
    return response;
}

bool ReplyEndsText(std::string_view text) noexcept {
    std::size_t lineStart = 0;
    if (!ReplyCompleteFrom(text, lineStart)) return false;
    const std::size_t lf = text.find('\n', lineStart);
    return lf != std::string_view::npos && lf + 1 == text.size();
}

}  // namespace smtp

namespace {

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// --- replies ---

int SmtpClient::ReadReply() {
    // The whole reply within one time-out and the reply caps.
    ReplyWindow window(*this, kMaxSmtpReply);
    if (!ReceiveText("\r\n", false)) return 0;
    if (LastResponse().size() < 5) return Fail(status::kUnexpectedResponse);
    std::size_t shapeFrom = 0;
    if (!smtp::ReplyLinesShaped(LastResponse().view(), shapeFrom))
        return Fail(status::kUnexpectedResponse);
    std::size_t lineStart = 0;
    if (smtp::ReplyCompleteFrom(LastResponse().view(), lineStart)) return 1;
    // A multi-line reply that arrives in pieces: gather them, walking the
    // lines on from where the last walk stopped. LastResponse is none while
    // they are gathered, as after any failure.
    return Guard([&] {
        std::string reply = MutableLastResponse().Take();
        do {
            // A CR at the end is completed by the LF that starts the next
            // read: that LF alone ends the receive.
            if (!ReceiveText(reply.back() == '\r' ? "\n" : "\r\n", false)) return 0;
            reply.append(MutableLastResponse().Take());
            if (!smtp::ReplyLinesShaped(reply, shapeFrom)) return Fail(status::kUnexpectedResponse);
        } while (!smtp::ReplyCompleteFrom(reply, lineStart));
        MutableLastResponse().Adopt(std::move(reply));
        return 1;
    });
}

bool SmtpClient::ReplyComplete() const noexcept {
    if (LastResponse().IsNone()) return false;
    std::size_t lineStart = 0;
    return smtp::ReplyCompleteFrom(LastResponse().view(), lineStart);
}

int SmtpClient::ReplyCode() const noexcept {
    std::string_view reply = LastResponse().view();
    if (LastResponse().IsNone() || reply.size() < 5) return -1;
    int code = 0;
    for (std::size_t i = 0; i < 3 && reply[i] >= '0' && reply[i] <= '9'; ++i) {
        code = code * 10 + (reply[i] - '0');
    }
    return code;
}

std::int32_t SmtpClient::ReplyText(char* buffer, std::int32_t size) const noexcept {
    std::string_view reply = LastResponse().view();
    if (LastResponse().IsNone() || reply.size() < 5) return -1;
    std::string_view text =
        reply.size() >= 6 ? reply.substr(4, reply.size() - 6) : std::string_view();
    return CopyOutText(text, buffer, size);
}

int SmtpClient::Command(std::string_view command) {
    if (!SendText(command, false)) return 0;
    return ReadReply();
}

int SmtpClient::ExpectCode(int code, EngineStatus otherwise) {
    if (ReplyCode() != code) return Fail(otherwise);
    return 1;
}

// --- connection ---

int SmtpClient::Connect() {
    // A new session: no transaction is open.
    needsReset_ = false;
    if (!MailConnection::Connect()) return 0;
    if (!ReadReply()) {
        CloseKeepingStatus();
        return 0;
    }
    if (ReplyCode() != 220) {
        SetStatus(status::kUnexpectedResponse);
        DisconnectKeepingStatus();
        CloseKeepingStatus();
        return 0;
    }
    return 1;
}

int SmtpClient::Open() {
    if (!Connect()) return 0;
    if (Hello()) return 1;
    // A server that answered but refused is told QUIT; one that timed out
    // or hung up is not waited for again.
    if (Status() == status::kUnexpectedResponse) DisconnectKeepingStatus();
    CloseKeepingStatus();
    return 0;
}

int SmtpClient::Disconnect() {
    if (!Command("QUIT\r\n")) return 0;
    if (!ExpectCode(221, status::kUnexpectedResponse)) return 0;
    return MailConnection::Disconnect();
}

void SmtpClient::DisconnectKeepingStatus() {
    EngineStatus failure = Status();
    Disconnect();
    SetStatus(failure);
}

void SmtpClient::CloseKeepingStatus() {
    EngineStatus failure = Status();
    MailConnection::Disconnect();
    SetStatus(failure);
}

// --- introduction and login ---

int SmtpClient::Hello() {
    return Guard([&] {
        // The official local name when it resolves; many machines cannot
        // resolve their own name, and then the address literal of this end
        // of the connection stands in (RFC 5321 section 4.1.4).
        std::string name;
        platform::ResolvedHost host;
        std::string local = platform::LocalHostName();
        // Only a fully qualified name (one with a dot) counts: servers that
        // require one refuse a bare host name such as "vm".
        if (!local.empty() && local.size() < 256 && platform::ResolveHost(local.c_str(), host) &&
            !host.officialName.empty() && !HoldsLineBreak(host.officialName) &&
            host.officialName.find('.') != std::string::npos) {
            name = host.officialName;
        } else {
            if (!IsConnected()) return Fail(status::kFailed);
            name = platform::LocalAddressLiteral(Socket());
            if (name.empty()) return Fail(status::kSocketError);
        }
        std::string command = "EHLO " + name + "\r\n";
        if (!Command(command)) return 0;
        ehloAccepted_ = true;
        if (ReplyCode() == 250) {
            authMechanisms_.assign(smtp::ExtensionArguments(LastResponse().view(), "AUTH"));
            return StartTlsAfterHello(command);
        }
        // STARTTLS needs EHLO: a session that must be secured cannot go on.
        if (GetSecurity() == Security::kStartTlsRequired && !IsSecure()) {
            ehloAccepted_ = false;
            return RefuseInsecure();
        }

        command[0] = 'H';
        command[1] = 'E';
        if (!SendText(command, false)) {
            // The server may have closed after refusing EHLO: start over once.
            if (!Connect() || !SendText(command, false)) return 0;
        }
        if (!ReadReply()) return 0;
        if (!ExpectCode(250, status::kUnexpectedResponse)) return 0;
        ehloAccepted_ = false;
        return 1;
    });
}

int SmtpClient::RefuseInsecure() {
    SetStatus(status::kTlsFailed);
    DisconnectKeepingStatus();
    CloseKeepingStatus();
    return 0;
}

int SmtpClient::StartTlsAfterHello(const std::string& hello) {
    const Security mode = GetSecurity();
    if (IsSecure() || (mode != Security::kStartTlsRequired && mode != Security::kStartTlsOffered))
        return 1;
    if (!smtp::ListsExtension(LastResponse().view(), "STARTTLS")) {
        return mode == Security::kStartTlsOffered ? 1 : RefuseInsecure();
    }
    if (!Command("STARTTLS\r\n")) return 0;
    if (ReplyCode() != 220) {
        // Refused: a session that may stay plain goes on as it was.
        return mode == Security::kStartTlsOffered ? 1 : RefuseInsecure();
    }
    // Anything after the 220 came in plain text and is no handshake.
    if (!smtp::ReplyEndsText(LastResponse().view())) {
        SetStatus(status::kUnexpectedResponse);
        CloseKeepingStatus();
        return 0;
    }
    if (!StartTls()) return 0;
    // What the plain session said counts no more.
    ehloAccepted_ = false;
    authMechanisms_.clear();
    if (!Command(hello)) return 0;
    if (!ExpectCode(250, status::kUnexpectedResponse)) return 0;
    authMechanisms_.assign(smtp::ExtensionArguments(LastResponse().view(), "AUTH"));
    ehloAccepted_ = true;
    return 1;
}

SmtpClient::~SmtpClient() {
    userName_.Wipe();
    password_.Wipe();
    token_.Wipe();
}

SmtpClient::AuthMechanism SmtpClient::ChosenMechanism() const noexcept {
    if (mechanism_ != AuthMechanism::kAutomatic) return mechanism_;
    if (token_.IsPresent() && smtp::ListHolds(authMechanisms_, "XOAUTH2"))
        return AuthMechanism::kXOAuth2;
    if (smtp::ListHolds(authMechanisms_, "PLAIN")) return AuthMechanism::kPlain;
    return AuthMechanism::kLogin;
}

int SmtpClient::Authenticate() {
    switch (ChosenMechanism()) {
        case AuthMechanism::kPlain:
            return AuthPlain();
        case AuthMechanism::kXOAuth2:
            return AuthXOAuth2();
        default:
            return AuthLogin();
    }
}

namespace {

// Overwrites a text that held a secret.
void WipeText(std::string& text) noexcept {
    explicit_bzero(text.data(), text.size());
    text.clear();
}

// Wipes a text when the scope that built it ends, whichever way.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& text) noexcept : text_(text) {}
    ~WipeOnExit() { WipeText(text_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string& text_;
};

// A secret's base64 form in a string that the caller wipes.
void Base64Secret(std::string_view secret, std::string& out) {
    out.resize(static_cast<std::size_t>(
        Base64EncodedLength(static_cast<std::uint32_t>(secret.size()), true)));
    char* end = Base64EncodeInto(out.data(), secret.data(), secret.size());
    out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace

int SmtpClient::AuthInitial(std::string_view mechanism, std::string_view response) {
    std::string line;
    WipeOnExit wipeLine(line);
    std::string encoded;
    WipeOnExit wipeEncoded(encoded);
    Base64Secret(response, encoded);
    line.reserve(mechanism.size() + encoded.size() + 8);
    line.append("AUTH ");
    line.append(mechanism);
    line.append(" ");
    line.append(encoded.empty() ? "=" : encoded);
    line.append("\r\n");
    RedactNextSend(5 + mechanism.size() + 1);
    RedactChallenges(true);
    const int answered = Command(line);
    RedactChallenges(false);
    if (!answered) return 0;
    if (ReplyCode() == 334) {
        // An error challenge (XOAUTH2's JSON): the empty answer ends it.
        if (!Command("\r\n")) return 0;
        return Fail(status::kAuthFailed);
    }
    return ExpectCode(235, status::kAuthFailed);
}

int SmtpClient::AuthPlain() {
    if (!ehloAccepted_) return Fail(status::kFailed);
    return Guard([&] {
        std::string response;
        WipeOnExit wipe(response);
        response.reserve(userName_.size() + password_.size() + 2);
        response.push_back('\0');
        response.append(userName_.view());
        response.push_back('\0');
        response.append(password_.view());
        return AuthInitial("PLAIN", response);
    });
}

int SmtpClient::AuthXOAuth2() {
    if (!ehloAccepted_) return Fail(status::kFailed);
    if (token_.IsNone()) return Fail(status::kFailed);
    return Guard([&] {
        std::string response = smtp::XOAuth2Response(userName_.view(), token_.view());
        WipeOnExit wipe(response);
        return AuthInitial("XOAUTH2", response);
    });
}

int SmtpClient::AuthLogin() {
    if (!ehloAccepted_) return Fail(status::kFailed);
    // The challenges are only prompts, but the whole exchange is kept out
    // of the trace.
    RedactChallenges(true);
    const int result = Guard([&] {
        if (!Command("AUTH LOGIN\r\n")) return 0;
        // The user name goes first unless the first challenge asks for the
        // password; the second challenge gets the other one, whatever it
        // says. Only a password prompt ever gets the password first, so an
        // odd or unreadable challenge never puts it in the user-name slot.
        bool passwordFirst = false;
        for (int exchange = 0; exchange < 2; ++exchange) {
            if (!ExpectCode(334, status::kUnexpectedResponse)) return 0;
            std::int32_t needed = ReplyText(nullptr, 0);
            if (needed < 0) return Fail(status::kFailed);
            if (exchange == 0) {
                std::string_view reply = LastResponse().view();
                std::string_view challenge = TrimSpaces(
                    reply.size() >= 6 ? reply.substr(4, reply.size() - 6) : std::string_view());
                DecodedData decoded;
                if (!Base64Decode(decoded, challenge)) return Fail(status::kNoMemory);
                passwordFirst = smtp::IsPasswordPrompt(decoded.view());
            }
            const bool sendPassword = (exchange == 0) == passwordFirst;
            const MailString& answer = sendPassword ? password_ : userName_;
            // One line, never broken: a CR LF inside a long value would end
            // the answer early and send its rest as a command.
            std::string line;
            if (!answer.empty()) {
                EncodedText encoded;
                if (!Base64Encode(encoded, answer.view(), true)) return Fail(status::kNoMemory);
                line.assign(encoded.view());
            }
            line.append("\r\n");
            RedactNextSend(0);
            const int answered = Command(line);
            WipeText(line);
            if (!answered) return 0;
        }
        // Both names are given: a third challenge is out of the exchange.
        if (ReplyCode() == 334) return Fail(status::kUnexpectedResponse);
        return ExpectCode(235, status::kAuthFailed);
    });
    RedactChallenges(false);
    return result;
}

int SmtpClient::SetUserName(const char* userName) noexcept {
    userName_.Wipe();
    if (!userName_.Assign(userName)) return Fail(status::kNoMemory);
    return 1;
}

int SmtpClient::SetPassword(const char* password) noexcept {
    password_.Wipe();
    if (!password_.Assign(password)) return Fail(status::kNoMemory);
    return 1;
}

int SmtpClient::SetToken(const char* token) noexcept {
    token_.Wipe();
    if (!token_.Assign(token)) return Fail(status::kNoMemory);
    return 1;
}

// --- envelope and data ---

int SmtpClient::EnvelopeCommand(const char* verb, const char* address) {
    std::string_view envelope =
        address != nullptr ? smtp::EnvelopeAddress(address) : std::string_view();
    if (HoldsLineBreak(envelope)) return Fail(status::kInvalidParameter);
    return Guard([&] {
        std::string command(verb);
        command.append(envelope);
        command.append(">\r\n");
        if (!Command(command)) return 0;
        return ExpectCode(250, status::kUnexpectedResponse);
    });
}

int SmtpClient::MailFrom(const char* address) {
    // From here until the data is accepted the server may be inside a
    // transaction; a failure on the way leaves it there for RSET to end.
    needsReset_ = true;
    return EnvelopeCommand("MAIL FROM:<", address);
}

int SmtpClient::RcptTo(const char* address) {
    if (address == nullptr) return Fail(status::kFailed);
    // 251 (forwarded) is refused too: the client expects delivery as given.
    return EnvelopeCommand("RCPT TO:<", address);
}

int SmtpClient::SendData(const char* text, bool withProgress) {
    return SendDataSteps(text, text != nullptr ? std::strlen(text) : 0, {}, withProgress);
}

int SmtpClient::SendData(std::string_view text, bool withProgress) {
    return SendDataSteps(text.data() != nullptr ? text.data() : "", text.size(), {}, withProgress);
}

int SmtpClient::SendDataSteps(const char* text, std::size_t length, std::string_view body,
                              bool withProgress) {
    if (!Command("DATA\r\n")) return 0;
    if (!ExpectCode(354, status::kUnexpectedResponse)) return 0;
    if (text == nullptr) {
        if (!Command(".\r\n")) return 0;
        return DataAccepted();
    }
    // The dots are doubled as the text is written: no stuffed copy.
    smtp::DotStuffedPieces stuffed(std::string_view(text, length), body);
    if (!SendPieces(stuffed, stuffed.size(), withProgress)) return 0;
    if (!ReadReply()) return 0;
    return DataAccepted();
}

int SmtpClient::DataAccepted() {
    if (!ExpectCode(250, status::kUnexpectedResponse)) return 0;
    needsReset_ = false;
    return 1;
}

int SmtpClient::ResetIfNeeded() {
    if (!needsReset_) return 1;
    if (!Command("RSET\r\n")) return 0;
    if (!ExpectCode(250, status::kUnexpectedResponse)) return 0;
    needsReset_ = false;
    return 1;
}

int SmtpClient::SendCommand(const char* command) {
    if (command == nullptr) return Fail(status::kInvalidParameter);
    std::string_view text(command);
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
    // One command only: a line break inside would send the rest as others.
    if (HoldsLineBreak(text)) return Fail(status::kInvalidParameter);
    return Guard([&] {
        std::string line(text);
        line.append("\r\n");
        return Command(line);
    });
}

// --- whole messages ---

int SmtpClient::SendEnvelopeAndData(OutgoingMessage& message, std::string_view body,
                                    bool withProgress) {
    const Mailbox* author = AuthorAt(message, 0);
    if (!MailFrom(author != nullptr ? author->address.OrNull() : nullptr)) return 0;
    const int count = RecipientCount(message);
    if (count == 0) return Fail(status::kNoRecipients);
    for (int i = 0; i < count; ++i) {
        const Mailbox* recipient = RecipientAt(message, i);
        if (recipient != nullptr && !RcptTo(recipient->address.OrNull())) return 0;
    }
    const std::string_view text = GetMessageText(message);
    return SendDataSteps(text.data() != nullptr ? text.data() : "", text.size(), body,
                         withProgress);
}

int SmtpClient::Render(OutgoingMessage& message, bool clearAfter, std::string_view& body) {
    // A text that is cleared after the send need not hold a body that goes
    // out as it is stored: that is written straight from the message.
    body = {};
    const int rendered =
        clearAfter ? RenderMessageApart(message, body) : RenderMessage(message, false);
    return rendered ? 1 : Fail(message.status);
}

// Both run only operations that guard themselves: nothing here throws.
int SmtpClient::SendMessage(OutgoingMessage& message, bool clearAfter, bool withProgress) {
    std::string_view body;
    if (!Render(message, clearAfter, body)) return 0;
    // A transaction that failed before is ended first; the server is left
    // in the one that fails now until the next message.
    if (!ResetIfNeeded() || !SendEnvelopeAndData(message, body, withProgress)) {
        ClearMessageText(message);
        return 0;
    }
    if (clearAfter) ClearMessageText(message);
    return 1;
}

int SmtpClient::ConnectAndSend(OutgoingMessage& message, bool login, bool clearAfter,
                               bool withProgress) {
    std::string_view body;
    if (!Render(message, clearAfter, body)) return 0;
    if (!Connect()) {
        ClearMessageText(message);
        return 0;
    }
    if (!Hello() || (login && !Authenticate()) ||
        !SendEnvelopeAndData(message, body, withProgress)) {
        // QUIT, but the failure that ended the conversation is the one reported.
        DisconnectKeepingStatus();
        ClearMessageText(message);
        return 0;
    }
    if (clearAfter) ClearMessageText(message);
    Disconnect();
    return 1;
}

}  // namespace eml
