// Server replies as the clients read them: the SMTP reply walk and its code
// and text, the POP3 reply parsers, the removal of a retrieved message's
// framing, and the dot-stuffing of sent data, which must undo exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transport/pop3_client.h"
#include "transport/smtp_client.h"

namespace {

struct SmtpReply : eml::SmtpClient {
    using eml::MailConnection::MutableLastResponse;
};
struct Pop3Reply : eml::Pop3Client {
    using eml::MailConnection::MutableLastResponse;
};

void Check(bool condition) {
    if (!condition) std::abort();
}

// Undoes dot-stuffing the way a server does: drop the end marker, then one
// "." from every line that begins with one. A lenient server also ends a
// line at a bare LF or CR; the stuffing must undo exactly for it, and show
// no early end marker to either kind of server.
std::string Unstuff(std::string_view sent, bool lenient) {
    Check(sent.size() >= 3 && sent.substr(sent.size() - 3) == ".\r\n");
    sent.remove_suffix(3);
    std::string out;
    std::size_t at = 0;
    while (at < sent.size()) {
        std::size_t end = lenient ? sent.find_first_of("\r\n", at) : sent.find("\r\n", at);
        if (end == std::string_view::npos) {
            end = sent.size();
        } else if (sent[end] == '\r' && end + 1 < sent.size() && sent[end + 1] == '\n') {
            end += 2;
        } else {
            end += 1;
        }
        std::string_view line = sent.substr(at, end - at);
        Check(line != ".\r\n" &&
              !(lenient && (line == ".\n" || line == ".\r")));  // no early end marker
        if (!line.empty() && line.front() == '.') line.remove_prefix(1);
        out.append(line);
        at = end;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Texts hold no NUL: the connection drops them from what it receives.
    std::string text;
    for (char c : input) {
        if (c != '\0') text.push_back(c);
    }

    SmtpReply smtp;
    smtp.MutableLastResponse().Assign(text);
    smtp.ReplyComplete();
    const int code = smtp.ReplyCode();
    Check(code >= -1 && code <= 999);
    const std::int32_t needed = smtp.ReplyText(nullptr, 0);
    if (needed > 0) {
        std::string buffer(static_cast<std::size_t>(needed), '\0');
        Check(smtp.ReplyText(buffer.data(), needed) == needed - 1);
    }
    std::size_t lineStart = 0;
    eml::smtp::ReplyCompleteFrom(text, lineStart);
    Check(lineStart <= text.size());
    std::size_t shapeFrom = 0;
    eml::smtp::ReplyLinesShaped(text, shapeFrom);
    Check(shapeFrom <= text.size());
    eml::smtp::EnvelopeAddress(text);
    eml::smtp::IsUserNamePrompt(text);
    eml::smtp::IsPasswordPrompt(text);

    std::string stuffed = eml::smtp::DotStuff(text);
    std::string expected = text;
    if (expected.size() < 2 || expected.compare(expected.size() - 2, 2, "\r\n") != 0)
        expected += "\r\n";
    Unstuff(stuffed, false);
    Check(Unstuff(stuffed, true) == expected);

    Pop3Reply pop3;
    pop3.MutableLastResponse().Assign(text);
    pop3.IsPositive();
    std::int32_t first = 0, second = 0;
    const std::int32_t from = size > 0 ? static_cast<std::int32_t>(data[0] % 8) - 2 : -1;
    const std::int32_t to = size > 1 ? static_cast<std::int32_t>(data[1] % 64) - 2 : -1;
    pop3.ParseTwoNumbers(&first, &second, from, to);
    eml::UniqueIdRecord record;
    if (pop3.ParseUniqueIdLine(record, from, to)) {
        Check(std::string_view(record.uniqueId).size() <= eml::UniqueIdRecord::kMaxLength);
    }

    std::string framed = text;
    eml::pop3::RemoveFraming(framed);
    Check(framed.size() <= text.size());
    return 0;
}
