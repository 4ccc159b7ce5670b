#include "transport/pop3_client.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>

#include "parser/mime_tree.h"

namespace eml {

namespace {

constexpr std::string_view kEndMarker = "\r\n.\r\n";

bool IsPositiveText(std::string_view text) noexcept {
    std::size_t p = 0;
    while (p < text.size() && text[p] == ' ') ++p;
    if (text.size() - p < 3) return false;
    return text[p] == '+' && (text[p + 1] == 'O' || text[p + 1] == 'o') &&
           (text[p + 2] == 'K' || text[p + 2] == 'k');
}

// The decimal number at the start of text; stops at the first non-digit,
// saturating at the 32-bit maximum.
std::int32_t LeadingNumber(std::string_view text) noexcept {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return std::numeric_limits<std::int32_t>::max();
        }
    }
    return static_cast<std::int32_t>(value);
}

bool HoldsLineBreak(const MailString& text) noexcept {
    return text.view().find_first_of("\r\n") != std::string_view::npos;
}

// Normalises a [from, to] range of positions over text as the reply parsers
// take it: to below 0 is the last character, from below 0 is 0. False when
// the range lies outside the text or is reversed.
bool NormaliseRange(std::string_view text, std::int32_t& from, std::int32_t& to) noexcept {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    const auto size = static_cast<std::int32_t>(text.size());
    if (to < 0) to = size - 1;
    if (from < 0) from = 0;
    return from < size && to < size && from <= to;
}

std::int32_t SkipSpaces(std::string_view text, std::int32_t at, std::int32_t to) noexcept {
    while (at <= to && text[at] == ' ') ++at;
    return at;
}

// The position of the next space in [at, to], or -1.
std::int32_t NextSpace(std::string_view text, std::int32_t at, std::int32_t to) noexcept {
    for (; at <= to; ++at) {
        if (text[at] == ' ') return at;
    }
    return -1;
}

// The status line of a reply as it arrived, NUL bytes kept: up to the first
// CR that a LF follows once the NULs are dropped, as the receive saw it.
std::string_view RawStatusLine(std::string_view raw) noexcept {
    for (std::size_t cr = raw.find('\r'); cr != std::string_view::npos;
         cr = raw.find('\r', cr + 1)) {
        std::size_t next = cr + 1;
        while (next < raw.size() && raw[next] == '\0') ++next;
        if (next < raw.size() && raw[next] == '\n') return raw.substr(0, cr);
    }
    return raw;
}

// The fields of a positive status line as it arrived, after its "+OK".
// Fields are separated by spaces; a NUL separates them too, so that dropping
// it never joins two fields into one.
class StatusFields {
  public:
    explicit StatusFields(std::string_view raw) noexcept : line_(RawStatusLine(raw)) {
        // The mark is judged on the text without NULs: its three characters
        // may have NULs between them here.
        SkipSeparators();
        for (int marked = 0; marked < 3 && at_ < line_.size(); ++at_) {
            if (line_[at_] != '\0') ++marked;
        }
    }

    // The next field; empty when the line has no more.
    std::string_view Next() noexcept {
        SkipSeparators();
        const std::size_t start = at_;
        while (at_ < line_.size() && !IsSeparator(line_[at_])) ++at_;
        return line_.substr(start, at_ - start);
    }

    // The next field as a number: one or more digits, at most the 32-bit
    // maximum; false for anything else.
    bool NextNumber(std::int32_t& value) noexcept {
        const std::string_view field = Next();
        if (field.empty()) return false;
        std::int64_t number = 0;
        for (char c : field) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + (c - '0');
            if (number > std::numeric_limits<std::int32_t>::max()) return false;
        }
        value = static_cast<std::int32_t>(number);
        return true;
    }

  private:
    static bool IsSeparator(char c) noexcept { return c == ' ' || c == '\0'; }
    void SkipSeparators() noexcept {
        while (at_ < line_.size() && IsSeparator(line_[at_])) ++at_;
    }

    std::string_view line_;
    std::size_t at_ = 0;
};

// A unique-id holds one or more printable ASCII characters (RFC 1939
// section 7).
bool IsUniqueId(std::string_view id) noexcept {
    if (id.empty()) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

}  // namespace

