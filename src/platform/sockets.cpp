/*
 * Keeps a mutex-guarded count of library starts, turns text or host names into addresses, and
 * opens, connects, reads, writes and closes stream sockets on top of the POSIX calls. A host name
 * goes through ResolveHost, a literal through ParseAddressLiteral, and the resulting NetAddress
 * feeds CreateStreamSocket and ConnectSocketWithin. The time-limited waits share one poll loop,
 * WaitFor, which the non-blocking sends and receives rely on their callers to use after
 * kWouldBlock. The start count and the resolver hook are process-wide state, each behind its own
 * mutex, while the socket functions hold no state and leave ownership of the handle with the
 * caller.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

#include "base/no_memory.h"

namespace eml::platform {

namespace {

// --- library start state ---

struct LibraryState {
    // Guards the fields below. It is not recursive, so a function holding it must not call another
    // that takes it.
    std::mutex mutex;
    int starts = 0;
    // While this is false, hookFails and hookVersion are ignored.
    bool hooked = false;
    bool hookFails = false;
    SocketLibraryVersion hookVersion;
};

// A function-local static is built on first use, and thread-safely, so callers running during
// static initialisation still find it ready.
LibraryState& Library() {
    static LibraryState state;
    return state;
}

std::mutex& ResolverMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<bool(const char*, ResolvedHost&)>& ResolverHook() {
    static std::function<bool(const char*, ResolvedHost&)> hook;
    return hook;
}

// Asks getaddrinfo for both families and copies the answer into host. Addresses are appended to
// those host already holds, and firstAddress is left alone when the answer has no IPv4 entry, so
// callers should pass a fresh ResolvedHost. On false, host may be partly filled.
bool SystemResolve(const char* name, ResolvedHost& host) noexcept {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) return false;
    bool found = false;
    bool firstIpv4 = false;
    // A name that cannot be copied for lack of memory counts as unresolved.
    const bool named = RanWithoutExhaustion([&] {
        for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_addr == nullptr) continue;
            // The bytes start as zeros, so an IPv4 address leaves the last 12 zero and the 16-byte
            // comparison below works for both families.
            NetAddress address;
            address.family = entry->ai_family;
            if (entry->ai_family == AF_INET) {
                const in_addr& v4 = reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
                std::memcpy(address.bytes, &v4, 4);
                // s_addr is already in network byte order, as Ipv4Address requires, so it is
                // copied without conversion.
                if (!firstIpv4) host.firstAddress = v4.s_addr;
                firstIpv4 = true;
            } else if (entry->ai_family == AF_INET6) {
                const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
                std::memcpy(address.bytes, &v6, 16);
            } else {
                continue;
            }
            found = true;
            bool seen = false;
            for (const NetAddress& other : host.addresses) {
                seen = seen || (other.family == address.family &&
                                std::memcmp(other.bytes, address.bytes, 16) == 0);
            }
            if (!seen) host.addresses.push_back(address);
        }
        // getaddrinfo puts the canonical name in the first entry only.
        const char* canonical = result->ai_canonname;
        host.officialName = (canonical != nullptr && *canonical != '\0') ? canonical : name;
    });
    ::freeaddrinfo(result);
    // Both are needed: an answer with no IPv4 or IPv6 entry fails even though the copying ran to
    // its end.
    return found && named;
}

using Clock = std::chrono::steady_clock;

// poll on one socket for one event, resumed after signals with the time
// that is left, so the whole wait lasts exactly its limit.
WaitResult WaitFor(SocketHandle socket, short events, std::int64_t timeoutMs) noexcept {
    // The deadline is fixed once and the time left is worked out again on each turn, so signals
    // cannot stretch the wait. A timeout of 0 still polls once before reporting kTimedOut.
    const bool forever = timeoutMs < 0;
    const Clock::time_point deadline =
        forever ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int sliceMs = -1;
        if (!forever) {
            // Rounding up matters: with 0.4 ms left, rounding down would give poll a 0 and the
            // loop would spin until the deadline.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A negative value would make poll wait forever, so a deadline just passed becomes 0.
            if (left < 0) left = 0;
            // poll takes an int, so longer waits run in slices: of 3,000,000,000 ms the first poll
            // gets 2,147,483,647 and a later turn waits out the rest.
            sliceMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd entry{};
        entry.fd = socket;
        entry.events = events;
        int ready = ::poll(&entry, 1, sliceMs);
        if (ready > 0) {
            // POLLNVAL means the descriptor is not open, so no later read or write could report
            // anything useful.
            if (entry.revents & POLLNVAL) return WaitResult::kError;
            return WaitResult::kReady;  // POLLHUP/POLLERR: the next call reports it
        }
        if (ready < 0 && errno != EINTR) return WaitResult::kError;
        // Reached after a signal or an expired slice; if the deadline is still ahead, the loop
        // polls again.
        if (!forever && Clock::now() >= deadline) return WaitResult::kTimedOut;
    }
}

}  // namespace

// --- library start and release ---

bool StartSocketLibrary(int major, int minor, SocketLibraryVersion& version) noexcept {
    LibraryState& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Returns before the count goes up, so a failed start leaves nothing to release.
    if (state.hooked && state.hookFails) return false;
    // Without a hook the requested version is echoed back, so asking for 1.1 yields 1.1.
    version = state.hooked ? state.hookVersion : SocketLibraryVersion{major, minor};
    ++state.starts;
    return true;
}

void ReleaseSocketLibrary() noexcept {
    LibraryState& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    // An extra release is ignored rather than taking the count below zero, which would hide a
    // later start.
    if (state.starts > 0) --state.starts;
}

int SocketLibraryStartCount() noexcept {
    LibraryState& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.starts;
}

bool StartSocketLibrary11() noexcept {
    SocketLibraryVersion version;
    if (!StartSocketLibrary(1, 1, version)) return false;
    // The start was counted even though the version is wrong, so it is released here; callers then
    // owe a release only after true.
    if (version.major != 1 || version.minor != 1) {
        ReleaseSocketLibrary();
        return false;
    }
    return true;
}

void SetSocketLibraryStartForTesting(bool fail, SocketLibraryVersion version) noexcept {
    LibraryState& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hooked = true;
    state.hookFails = fail;
    state.hookVersion = version;
}

// Leaves the start count as it is, so starts made under the hook still need their releases.
void ResetSocketLibraryForTesting() noexcept {
    LibraryState& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hooked = false;
    state.hookFails = false;
}

// --- addresses ---

bool ParseDottedAddress(const char* text, Ipv4Address& address) noexcept {
    if (text == nullptr) return false;
    in_addr parsed{};
    // inet_pton returns 1 only for a well-formed address. On failure address keeps its old value.
    if (::inet_pton(AF_INET, text, &parsed) != 1) return false;
    address = parsed.s_addr;
    return true;
}

NetAddress FromIpv4(Ipv4Address address) noexcept {
    NetAddress net;
    net.family = AF_INET;
    std::memcpy(net.bytes, &address, 4);
    return net;
}

bool ParseAddressLiteral(const char* text, NetAddress& address) noexcept {
    if (text == nullptr) return false;
    Ipv4Address v4 = 0;
    if (ParseDottedAddress(text, v4)) {
        address = FromIpv4(v4);
        return true;
    }
    std::size_t length = std::strlen(text);
    // "[::1]" has length 5 and becomes "::1" with length 3; "[]" is too short to be stripped and
    // fails to parse.
    if (length > 2 && text[0] == '[' && text[length - 1] == ']') {
        ++text;
        length -= 2;
    }
    // inet_pton needs a terminated string, but the closing bracket may still follow the text, so
    // it is copied out. Refusing lengths of sizeof inner or more keeps the final zero in place.
    char inner[INET6_ADDRSTRLEN + 1] = {};
    if (length == 0 || length >= sizeof inner) return false;
    std::memcpy(inner, text, length);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, inner, &v6) != 1) return false;
    address = NetAddress{};
    address.family = AF_INET6;
    std::memcpy(address.bytes, &v6, 16);
    return true;
}

bool ResolveHost(const char* name, ResolvedHost& host) noexcept {
    if (name == nullptr || *name == '\0') return false;
    {
        // The lock is held while the hook runs, so a hook must not call ResolveHost or
        // SetResolverForTesting itself. The system lookup below runs after the lock is released
        // and does not hold up other threads.
        std::lock_guard<std::mutex> lock(ResolverMutex());
        if (ResolverHook()) {
            // This function is noexcept, so an exception escaping from the hook would end the
            // process; it counts as a failed lookup instead.
            try {
                return ResolverHook()(name, host);
            } catch (...) {
                return false;
            }
        }
    }
    return SystemResolve(name, host);
}

void SetResolverForTesting(std::function<bool(const char*, ResolvedHost&)> resolver) {
    std::lock_guard<std::mutex> lock(ResolverMutex());
    ResolverHook() = std::move(resolver);
}

std::string LocalAddressLiteral(SocketHandle socket) {
    // sockaddr_storage has room for either family, and ss_family then tells which one getsockname
    // wrote.
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    const char* tag = "";
    if (local.ss_family == AF_INET) {
        if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text,
                        sizeof text) == nullptr) {
            return {};
        }
    } else if (local.ss_family == AF_INET6) {
        if (::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text,
                        sizeof text) == nullptr) {
            return {};
        }
        tag = "IPv6:";
    } else {
        return {};
    }
    // Built by appends: GCC 12 warns (-Wrestrict) on "[" + std::string(...).
    std::string literal;
    literal.reserve(std::strlen(text) + 7);
    literal += '[';
    literal += tag;
    literal += text;
    literal += ']';
    return literal;
}

// --- sockets ---

SocketHandle CreateStreamSocket() noexcept {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? kInvalidSocket : fd;
}

bool ConnectSocket(SocketHandle socket, Ipv4Address address, std::uint16_t port) noexcept {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return true;
    if (errno != EINTR) return false;
    // An interrupted connect goes on in the background: wait for its outcome.
    if (WaitFor(socket, POLLOUT, -1) != WaitResult::kReady) return false;
    // Writable only says that the attempt has ended; SO_ERROR tells how, with 0 for a connection
    // made.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    return error == 0;
}

SocketHandle CreateStreamSocket(const NetAddress& address) noexcept {
    if (address.family != AF_INET && address.family != AF_INET6) return kInvalidSocket;
    int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? kInvalidSocket : fd;
}

// Starts the connect in non-blocking mode, waits for the socket to become writable, then reads the
// outcome. The socket stays open whatever the result, so the caller still has to close it after
// kFailed or kTimedOut.
ConnectResult ConnectSocketWithin(SocketHandle socket, const NetAddress& address,
                                  std::uint16_t port, std::int64_t timeoutMs) noexcept {
    sockaddr_storage peer{};
    socklen_t peerSize = 0;
    if (address.family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        std::memcpy(&v4->sin_addr, address.bytes, 4);
        peerSize = sizeof *v4;
    } else if (address.family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        std::memcpy(&v6->sin6_addr, address.bytes, 16);
        peerSize = sizeof *v6;
    } else {
        return ConnectResult::kFailed;
    }
    // Non-blocking while connecting, so that the wait has a limit.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return ConnectResult::kFailed;
    ConnectResult result = ConnectResult::kConnected;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&peer), peerSize) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect, and after EINTR the attempt
        // also goes on by itself; other errors are final.
        if (errno != EINPROGRESS && errno != EINTR) {
            result = ConnectResult::kFailed;
        } else {
            const WaitResult wait = WaitFor(socket, POLLOUT, timeoutMs);
            int error = 0;
            socklen_t size = sizeof error;
            if (wait == WaitResult::kTimedOut) {
                result = ConnectResult::kTimedOut;
            } else if (wait != WaitResult::kReady ||
                       ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
                       (error != 0 && error != ECONNRESET)) {
                // A reset means the connection was made and the peer has
                // already dropped it: as with a blocking connect, the next
                // read or write reports that.
                result = ConnectResult::kFailed;
            }
        }
    }
    // Puts back the saved flags after failures and timeouts too. If that does not work, even a
    // made connection is reported as failed, since callers count on the socket's original mode.
    if (::fcntl(socket, F_SETFL, flags) != 0) return ConnectResult::kFailed;
    return result;
}

bool CloseSocket(SocketHandle socket) noexcept {
    if (socket == kInvalidSocket) return false;
    // On Linux the descriptor is released even when close is interrupted;
    // retrying could close a descriptor that another thread just opened.
    return ::close(socket) == 0 || errno == EINTR;
}

bool SendAll(SocketHandle socket, const char* data, std::size_t length) noexcept {
    while (length > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error result instead of a SIGPIPE that could
        // end the process.
        ssize_t written = ::send(socket, data, length, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // send may take only part of the data: if 4,096 of 10,000 bytes go out, the next turn
        // sends the remaining 5,904. After a failure the caller is not told how much was sent.
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

std::int64_t ReceiveSome(SocketHandle socket, char* buffer, std::size_t length) noexcept {
    for (;;) {
        ssize_t got = ::recv(socket, buffer, length, 0);
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

std::int64_t SendWaiting(SocketHandle socket, const char* data, std::size_t length) noexcept {
    for (;;) {
        // MSG_DONTWAIT applies to this call alone, so the socket itself stays blocking for SendAll
        // and ReceiveSome.
        ssize_t written = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) return written;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        if (errno != EINTR) return -1;
    }
}

// Gathers the pieces into one sendmsg call without joining them in memory. The count returned may
// end in the middle of a piece, so the caller must work out where to resume.
std::int64_t SendPiecesWaiting(SocketHandle socket, const std::string_view* pieces,
                               std::size_t count, std::size_t limit) noexcept {
    iovec vectors[kMaxSendPieces];
    msghdr message{};
    std::size_t bytes = 0;
    std::size_t used = 0;
    for (; used < count && used < kMaxSendPieces && bytes < limit; ++used) {
        // Cuts the last piece to fit the limit: pieces of 10, 20 and 30 bytes with a limit of 25
        // give 10 and 15, and the third is left out.
        const std::size_t take = std::min(pieces[used].size(), limit - bytes);
        // iov_base is not const because receiving uses the same structure; sendmsg only reads
        // through it.
        vectors[used].iov_base = const_cast<char*>(pieces[used].data());
        vectors[used].iov_len = take;
        bytes += take;
    }
    message.msg_iov = vectors;
    message.msg_iovlen = used;
    // An interrupted call has sent nothing, so the same message can be passed again unchanged.
    for (;;) {
        ssize_t written = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) return written;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        if (errno != EINTR) return -1;
    }
}

std::int64_t ReceiveWaiting(SocketHandle socket, char* buffer, std::size_t length) noexcept {
    for (;;) {
        ssize_t got = ::recv(socket, buffer, length, MSG_DONTWAIT);
        // A result of 0 is passed on as the peer's close, distinct from kWouldBlock, which means
        // the connection is open with no data yet.
        if (got >= 0) return got;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        if (errno != EINTR) return -1;
    }
}

WaitResult WaitReadable(SocketHandle socket, std::int64_t timeoutMs) noexcept {
    return WaitFor(socket, POLLIN, timeoutMs);
}

WaitResult WaitWritable(SocketHandle socket, std::int64_t timeoutMs) noexcept {
    return WaitFor(socket, POLLOUT, timeoutMs);
}

int SetReceiveLowMark(SocketHandle socket, int bytes) noexcept {
    int buffer = 0;
    socklen_t size = sizeof buffer;
    if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, &size) != 0) return 0;
    // With a 131,072-byte buffer, a request for 65,536 is lowered to 32,768, while a request for
    // 1,000 stands.
    const int mark = std::min(bytes, buffer / 4);
    // A mark below 1 is not set, so the previous one stays in force although 0 is returned.
    if (mark < 1 || ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) != 0)
        return 0;
    return mark;
}

// --- receive buffers ---

void AdviseLargeBuffer(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounds the start up and the end down to 2 MiB boundaries, so the advice never touches memory
    // outside the buffer. A 6 MiB buffer starting at 3 MiB ends at 9 MiB, and the 4 MiB from 4 to
    // 8 are advised.
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    // The values are unsigned, so they are compared before subtracting: a buffer holding no whole
    // huge page can have last below first, and the difference would wrap to a huge length.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void PrefaultBuffer(void* data, std::size_t size) noexcept {
    // MADV_POPULATE_WRITE (Linux 5.14); older kernels refuse it harmlessly.
    constexpr int kPopulateWrite = 23;
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Only whole pages inside the buffer are mapped in; partial ones at either end fault normally
    // when written. A start of 0x1100 and size of 0x3000 give 0x2000 to 0x4000, two pages.
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (begin + size) & ~(kPage - 1);
    // The result is ignored because a refusal costs only speed: the pages are then mapped in one
    // by one as they are written.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, kPopulateWrite);
}

}  // namespace eml::platform
