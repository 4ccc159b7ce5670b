#include "compose/outgoing_checks.h"

#include <string>

#include "compose/outgoing_message.h"
#include "text/char_rules.h"
#include "text/header_lines.h"
#include "text/lexical_tokens.h"

namespace eml {

namespace {

// What is inside the one pair of brackets around the whole address (spaces
// at its ends aside), or the address itself when it has none.
std::string_view BracketedPart(std::string_view address) {
    const std::string_view trimmed = TrimSpaces(address);
    if (trimmed.size() >= 2 && trimmed.front() == '<' && trimmed.back() == '>') {
        return trimmed.substr(1, trimmed.size() - 2);
    }
    return address;
}

// The address goes between angle brackets in MAIL FROM and RCPT TO, so it
// may carry neither a line break nor brackets of its own; one pair around
// the whole address is how callers may store it already bracketed.
bool IsEnvelopeSafe(std::string_view address) {
    if (address.find_first_of("\r\n") != std::string_view::npos) return false;
    return BracketedPart(address).find_first_of("<>") == std::string_view::npos;
}

// The "@" may be at neither end, of the address or of what its brackets hold.
bool HasAtAtEnd(std::string_view address) {
    if (address.front() == '@' || address.back() == '@') return true;
    const std::string_view inner = TrimSpaces(BracketedPart(address));
    return !inner.empty() && (inner.front() == '@' || inner.back() == '@');
}

bool HasControlByte(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) return true;
    }
    return false;
}

}  // namespace

EngineStatus CheckMailbox(const MailboxView& mailbox) noexcept {
    if (!IsHeaderText(mailbox.displayName)) return status::kInvalidDisplayName;
    if (mailbox.address == nullptr) return status::kInvalidAddress;
    const std::string_view address = mailbox.address;
    if (address.empty() || !IsHeaderText(address)) return status::kInvalidAddress;
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) {
        return status::kInvalidAddress;
    }
    if (HasAtAtEnd(address)) return status::kInvalidAddress;
    if (!IsEnvelopeSafe(address)) return status::kInvalidAddress;
    return status::kSuccess;
}

EngineStatus PrepareParameterValue(const char* given, EngineStatus refusal, MailString& out) {
    if (given == nullptr) return refusal;
    if (IsParameterValue(given)) {
        out.Set(given);
        return status::kSuccess;
    }
    std::string quoted;
    quoted.reserve(std::char_traits<char>::length(given) + 2);
    quoted += '"';
    quoted += given;
    quoted += '"';
    if (!IsParameterValue(std::string_view(quoted))) return refusal;
    out.Adopt(std::move(quoted));
    return status::kSuccess;
}

EngineStatus FileNameAsDisplayName(std::string_view fileName, MailString& out) {
    if (HasControlByte(fileName)) return status::kInvalidDisplayName;
    if (IsParameterValue(fileName)) {
        out.Set(fileName);
        return status::kSuccess;
    }
    std::string quoted;
    AppendQuotedString(quoted, fileName);
    out.Adopt(std::move(quoted));
    return status::kSuccess;
}

bool FitsHeaderLines(std::string_view name, const char* body) noexcept {
    if (body == nullptr) return true;
    return FoldLongHeaderLines(body, name.size() + 2, nullptr);  // after name and ": "
}

bool DescriptionValid(const char* description) noexcept {
    if (description == nullptr) return true;
    for (const char* p = description; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n' || static_cast<unsigned char>(*p) > 127) return false;
    }
    return true;
}

bool IsWriterFieldName(std::string_view name) noexcept {
    static constexpr std::string_view kWriterFields[] = {
        "From", "Sender",     "Reply-To",     "To",           "Cc",
        "Bcc",  "Subject",    "MIME-Version", "Content-Type", "Content-Transfer-Encoding",
        "Date", "Message-ID",
    };
    for (std::string_view reserved : kWriterFields) {
        if (EqualsNoCase(name, reserved)) return true;
    }
    return false;
}

}  // namespace eml
