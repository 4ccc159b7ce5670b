// MailConnection: the TCP connection to one mail server that the SMTP and
// POP3 clients derive from. It connects, sends a text in chunks, receives a
// response until it holds a terminator or the time-out expires, and reports
// progress to optional callbacks that can cancel the transfer.
//
// Operations return 1 on success and 0 on failure; the reason stays in
// Status(), which keeps the last failure (success does not reset it).
// Failures: -1 memory, -2 socket error, -3 host not resolved, -4 time-out,
// -5 not connected, -6 closed by the server, -21 cancelled by a callback
// (the connection is then closed), -7 a reply beyond its caps (closed too).
//
// The stream is the socket itself or, once a TLS session runs over it, that
// session: every send, receive and wait goes through the same loops either
// way, so progress, time limits and cancellation behave the same.
// TLS failures: -104 no secure connection (a required STARTTLS missing
// included), -105 the server's certificate refused.
//
// Time limits: a greeting, reply or status line must arrive whole within the
// time-out; message data and sends only have to progress within it between
// two waits. A send that cannot progress for that long closes the connection.
// Caps: a reply line holds at most 64 KB (kMaxReplyLine), a whole SMTP reply
// at most 1 MB (kMaxSmtpReply); message data is bounded only by the caller. Inside the clients
// std::bad_alloc simply propagates; each operation that allocates runs its steps through Guard.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/no_memory.h"
#include "base/status.h"
#include "platform/byte_buffer.h"
#include "platform/sockets.h"
#include "text/mail_string.h"
#include "transport/tls_stream.h"

namespace eml {

class MailConnection;

// The value a host passes to be handed back to its progress callback.
using ProgressUserData = std::uint32_t;

// Progress callbacks return nonzero to go on and zero to cancel.
using SendProgressCallback = std::int32_t (*)(MailConnection* connection, std::uint32_t bytesSent,
                                              std::uint32_t totalBytes, ProgressUserData userData);
using ReceiveProgressCallback = std::int32_t (*)(MailConnection* connection,
                                                 std::uint32_t bytesReceived,
                                                 ProgressUserData userData);

// A protocol trace receives each line sent or received, without its CR LF.
enum class TraceDirection : std::int32_t { kSent = 0, kReceived = 1 };
using TraceCallback = void (*)(MailConnection* connection, TraceDirection direction,
                               std::string_view line, void* context);

class MailConnection {
  public:
    // Texts move through the socket in chunks of at most this many bytes.
    static constexpr std::size_t kChunkSize = 32768;
    // Longest line of a reply or status line, its CR LF aside.
    static constexpr std::size_t kMaxReplyLine = 64 * 1024;
    // Longest whole SMTP reply, all its lines with their line ends.
    static constexpr std::size_t kMaxSmtpReply = 1024 * 1024;

    // How the connection is secured: none (plain text), STARTTLS that must
    // succeed, STARTTLS when the server offers it, or TLS from the start.
    enum class Security : std::int32_t {
        kNone = 0,
        kStartTlsRequired = 1,
        kStartTlsOffered = 2,
        kImplicit = 3,
    };

    MailConnection() = default;
    MailConnection(const MailConnection&) = delete;
    MailConnection& operator=(const MailConnection&) = delete;
    virtual ~MailConnection();

    // Opens the socket to serverAddress:port, closing an open one first.
    virtual int Connect();
    // Closes the socket; success at once when not connected.
    virtual int Disconnect();

    // Stores a copy; 0 (and the address none) when memory is exhausted.
    int SetServerAddress(const char* address) noexcept;
    void SetServerPort(std::uint16_t port) noexcept { port_ = port; }
    // A negative value is ignored.
    void SetTimeout(std::int32_t seconds) noexcept {
        if (seconds >= 0) timeout_ = seconds;
    }
    void SetSecurity(Security security) noexcept { security_ = security; }
    Security GetSecurity() const noexcept { return security_; }
    // Certificate checks for TLS; see TlsSettings. Each string setter
    // stores a copy (null or empty clears) and returns 0 when memory runs out.
    void SetVerifyCertificate(bool verify) noexcept { tlsSettings_.verify = verify; }
    bool VerifyCertificate() const noexcept { return tlsSettings_.verify; }
    int SetCaFile(const char* path) noexcept;
    int SetCaDirectory(const char* path) noexcept;
    int SetPinnedKey(const char* pin) noexcept;
    const TlsSettings& GetTlsSettings() const noexcept { return tlsSettings_; }
    // Whether a TLS session runs over the open connection.
    bool IsSecure() const noexcept { return tls_ != nullptr; }

