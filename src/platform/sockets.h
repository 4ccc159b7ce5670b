// Sockets: the small layer over POSIX IPv4 and IPv6 stream sockets that the mail
// clients talk through. Blocking calls only; every call that a signal
// interrupts is resumed, writes never raise SIGPIPE, and the readiness wait
// keeps its time limit across interruptions. Nothing throws.
//
// The socket library has a counted start and release, as the engine pairs
// one start with one release per open client. POSIX needs no start; the
// count and the version reported are kept so that the engine's checks
// (version 1.1, else -101) behave the same everywhere and can be tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace eml::platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// --- Socket library start and release -------------------------------------

struct SocketLibraryVersion {
    int major = 0;
    int minor = 0;
};

// Starts the socket library, asking for version major.minor. True when it
// started; version then holds the version it offers, and the start must be
// paired with ReleaseSocketLibrary even when that version is not the one
// asked for. False when it could not start (nothing to release).
bool StartSocketLibrary(int major, int minor, SocketLibraryVersion& version) noexcept;
void ReleaseSocketLibrary() noexcept;
// Starts not yet released.
int SocketLibraryStartCount() noexcept;

// The engine's form: starts version 1.1; false (and nothing to release) when
// the library cannot start or offers another version.
bool StartSocketLibrary11() noexcept;

// Test hook: the next starts fail (fail true) or report the given version;
// ResetSocketLibraryForTesting restores the real behaviour.
void SetSocketLibraryStartForTesting(bool fail, SocketLibraryVersion version) noexcept;
void ResetSocketLibraryForTesting() noexcept;

// --- Addresses -------------------------------------------------------------

// An IPv4 address in network byte order.
using Ipv4Address = std::uint32_t;

// Reads a dotted IPv4 address ("a.b.c.d", each 0-255); no lookup.
bool ParseDottedAddress(const char* text, Ipv4Address& address) noexcept;

// An IPv4 or IPv6 address, in network byte order.
struct NetAddress {
    int family = 0;  // AF_INET or AF_INET6
    unsigned char bytes[16] = {};
};

// Reads an address literal: dotted IPv4, or IPv6 with or without its
// brackets ("::1", "[::1]"); no lookup.
bool ParseAddressLiteral(const char* text, NetAddress& address) noexcept;
NetAddress FromIpv4(Ipv4Address address) noexcept;

struct ResolvedHost {
    Ipv4Address firstAddress = 0;  // the first IPv4 address of the answer
    std::string officialName;      // the canonical name, or the name asked
    // Every address of the answer, both families, in the resolver's order;
    // empty when only firstAddress was set (a test resolver's answer).
    std::vector<NetAddress> addresses;
};

// Resolves a host name to its IPv4 addresses; false when it cannot.
bool ResolveHost(const char* name, ResolvedHost& host) noexcept;

// Test hook: a resolver that replaces the system's; an empty function
// restores it. Tests use it instead of names that would reach DNS.
void SetResolverForTesting(std::function<bool(const char*, ResolvedHost&)> resolver);

// "[a.b.c.d]" or "[IPv6:...]": the address literal of the socket's local
// address (RFC 5321 section 4.1.3); empty when it cannot be read.
std::string LocalAddressLiteral(SocketHandle socket);

// --- Sockets ---------------------------------------------------------------

// An IPv4 TCP stream socket, or kInvalidSocket.
SocketHandle CreateStreamSocket() noexcept;
// Connects to address:port (port in host byte order); no time limit of its own.
bool ConnectSocket(SocketHandle socket, Ipv4Address address, std::uint16_t port) noexcept;
// A TCP stream socket of the address's family, or kInvalidSocket.
SocketHandle CreateStreamSocket(const NetAddress& address) noexcept;
enum class ConnectResult { kConnected, kFailed, kTimedOut };
// Connects within timeoutMs (forever when negative); the socket is left
// blocking as it was made.
ConnectResult ConnectSocketWithin(SocketHandle socket, const NetAddress& address,
                                  std::uint16_t port, std::int64_t timeoutMs) noexcept;
// Closes the socket; false on an error (the handle is released all the same).
bool CloseSocket(SocketHandle socket) noexcept;

inline constexpr std::int64_t kWouldBlock = -2;

// Writes all bytes; false on a socket error (the peer gone included).
bool SendAll(SocketHandle socket, const char* data, std::size_t length) noexcept;
// Writes what fits without blocking: the count, kWouldBlock when nothing
// fits, -1 on error.
std::int64_t SendWaiting(SocketHandle socket, const char* data, std::size_t length) noexcept;
// Writes what fits without blocking of the consecutive pieces, at most
// limit bytes and the first kMaxSendPieces pieces in one call: the count,
// kWouldBlock when nothing fits, -1 on error.
inline constexpr std::size_t kMaxSendPieces = 64;
std::int64_t SendPiecesWaiting(SocketHandle socket, const std::string_view* pieces,
                               std::size_t count, std::size_t limit) noexcept;
// Reads up to length bytes: the count, 0 when the peer closed, -1 on error.
std::int64_t ReceiveSome(SocketHandle socket, char* buffer, std::size_t length) noexcept;
// As ReceiveSome, without blocking: kWouldBlock when nothing is waiting.
std::int64_t ReceiveWaiting(SocketHandle socket, char* buffer, std::size_t length) noexcept;

enum class WaitResult { kReady, kTimedOut, kError };

// Waits until the socket is readable (or writable): at most timeoutMs
// milliseconds, forever when timeoutMs is negative. A peer that closed or
// failed counts as readable, so the next read reports it.
WaitResult WaitReadable(SocketHandle socket, std::int64_t timeoutMs) noexcept;
WaitResult WaitWritable(SocketHandle socket, std::int64_t timeoutMs) noexcept;
// Has the socket reported readable, and its reader woken, only once bytes
// have come (or the peer closed or failed); 1 is the default. The mark is
// kept within a quarter of the receive buffer, below which the kernel
// neither grows the buffer nor caps the window to the mark. Returns the
// mark set, 0 when none was.
int SetReceiveLowMark(SocketHandle socket, int bytes) noexcept;

// --- Receive buffers ---

// Asks the system to back the page-aligned interior of a large buffer that
// is about to be filled with received data by huge pages, which cuts the
// page faults of a long receive by a factor of hundreds. Only advice: the
// buffer works the same when it is not taken.
void AdviseLargeBuffer(void* data, std::size_t size) noexcept;

// Maps in the pages of a fresh buffer that is about to be written whole, in
// one call instead of one fault per page. Only advice, as above.
void PrefaultBuffer(void* data, std::size_t size) noexcept;

}  // namespace eml::platform
