#include "writer/header_writer.h"

#include <atomic>
#include <new>

#include "codecs/encoded_words.h"
#include "codecs/mail_date.h"
#include "platform/clock.h"
#include "platform/host_name.h"
#include "text/header_lines.h"
#include "text/lexical_tokens.h"

namespace eml {

namespace {

void AppendFold(std::string& out, int indent) {
    out += "\r\n";
    out.append(static_cast<std::size_t>(indent > 0 ? indent : 0), ' ');
}

// A name holds encoded words when decoding changes it.
bool HoldsEncodedWords(const std::string& name) {
    if (name.find("=?") == std::string::npos) return false;  // decoding would not change it
    DecodedData decoded;
    if (DecodeHeaderText(decoded, name.c_str()) == 0) throw std::bad_alloc();
    return decoded.view() != std::string_view(name);
}

// A name written as stored must read back as one phrase: its quoted
// strings and comments closed (backslash escapes inside them), and none of
// the characters that end or split an address outside them. An unclosed
// quote would swallow the rest of the address list.
bool IsClosedPhrase(std::string_view name) {
    constexpr std::string_view kListSpecials = ",;:<>@[])";
    LexicalScanner scanner(name, kQuotedStrings | kComments);
    LexicalToken token;
    while (scanner.Next(token)) {
        switch (token.kind) {
            case TokenKind::kRun:
                if (token.text.find_first_of(kListSpecials) != std::string_view::npos) return false;
                break;
            case TokenKind::kQuotedPair:
                return false;  // a backslash outside them is a list special too
            default:
                if (!token.closed) return false;
                break;
        }
    }
    return true;
}

// Appends piece at the current column, moving it to a continuation line
// when it would end beyond the limit. Used for each name part, address
// part and group name.
void AppendPiece(std::string& out, std::string_view piece, int& column, int indent) {
    const int length = static_cast<int>(piece.size());
    column += length;
    if (column > kFoldLimit) {
        column = indent + length;
        AppendFold(out, indent);
    }
    out.append(piece);
}

void AppendMailbox(std::string& out, const Mailbox& mailbox, int& column, int indent) {
    std::string name = QuotedName(mailbox.displayName.view());
    if (!name.empty()) {
        name += ' ';
        AppendPiece(out, name, column, indent);
    }
    std::string_view address = TrimSpaces(mailbox.address.view());
    if (!address.empty() && address.front() == '<') {
        AppendPiece(out, address, column, indent);
    } else {
        std::string bracketed;
        bracketed.reserve(address.size() + 2);
        bracketed += '<';
        bracketed.append(address);
        bracketed += '>';
        AppendPiece(out, bracketed, column, indent);
    }
}

void AppendGroup(std::string& out, const AddressGroup& group, int& column, int indent) {
    std::string name = QuotedName(group.name.view());
    name += group.disclose ? ": " : ":;";
    AppendPiece(out, name, column, indent);
    if (!group.disclose) return;
    for (std::size_t i = 0; i < group.members.size(); ++i) {
        if (i > 0) {
            out += ", ";
            column += 2;
        }
        AppendMailbox(out, group.members[i], column, indent);
    }
    AppendPiece(out, ";", column, indent);
}

// One address field: its mailboxes, then its groups, each separated by
// ", " that stays at the end of the line it follows. Nothing is written
// when both lists are empty.
void AppendAddressField(std::string& out, std::string_view fieldName,
                        const MailArray<Mailbox>& mailboxes,
                        const MailArray<AddressGroup>& groups) {
    if (mailboxes.empty() && groups.empty()) return;
    const int indent = static_cast<int>(fieldName.size());
    int column = indent;
    out.append(fieldName);
    for (std::size_t i = 0; i < mailboxes.size(); ++i) {
        if (i > 0) {
            out += ", ";
            column += 2;
        }
        AppendMailbox(out, mailboxes[i], column, indent);
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0 || !mailboxes.empty()) {
            out += ", ";
            column += 2;
        }
        AppendGroup(out, groups[i], column, indent);
    }
    out += "\r\n";
}

// The current local time formatted into text by the given form; false when
// the clock gave no usable time.
bool FormatNow(std::string& text, bool withMilliseconds) {
    MailDate date;
    date.SetToNow();
    const int size = date.FormatDate(nullptr, 0, true, true, true, withMilliseconds, true);
    if (size <= 0) return false;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const int length =
        date.FormatDate(buffer.data(), size, true, true, true, withMilliseconds, true);
    if (length < 0) return false;
    buffer.resize(static_cast<std::size_t>(length));
    text = std::move(buffer);
    return true;
}

std::atomic<std::uint32_t> messageIdSequence{0};

}  // namespace

std::string QuotedName(std::string_view name) {
    // Spaces go from both ends, and so does a CR LF that this leaves at an
    // end (unfolding would remove it anyway): at the end the closing quote
    // or the address would begin a line of its own and end the field; at
    // the start it could follow a fold of the writer and leave a line of
    // white space only.
    std::string_view trimmed = TrimSpaces(name);
    while (trimmed.ends_with("\r\n")) trimmed = TrimSpaces(trimmed.substr(0, trimmed.size() - 2));
    while (trimmed.starts_with("\r\n")) trimmed = TrimSpaces(trimmed.substr(2));
    std::string result(trimmed);
    if (result.empty()) return result;
    const bool asStored = result.front() == '"' || HoldsEncodedWords(result);
    if (asStored && IsClosedPhrase(result)) return result;
    std::string quoted;
    AppendQuotedString(quoted, result);
    return quoted;
}