namespace pop3 {

void RemoveFraming(std::string& body) {
    body.resize(RemoveFraming(body.data(), body.size()));
}

std::size_t RemoveFraming(char* body, std::size_t size,
                          std::pair<std::size_t, std::size_t> headFree) {
    // One pass over the lines that begin with ".": the first that is ".\r\n"
    // alone is the end marker and ends the message (what follows it answers
    // nothing and is dropped); a line that begins with ".." loses its first
    // ".". The body's first line starts after the status line's CR LF. The
    // runs between them move down in place; nothing moves before the first.
    const std::string_view text(body, size);
    char* out = body;
    std::size_t read = 0;   // start of the run not yet copied
    std::size_t write = 0;  // end of the clean text
    // "\r\n." is looked for before the run known to lack it, then after it.
    const std::size_t runFrom = std::min(headFree.first, size);
    const std::size_t runTo = std::clamp(headFree.second, runFrom, size);
    const auto nextDotLine = [&](std::size_t from) {
        if (from < runFrom) {
            const std::size_t hit = text.substr(0, runFrom + 2).find("\r\n.", from);
            if (hit != std::string_view::npos) return hit + 2;
        }
        const std::size_t hit = text.find("\r\n.", from >= runTo ? from : std::max(from, runTo));
        return hit != std::string_view::npos ? hit + 2 : text.size();
    };
    std::size_t dot = text.starts_with('.') ? 0 : nextDotLine(0);
    const auto copyRun = [&](std::size_t runEnd) {
        if (write != read) std::memmove(out + write, body + read, runEnd - read);
        write += runEnd - read;
    };
    while (dot < text.size()) {
        if (text.compare(dot, 3, ".\r\n") == 0) break;
        if (dot + 1 < text.size() && text[dot + 1] == '.') {
            copyRun(dot);
            read = dot + 1;  // the second "." stays
        }
        dot = nextDotLine(dot + 1);
    }
    copyRun(dot);
    return write;
}

}  // namespace pop3

// --- reply checks ---

bool Pop3Client::IsPositive() const noexcept {
    if (LastResponse().IsNone()) return false;
    return IsPositiveText(LastResponse().view());
}

bool Pop3Client::ParseTwoNumbers(std::int32_t* first, std::int32_t* second, std::int32_t from,
                                 std::int32_t to) const noexcept {
    std::string_view text = LastResponse().view();
    if (!NormaliseRange(text, from, to)) return false;
    std::int32_t at = SkipSpaces(text, from, to);
    if (at > to) return false;
    std::int32_t space = NextSpace(text, at, to);
    if (space < 0) return false;
    if (first != nullptr) *first = LeadingNumber(text.substr(at));
    at = SkipSpaces(text, space, to);
    if (at > to) return false;
    if (second != nullptr) *second = LeadingNumber(text.substr(at));
    return true;
}

bool Pop3Client::ParseUniqueIdLine(UniqueIdRecord& record, std::int32_t from,
                                   std::int32_t to) const noexcept {
    std::string_view text = LastResponse().view();
    if (!NormaliseRange(text, from, to)) return false;
    std::int32_t at = SkipSpaces(text, from, to);
    std::int32_t space = at <= to ? NextSpace(text, at, to) : -1;
    if (space < 0) return false;
    record.number = LeadingNumber(text.substr(at));
    at = SkipSpaces(text, space, to);
    if (at > to) return false;
    int copied = 0;
    // The unique-id is printable ASCII (RFC 1939 section 7); it ends at
    // anything else, the CR of its line included, or after 70 characters.
    while (at <= to && copied < UniqueIdRecord::kMaxLength && text[at] >= 33 && text[at] <= 126) {
        record.uniqueId[copied++] = text[at++];
    }
    record.uniqueId[copied] = '\0';
    return true;
}

// --- conversation ---

int Pop3Client::OneLine(std::string_view command, std::string* raw) {
    if (!SendText(command, false)) return 0;
    ReplyWindow window(*this, std::numeric_limits<std::size_t>::max());
    if (raw == nullptr) return ReceiveText("\r\n", false);
    raw->clear();
    KeepRawReceive(raw);
    const int received = ReceiveText("\r\n", false);
    KeepRawReceive(nullptr);
    return received;
}

int Pop3Client::CheckTransaction(std::int32_t number, bool hasNumber) {
    if (!loggedIn_) return Fail(status::kFailed);
    if (hasNumber && number < 1) return Fail(status::kInvalidParameter);
    return 1;
}

int Pop3Client::Numbered(std::string_view verb, std::int32_t number, std::string* raw) {
    std::string command(verb);
    command.append(" ");
    command.append(std::to_string(number));
    command.append("\r\n");
    if (!OneLine(command, raw)) return 0;
    if (!IsPositive()) return Fail(status::kUnexpectedResponse);
    return 1;
}