    // The trace of every command and reply (none: off). Message data shows
    // its first kTraceDataLines lines and then its size, unless withData,
    // when every line of it is traced (a line that a send hands out in
    // two pieces then shows as two). Secrets sent (AUTH exchanges, PASS)
    // read "<redacted>".
    static constexpr int kTraceDataLines = 5;
    void SetTrace(TraceCallback callback, void* context, bool withData) noexcept {
        trace_ = callback;
        traceContext_ = context;
        traceData_ = withData;
    }

    // Each returns the callback installed before.
    SendProgressCallback SetSendProgress(SendProgressCallback callback,
                                         ProgressUserData userData) noexcept;
    ReceiveProgressCallback SetReceiveProgress(ReceiveProgressCallback callback,
                                               ProgressUserData userData) noexcept;

    // Sends the whole text; a null text succeeds at once. Input that is
    // pending on the socket is discarded first, as it answers nothing sent.
    // The socket is written in pieces as large as it takes and waited on
    // only when it is full; progress is reported before each kChunkSize
    // bytes and once at the end, whatever the size of the writes.
    int SendText(const char* text, bool withProgress) noexcept;
    int SendText(std::string_view text, bool withProgress) noexcept;

    // A text sent as consecutive pieces that its source hands out as the
    // send goes on, so that a changed form of a text (its dots doubled)
    // never has to be built whole.
    class PieceSource {
      public:
        // Up to max views of the next pieces, none empty; 0 once all are
        // out. Each view stays valid until the send ends.
        virtual std::size_t Next(std::string_view* pieces, std::size_t max) = 0;

      protected:
        ~PieceSource() = default;
    };
    // SendText of the text of source, total bytes in all.
    int SendPieces(PieceSource& source, std::size_t total, bool withProgress) noexcept;

    // Receives into LastResponse: without a terminator one read, with one
    // until the text holds it anywhere. On failure LastResponse is none.
    // NUL bytes are dropped from the received text (texts hold no NUL).
    int ReceiveText(const char* terminator, bool withProgress) noexcept;

    EngineStatus Status() const noexcept { return status_; }
    const MailString& LastResponse() const noexcept { return lastResponse_; }
    const MailString& ServerAddress() const noexcept { return serverAddress_; }
    std::uint16_t Port() const noexcept { return port_; }
    std::int32_t Timeout() const noexcept { return timeout_; }
    bool IsConnected() const noexcept { return connected_; }

  protected:
    // While one lives, the receives of its connection read one reply: all
    // of it within one time-out, no line beyond kMaxReplyLine and at most
    // maxBytes in all.
    class ReplyWindow {
      public:
        ReplyWindow(MailConnection& connection, std::size_t maxBytes) noexcept;
        ~ReplyWindow() { connection_.inReply_ = false; }
        ReplyWindow(const ReplyWindow&) = delete;
        ReplyWindow& operator=(const ReplyWindow&) = delete;

      private:
        MailConnection& connection_;
    };

    // A receive that keeps the first line of the response apart, for
    // protocols whose status line is judged and then dropped: the rest of
    // the text then never has to move down to lose it.
    struct SplitReceive {
        std::string* firstLine = nullptr;      // receives the first line with its CR LF
        platform::ByteBuffer* rest = nullptr;  // receives everything after it
        // Judges the first line once it is there; false ends the receive at
        // once (successfully), for a refusal that carries no terminator.
        bool (*goesOn)(std::string_view firstLine) = nullptr;
        // When set, receives a run [first, second) of rest where the
        // terminator's head (its bytes up to and with its first byte that is
        // not CR or LF: "\r\n." of "\r\n.\r\n") starts nowhere, seen on the
        // way by the receive's scan, so that later passes can skip it.
        std::pair<std::size_t, std::size_t>* headFree = nullptr;
    };
    // ReceiveText (with a terminator) into split: the terminator is looked
    // for in the first line and the rest as one text. LastResponse stays none.
    // Memory exhaustion propagates.
    int ReceiveSplit(std::string_view terminator, bool withProgress, const SplitReceive& split);

    // Runs an operation's steps: on memory exhaustion status -1 and 0.
    template <class Steps>
    int Guard(Steps&& steps) noexcept {
        return GuardNoMemory(status_, steps);
    }