std::string FormatMailbox(const Mailbox& mailbox, int& column, int indent) {
    std::string out;
    AppendMailbox(out, mailbox, column, indent);
    return out;
}

std::string FormatGroup(const AddressGroup& group, int& column, int indent) {
    std::string out;
    AppendGroup(out, group, column, indent);
    return out;
}

std::string ComposeMessageId(std::string_view dateText, std::uint32_t ticks, std::uint32_t sequence,
                             unsigned long processId, std::string_view hostName) {
    const std::string tickText = std::to_string(ticks);
    std::string id = "<";
    for (char c : dateText) {
        if (c != ' ' && c != ',' && c != ':') id += c;
    }
    id += tickText;
    id += '.';
    id += std::to_string(sequence);
    id += '.';
    id += std::to_string(processId);
    id += '@';
    if (hostName.empty()) {
        id += tickText;
    } else {
        id.append(hostName);
    }
    id += '>';
    return id;
}

std::string MakeMessageId() {
    std::string dateText;
    if (!FormatNow(dateText, true)) dateText.clear();
    const std::uint32_t ticks = platform::TickCount();
    const std::uint32_t sequence = messageIdSequence.fetch_add(1, std::memory_order_relaxed) + 1;
    return ComposeMessageId(dateText, ticks, sequence, platform::ProcessId(),
                            platform::OfficialHostName());
}

EngineStatus CheckSendable(const OutgoingMessage& message) {
    if (message.authors.empty()) return status::kNoAuthors;
    if (message.authors.size() > 1 && message.sender.address.IsNone()) return status::kNoSender;
    if (message.to.empty() && message.cc.empty() && message.bcc.empty() &&
        message.toGroups.empty() && message.ccGroups.empty() && message.bccGroups.empty()) {
        return status::kNoRecipients;
    }
    return status::kSuccess;
}

std::size_t EstimateHeaderLength(const OutgoingMessage& message) {
    // Per mailbox: quotes, escapes seldom needed, the space, brackets, the
    // separator and a fold of up to 12 characters.
    constexpr std::size_t kPerMailbox = 20;
    auto mailboxes = [](const MailArray<Mailbox>& list) {
        std::size_t total = 0;
        for (const Mailbox& m : list)
            total += m.address.size() + m.displayName.size() + kPerMailbox;
        return total;
    };
    auto groups = [&mailboxes](const MailArray<AddressGroup>& list) {
        std::size_t total = 0;
        for (const AddressGroup& g : list)
            total += g.name.size() + kPerMailbox + mailboxes(g.members);
        return total;
    };
    std::size_t total = 256;  // field names, Date, Message-ID
    total += mailboxes(message.authors) + message.sender.address.size() +
             message.sender.displayName.size() + kPerMailbox;
    total += mailboxes(message.to) + groups(message.toGroups);
    total += mailboxes(message.cc) + groups(message.ccGroups);
    total += mailboxes(message.replyTo) + groups(message.replyToGroups);
    // Long lines fold at their last space, so two folds in a row hold about
    // a full line between them.
    auto folds = [](std::size_t bodySize) { return bodySize / 256; };
    total += message.subject.size() + folds(message.subject.size()) + 12;
    for (const HeaderField& field : message.headers)
        total += field.name.size() + field.body.size() + folds(field.body.size()) + 4;
    return total;
}

EngineStatus AppendHeaderFields(const OutgoingMessage& message, bool forFile, std::string& out) {
    static const MailArray<AddressGroup> kNoGroups;
    AppendAddressField(out, "From: ", message.authors, kNoGroups);
    if (message.sender.address.IsPresent()) {
        int column = 8;
        out += "Sender: ";
        AppendMailbox(out, message.sender, column, 8);
        out += "\r\n";
    }
    AppendAddressField(out, "To: ", message.to, message.toGroups);
    AppendAddressField(out, "Cc: ", message.cc, message.ccGroups);
    AppendAddressField(out, "Reply-To: ", message.replyTo, message.replyToGroups);
    // The outgoing message stores only bodies that fold within the line
    // limit, so the folds below always succeed.
    if (message.subject.IsPresent()) {
        constexpr std::string_view kSubject = "Subject: ";
        out += kSubject;
        FoldLongHeaderLines(message.subject.view(), kSubject.size(), &out);
        out += "\r\n";
    }
    if (!forFile) {
        std::string dateText;
        if (!FormatNow(dateText, false)) return status::kNoMemory;
        out += "Date: ";
        out += dateText;
        out += "\r\n";
        const std::string id = MakeMessageId();
        out += "Message-ID: ";
        if (id.size() + 12 > static_cast<std::size_t>(kFoldLimit)) out += "\r\n ";
        out += id;
        out += "\r\n";
    }
    for (const HeaderField& field : message.headers) {
        out += field.name.view();
        out += ": ";
        FoldLongHeaderLines(field.body.view(), field.name.size() + 2, &out);
        out += "\r\n";
    }
    return status::kSuccess;
}

}  // namespace eml