int Pop3Client::Simple(std::string_view verb, std::int32_t number, bool hasNumber,
                       std::string* raw) {
    if (!CheckTransaction(number, hasNumber)) return 0;
    return Guard([&] {
        if (hasNumber) return Numbered(verb, number, raw);
        if (!OneLine(std::string(verb) + "\r\n", raw)) return 0;
        if (!IsPositive()) return Fail(status::kUnexpectedResponse);
        return 1;
    });
}

int Pop3Client::Connect() {
    if (!MailConnection::Connect()) return 0;
    // Whatever session an earlier connection had is gone with it.
    loggedIn_ = false;
    {
        ReplyWindow window(*this, std::numeric_limits<std::size_t>::max());
        if (!ReceiveText("\r\n", false)) return 0;
    }
    const Security mode = GetSecurity();
    if (IsSecure() || (mode != Security::kStartTlsRequired && mode != Security::kStartTlsOffered))
        return 1;
    return Guard([&] { return StartTlsAfterGreeting(mode == Security::kStartTlsRequired); });
}

int Pop3Client::StartTlsAfterGreeting(bool required) {
    // CAPA tells whether STLS is there (RFC 2595); a server without CAPA
    // answers one "-ERR" line.
    if (!SendText(std::string_view("CAPA\r\n"), false)) return 0;
    std::string statusLine;
    platform::ByteBuffer capabilities;
    {
        ReplyWindow window(*this, kMaxSmtpReply);
        const SplitReceive split{&statusLine, &capabilities, &IsPositiveText};
        if (!ReceiveSplit(kEndMarker, false, split)) return 0;
    }
    bool offered = false;
    if (IsPositiveText(statusLine)) {
        std::string_view rest = capabilities.view();
        while (!rest.empty() && !offered) {
            const std::size_t lf = rest.find('\n');
            std::string_view line = rest.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::string_view word = line.substr(0, line.find(' '));
            offered = word.size() == 4 && (word[0] | 0x20) == 's' && (word[1] | 0x20) == 't' &&
                      (word[2] | 0x20) == 'l' && (word[3] | 0x20) == 's';
            rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        }
    }
    if (offered) {
        if (!OneLine("STLS\r\n")) return 0;
        if (IsPositive()) {
            // Anything after the "+OK" line came in plain text: no handshake.
            const std::string_view reply = LastResponse().view();
            if (reply.find("\r\n") + 2 != reply.size()) {
                MailConnection::Disconnect();
                return Fail(status::kUnexpectedResponse);
            }
            return StartTls();
        }
    }
    if (!required) return 1;
    const EngineStatus failure = status::kTlsFailed;
    if (OneLine("QUIT\r\n")) MailConnection::Disconnect();
    MailConnection::Disconnect();
    return Fail(failure);
}

int Pop3Client::Disconnect() {
    if (!OneLine("QUIT\r\n")) return 0;
    if (!IsPositive()) return Fail(status::kUnexpectedResponse);
    loggedIn_ = false;
    return MailConnection::Disconnect();
}

int Pop3Client::Login() {
    if (loggedIn_ || userName_.IsNone() || password_.IsNone()) return Fail(status::kFailed);
    // A CR or LF would end the command early and send the rest as another.
    if (HoldsLineBreak(userName_) || HoldsLineBreak(password_))
        return Fail(status::kInvalidParameter);
    return Guard([&] {
        if (!OneLine(std::string("USER ").append(userName_.view()).append("\r\n"))) return 0;
        if (!IsPositive()) return Fail(status::kUnexpectedResponse);
        std::string pass = std::string("PASS ").append(password_.view()).append("\r\n");
        RedactNextSend(5);
        const int answered = OneLine(pass);
        explicit_bzero(pass.data(), pass.size());
        if (!answered) return 0;
        if (!IsPositive()) return Fail(status::kAuthFailed);
        loggedIn_ = true;
        return 1;
    });
}

// The replies with fields are read from their status line alone, as it
// arrived: what follows its CR LF answers nothing.

int Pop3Client::Stat(std::int32_t* count, std::int32_t* totalSize) {
    std::string raw;
    if (!Simple("STAT", 0, false, &raw)) return 0;
    StatusFields fields(raw);
    std::int32_t messages = 0, octets = 0;
    if (!fields.NextNumber(messages) || !fields.NextNumber(octets)) return Fail(status::kFailed);
    if (count != nullptr) *count = messages;
    if (totalSize != nullptr) *totalSize = octets;
    return 1;
}

