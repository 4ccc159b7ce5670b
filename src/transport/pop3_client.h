// Pop3Client: the POP3 side of a MailConnection (RFC 1939): USER and PASS,
// STAT, LIST n, UIDL n, RETR n or TOP n 0, DELE, RSET, NOOP and QUIT. Every
// reply but a retrieved message is one line, judged by its "+OK".
//
// Operations return 1 on success and 0 on failure with Status() set; beyond
// the connection's own failures: -5 not logged in (or a second login, or a
// positive reply whose fields cannot be read), -7 a reply that is not
// "+OK", -8 password refused, -14 a message number below 1 or a credential
// holding CR or LF.
//
// STAT, LIST n and UIDL n read their fields from the status line alone (up
// to its first CR LF), split at spaces; a NUL byte splits fields too, so its
// removal never joins two. Each number is one or more digits, at most
// 2147483647; a unique-id is 1 to 70 characters from 0x21 to 0x7E (a longer
// one is cut to 70). Anything else there is -5.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "transport/mail_connection.h"

namespace eml {

struct ParsedMessage;

// A message number and its unique-id (at most 70 characters, NUL-terminated).
struct UniqueIdRecord {
    static constexpr int kMaxLength = 70;
    std::int32_t number = 0;
    char uniqueId[kMaxLength + 1] = {};
};

class Pop3Client : public MailConnection {
  public:
    static constexpr std::uint16_t kDefaultPort = 110;

    Pop3Client() { SetServerPort(kDefaultPort); }
    // The credentials are wiped from memory.
    ~Pop3Client() override;

    // Opens the connection and reads the greeting (its text is not judged).
    // A new connection starts logged out.
    int Connect() override;
    // QUIT; the socket is closed only when the server answers "+OK".
    int Disconnect() override;

    int Login();
    int Stat(std::int32_t* count, std::int32_t* totalSize);
    int ListSize(std::int32_t number, std::int32_t* size);
    int UniqueId(std::int32_t number, UniqueIdRecord& record);
    // RETR n (or TOP n 0) with the framing removed, handed to the message as
    // its text. A refusal ("-ERR" line) fails with -7 as soon as it arrives.
    int Retrieve(std::int32_t number, ParsedMessage& message, bool headerOnly, bool withProgress);
    // The same retrieval, the clean text left in text.
    int RetrieveText(std::int32_t number, bool headerOnly, bool withProgress, std::string& text);
    int MarkForDelete(std::int32_t number);
    int UnMarkAll();
    int SendNoop();

    // Lenient checks over the whole LastResponse (the operations above read
    // their fields as the header says): a number ends at its first
    // non-digit and saturates at the 32-bit maximum.
    bool IsPositive() const noexcept;
    bool ParseTwoNumbers(std::int32_t* first, std::int32_t* second, std::int32_t from,
                         std::int32_t to) const noexcept;
    bool ParseUniqueIdLine(UniqueIdRecord& record, std::int32_t from,
                           std::int32_t to) const noexcept;

    // Each stores a copy (none clears); 0 with status -1 when memory runs out.
    int SetUserName(const char* userName) noexcept;
    int SetPassword(const char* password) noexcept;

    bool LoggedIn() const noexcept { return loggedIn_; }
    const MailString& UserName() const noexcept { return userName_; }
    const MailString& Password() const noexcept { return password_; }

  private:
    // One command and its status line; raw, when given, receives the line
    // as it arrived (NUL bytes kept) for the replies whose fields are read.
    int OneLine(std::string_view command, std::string* raw = nullptr);
    int Simple(std::string_view verb, std::int32_t number, bool hasNumber,
               std::string* raw = nullptr);
    int Numbered(std::string_view verb, std::int32_t number, std::string* raw);
    int CheckTransaction(std::int32_t number, bool hasNumber);
    // RetrieveText into a buffer that the message can take over as it is.
    int RetrieveBytes(std::int32_t number, bool headerOnly, bool withProgress,
                      platform::ByteBuffer& text);
    // CAPA, then STLS and the handshake when offered; -104 when it is
    // required and cannot be had (after QUIT).
    int StartTlsAfterGreeting(bool required);

    bool loggedIn_ = false;
    MailString userName_;
    MailString password_;
};

namespace pop3 {

// Removes the framing of a retrieved reply whose status line is already
// gone: the end marker (from the first "\r\n.\r\n", keeping its first CR LF,
// with everything after it) and one "." of every line that begins with "..".
// One pass, in place.
void RemoveFraming(std::string& body);
// The same over body[0, size); returns the clean text's size. "\r\n." must
// start nowhere in body[headFree.first, headFree.second): that run, which
// the receive's scan has seen, is not searched again.
std::size_t RemoveFraming(char* body, std::size_t size,
                          std::pair<std::size_t, std::size_t> headFree = {0, 0});

}  // namespace pop3

}  // namespace eml