    int Fail(EngineStatus status) noexcept {
        status_ = status;
        return 0;
    }
    void SetStatus(EngineStatus status) noexcept { status_ = status; }
    // While raw is set, every received byte is also appended to it as it
    // arrived, NUL bytes included, for a parser that must see where a
    // dropped NUL stood. Memory exhaustion propagates like the receive's own.
    void KeepRawReceive(std::string* raw) noexcept { rawReceive_ = raw; }
    MailString& MutableLastResponse() noexcept { return lastResponse_; }
    platform::SocketHandle Socket() const noexcept { return socket_; }
    // The TLS handshake over the open socket within the time-out; on a
    // failure the connection is closed. Data already waiting before it
    // came from the server in plain text: -7, and closed.
    int StartTls() noexcept;
    // The next SendText carries a secret: its trace keeps only the first
    // keep bytes and reads "<redacted>" for the rest.
    void RedactNextSend(std::size_t keep) noexcept { redactKeep_ = keep; }
    // While set, the text of "334" challenges received is redacted too.
    void RedactChallenges(bool on) noexcept { redactChallenges_ = on; }
    bool Tracing() const noexcept { return trace_ != nullptr; }
    // Traces text line by line; as message data (limited) when data.
    void Trace(TraceDirection direction, std::string_view text, bool data) noexcept;

  private:
    // The stream's calls: the socket's, or the TLS session's over it.
    std::int64_t StreamReceiveWaiting(char* buffer, std::size_t length) noexcept;
    std::int64_t StreamReceiveSome(char* buffer, std::size_t length) noexcept;
    std::int64_t StreamSendWaiting(const std::string_view* pieces, std::size_t count,
                                   std::size_t limit) noexcept;
    platform::WaitResult StreamWaitReadable(std::int64_t timeoutMs) noexcept;
    platform::WaitResult StreamWaitWritable(std::int64_t timeoutMs) noexcept;

    void DiscardPendingInput() noexcept;
    void TracePieces(const std::string_view* pieces, std::size_t count, std::size_t sent,
                     std::size_t total) noexcept;
    bool ReportSent(std::size_t sent, std::size_t total) noexcept;
    bool ReportReceived(std::size_t received) noexcept;
    int ReceiveLoop(platform::ByteBuffer& text, std::string_view terminator, bool hasTerminator,
                    bool withProgress, const SplitReceive* split);
    // Writes what fits of the first limit bytes of the pieces into written,
    // waiting at most the time-out while nothing fits.
    int SendSome(const std::string_view* pieces, std::size_t count, std::size_t limit,
                 std::size_t& written) noexcept;
    // Counts new reply bytes against the caps; false (connection closed,
    // status -7) beyond one.
    bool WithinCaps(std::string_view text, std::size_t from, std::size_t& lineLength);
    // Splits the first line off text[0, length) once its CR LF is there;
    // whether it did.
    bool SplitFirstLine(platform::ByteBuffer& text, std::size_t& length, std::size_t& scanFrom,
                        const SplitReceive& split);

    MailString serverAddress_;
    std::uint16_t port_ = 0;
    platform::SocketHandle socket_ = platform::kInvalidSocket;
    bool connected_ = false;
    std::int32_t timeout_ = 30;
    SendProgressCallback sendProgress_ = nullptr;
    ReceiveProgressCallback receiveProgress_ = nullptr;
    ProgressUserData sendUserData_ = 0;
    ProgressUserData receiveUserData_ = 0;
    MailString lastResponse_;
    std::string* rawReceive_ = nullptr;
    // The reply being read under a ReplyWindow.
    bool inReply_ = false;
    std::chrono::steady_clock::time_point replyDeadline_;
    std::size_t replyBytesLeft_ = 0;
    std::size_t replyLineLength_ = 0;  // of its unfinished line
    EngineStatus status_ = status::kSuccess;
    Security security_ = Security::kNone;
    TraceCallback trace_ = nullptr;
    void* traceContext_ = nullptr;
    bool traceData_ = false;
    std::size_t redactKeep_ = kNoRedaction;
    bool redactChallenges_ = false;
    bool tracePieces_ = true;  // false while SendText's own text goes out
    static constexpr std::size_t kNoRedaction = static_cast<std::size_t>(-1);
    TlsSettings tlsSettings_;
    std::unique_ptr<TlsStream> tls_;
};

}  // namespace eml