int Pop3Client::ListSize(std::int32_t number, std::int32_t* size) {
    std::string raw;
    if (!Simple("LIST", number, true, &raw)) return 0;
    StatusFields fields(raw);
    std::int32_t listed = 0, octets = 0;
    if (!fields.NextNumber(listed) || !fields.NextNumber(octets)) return Fail(status::kFailed);
    if (size != nullptr) *size = octets;
    return 1;
}

int Pop3Client::UniqueId(std::int32_t number, UniqueIdRecord& record) {
    std::string raw;
    if (!Simple("UIDL", number, true, &raw)) return 0;
    StatusFields fields(raw);
    std::int32_t listed = 0;
    if (!fields.NextNumber(listed)) return Fail(status::kFailed);
    const std::string_view id = fields.Next();
    if (!IsUniqueId(id)) return Fail(status::kFailed);
    // A longer unique-id than RFC 1939 allows is cut to the record's room.
    const std::size_t kept = std::min<std::size_t>(id.size(), UniqueIdRecord::kMaxLength);
    record.number = listed;
    std::copy_n(id.data(), kept, record.uniqueId);
    record.uniqueId[kept] = '\0';
    return 1;
}

int Pop3Client::MarkForDelete(std::int32_t number) {
    return Simple("DELE", number, true);
}
int Pop3Client::UnMarkAll() {
    return Simple("RSET", 0, false);
}
int Pop3Client::SendNoop() {
    return Simple("NOOP", 0, false);
}

int Pop3Client::Retrieve(std::int32_t number, ParsedMessage& message, bool headerOnly,
                         bool withProgress) {
    platform::ByteBuffer text;
    if (!RetrieveBytes(number, headerOnly, withProgress, text)) return 0;
    // The clean text moves into the message as its buffer: no second copy
    // of it (only the buffer's count is allocated). The receive dropped
    // every NUL, so nothing is scanned for one.
    return Guard([&] {
        message.text = SharedText::AdoptedNulFree(std::move(text));
        return 1;
    });
}

int Pop3Client::RetrieveText(std::int32_t number, bool headerOnly, bool withProgress,
                             std::string& text) {
    platform::ByteBuffer bytes;
    if (!RetrieveBytes(number, headerOnly, withProgress, bytes)) {
        std::string().swap(text);
        return 0;
    }
    const int copied = Guard([&] {
        text.assign(bytes.view());
        return 1;
    });
    if (!copied) std::string().swap(text);
    return copied;
}

int Pop3Client::RetrieveBytes(std::int32_t number, bool headerOnly, bool withProgress,
                              platform::ByteBuffer& text) {
    if (!CheckTransaction(number, true)) return 0;
    // The command is built on the stack: memory can then only run out in
    // the receive, which has emptied LastResponse first.
    char command[32];
    const std::string_view verb = headerOnly ? "TOP " : "RETR ";
    const std::string_view end = headerOnly ? " 0\r\n" : "\r\n";
    char* at = std::copy(verb.begin(), verb.end(), command);
    at = std::to_chars(at, std::end(command), number).ptr;
    at = std::copy(end.begin(), end.end(), at);
    if (!SendText(std::string_view(command, at - command), false)) return 0;
    const int received = Guard([&] {
        // The status line is kept apart as it arrives, so the message never
        // moves down to lose it; a refusal is one "-ERR" line without an end
        // marker, and the receive stops as soon as it is there instead of
        // waiting for the time-out.
        std::string statusLine;
        std::pair<std::size_t, std::size_t> headFree;
        const SplitReceive split{&statusLine, &text, &IsPositiveText, &headFree};
        if (!ReceiveSplit(kEndMarker, withProgress, split)) return 0;
        if (!IsPositiveText(statusLine)) {
            // A refusal whose text cannot be kept is still reported as one.
            MutableLastResponse().Assign(statusLine);
            return Fail(status::kUnexpectedResponse);
        }
        text.SetSize(pop3::RemoveFraming(text.data(), text.size(), headFree));
        return 1;
    });
    if (!received) text.Clear();
    return received;
}

Pop3Client::~Pop3Client() {
    userName_.Wipe();
    password_.Wipe();
}

int Pop3Client::SetUserName(const char* userName) noexcept {
    userName_.Wipe();
    if (!userName_.Assign(userName)) return Fail(status::kNoMemory);
    return 1;
}

int Pop3Client::SetPassword(const char* password) noexcept {
    password_.Wipe();
    if (!password_.Assign(password)) return Fail(status::kNoMemory);
    return 1;
}

}  // namespace eml
