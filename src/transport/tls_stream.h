// TlsStream: a TLS client session over a connected socket, the secure form
// of the stream that MailConnection reads and writes. All its calls are
// non-blocking (the socket is read and written with the platform layer's
// waiting-free calls, so no signal is ever raised by a peer that left);
// the caller waits for readiness in the direction a call asked for.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/sockets.h"

namespace eml {

// How a client's certificate check is made. With verify on, the chain must
// lead to a trusted root (the system's store, or only caFile / caDirectory
// when one is given) and the certificate must name the server; a pinned key
// (the base64 SHA-256 of the SubjectPublicKeyInfo) must match whatever
// verify says.
struct TlsSettings {
    bool verify = true;
    std::string caFile;
    std::string caDirectory;
    std::string pinnedKey;
};

class TlsStream {
  public:
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // The handshake on socket with the server named serverName (a host
    // name, sent as SNI and checked, or an address literal, checked as an
    // address), finished before deadline. kSuccess with stream set, or -4
    // (time-out), -105 (certificate refused), -104 (any other failure), -1.
    static EngineStatus Handshake(platform::SocketHandle socket, std::string_view serverName,
                                  const TlsSettings& settings,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::unique_ptr<TlsStream>& stream) noexcept;

    // Decrypted bytes into buffer: the count, 0 when the peer closed, -1 on
    // an error, platform::kWouldBlock when the socket must be waited on.
    std::int64_t Read(char* buffer, std::size_t length) noexcept;
    // Encrypts up to limit bytes of the consecutive pieces: the count taken,
    // platform::kWouldBlock (nothing taken: call again with the same
    // pieces once the socket is ready), -1 on an error.
    std::int64_t Write(const std::string_view* pieces, std::size_t count,
                       std::size_t limit) noexcept;
    // Bytes that a Read returns without waiting on the socket: decrypted,
    // or records read ahead from it (not a part of one that a Read has
    // already found incomplete).
    bool HasPending() const noexcept;
    // Waits until a Read can make progress, at most timeoutMs (forever when
    // negative): at once with bytes pending, else for the socket in the
    // direction the session asked for.
    platform::WaitResult WaitReadable(std::int64_t timeoutMs) noexcept;
    // Whether the last call that would block waits to write (else to read).
    bool WantsWrite() const noexcept { return wantsWrite_; }
    // Sends the closing alert when the socket takes it at once.
    void Shutdown() noexcept;

    // The base64 SHA-256 of a DER SubjectPublicKeyInfo, as pins are given.
    static std::string KeyPinOf(std::string_view spki);

  private:
    struct Handles;
    TlsStream() = default;
    std::int64_t Blocked(int result) noexcept;

    Handles* handles_ = nullptr;
    platform::SocketHandle socket_ = platform::kInvalidSocket;
    std::size_t streamed_ = 0;  // bytes read since the last write
    bool wantsWrite_ = false;
    bool readBlocked_ = false;  // the last Read found no whole record
    // Small pieces gathered into one record's load; when their write would
    // block, they are handed to the session again as they were.
    std::unique_ptr<char[]> writeBuffer_;
    std::size_t writeLength_ = 0;
};

}  // namespace eml
