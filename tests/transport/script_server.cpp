/*
 * Plays the server's half of a conversation from a script on a loopback socket, so a test controls
 * the exact bytes, splits, pauses and hangups a client meets. Small builder functions make the
 * steps; Play hands them to a background thread, which accepts a client and works through them
 * until one fails. Finish joins that thread and returns what the client sent. The mutex guards
 * received_, while the open connection and its own text are handled on the thread alone.
 */
#include "transport/script_server.h"

#include "platform/host_name.h"
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace eml::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 lets the kernel choose, and getsockname reports the choice. Since the socket already
// listens, a client can connect before the thread reaches accept. On failure the result is -1 and
// port is unchanged.
int ListenOnLoopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The size test comes first so that the subtraction cannot wrap around.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

ScriptStep Say(std::string text) {
    return {ScriptStep::Kind::kSend, std::move(text)};
}
// Ten bytes with a pieceSize of 4 go out as 4, 4 and 2, with the pause after each piece, the last
// included.
ScriptStep SayInPieces(std::string text, std::size_t pieceSize, int pauseMs) {
    return {ScriptStep::Kind::kSend, std::move(text), pieceSize, pauseMs};
}
ScriptStep Hear() {
    return {ScriptStep::Kind::kReadLine, "\r\n"};
}
ScriptStep HearUntil(std::string terminator) {
    return {ScriptStep::Kind::kReadUntil, std::move(terminator)};
}
ScriptStep Pause(int ms) {
    return {ScriptStep::Kind::kPause, {}, 0, ms};
}
ScriptStep Hangup() {
    return {ScriptStep::Kind::kClose, {}};
}
ScriptStep ResetConnection() {
    return {ScriptStep::Kind::kReset, {}};
}
// The current connection is closed before the next one is awaited, so a script talks to one client
// connection at a time.
ScriptStep AcceptNext() {
    return {ScriptStep::Kind::kAccept, {}};
}
ScriptStep WaitForClose() {
    return {ScriptStep::Kind::kWaitClose, {}};
}

ScriptServer::ScriptServer() {
    listener_ = ListenOnLoopback(port_);
}

// The thread may still be waiting on the listener, so it is joined before the descriptor is
// closed.
ScriptServer::~ScriptServer() {
    Finish();
    if (listener_ >= 0) ::close(listener_);
}

// The previous run must be joined first: assigning to a std::thread that is still joinable ends
// the program. The script moves into the thread, so the caller need not keep it alive.
void ScriptServer::Play(std::vector<ScriptStep> script) {
    Finish();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
    }
    completed_ = false;
    done_ = false;
    thread_ = std::thread([this, script = std::move(script)]() mutable { Run(std::move(script)); });
}

std::string ScriptServer::Finish() {
    if (thread_.joinable()) thread_.join();  // every step inside is bounded
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool ScriptServer::AcceptOne() {
    CloseConnection(false);
    pollfd entry{listener_, POLLIN, 0};
    if (::poll(&entry, 1, kStepLimitMs) != 1) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return false;
    int on = 1;
    // Pieces must leave one by one, or a split reply would arrive whole.
    ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // current_ starts afresh with each connection so that a terminator is not matched against an
    // earlier client's text; received_ keeps growing across connections until the next Play.
    current_.clear();
    return true;
}

// The suffix must lie wholly in bytes read during this step. If current_ already ends in "\r\n",
// at least two new bytes are still needed. It is tested only at the end of what has arrived, so
// "A\r\nB" keeps waiting, and two lines arriving together satisfy one step.
bool ScriptServer::ReadUntilSuffix(const std::string& suffix) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStepLimitMs);
    std::size_t start = current_.size();
    char buffer[65536];
    while (current_.size() - start < suffix.size() || !EndsWith(current_, suffix)) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The limit covers the whole step, not each read, so a slow sender cannot prolong it.
        if (left <= 0) return false;
        pollfd entry{connection_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) != 1) return false;
        ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        current_.append(buffer, static_cast<std::size_t>(got));
        received_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool ScriptServer::ReadUntilClosed() {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStepLimitMs);
    char buffer[65536];
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{connection_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) != 1) return false;
        ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
        if (got == 0) return true;
        // A reset also means that the client has gone, so it counts as closed; other errors fail
        // the step.
        if (got < 0) return errno == ECONNRESET;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(got));
    }
}

void ScriptServer::CloseConnection(bool reset) {
    if (connection_ < 0) return;
    if (reset) {
        // Lingering switched on with zero seconds makes close send a reset and discard unsent
        // data, instead of the usual orderly end.
        linger hard{1, 0};
        ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(connection_);
    connection_ = -1;
}

void ScriptServer::Run(std::vector<ScriptStep> script) {
    // Signals that tests send to interrupt the client go to the client's
    // thread, never to this one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // Returning here leaves completed_ false, as Play set it.
    if (listener_ < 0 || !AcceptOne()) return;
    bool ok = true;
    for (const ScriptStep& step : script) {
        switch (step.kind) {
            case ScriptStep::Kind::kSend: {
                // A size of 0 means the whole text in one send. Empty text never enters the loop,
                // so a zero step cannot spin. MSG_NOSIGNAL turns writing to a departed client into
                // an ordinary failure instead of a SIGPIPE, and a short send fails the step too.
                std::size_t piece = step.pieceSize == 0 ? step.text.size() : step.pieceSize;
                for (std::size_t at = 0; ok && at < step.text.size(); at += piece) {
                    std::size_t n = std::min(piece, step.text.size() - at);
                    ok = ::send(connection_, step.text.data() + at, n, MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(n);
                    if (step.pieceSize != 0 && step.pauseMs > 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
                    }
                }
                break;
            }
            case ScriptStep::Kind::kReadLine:
            case ScriptStep::Kind::kReadUntil:
                ok = ReadUntilSuffix(step.text);
                break;
            case ScriptStep::Kind::kPause:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
                break;
            case ScriptStep::Kind::kClose:
                CloseConnection(false);
                break;
            case ScriptStep::Kind::kReset:
                CloseConnection(true);
                break;
            case ScriptStep::Kind::kAccept:
                ok = AcceptOne();
                break;
            case ScriptStep::Kind::kWaitClose:
                ok = ReadUntilClosed();
                break;
        }
        if (!ok) break;
    }
    // Set before the drain, whose outcome does not affect it. Closing with unread input would make
    // the kernel send a reset, which could cost the client the last reply.
    completed_ = ok;
    // Keep the connection until the client is done with it, then drain.
    if (ok && connection_ >= 0) ReadUntilClosed();
    CloseConnection(false);
}

// The port was bound a moment ago and now has no listener, so connecting should be refused.
// Nothing reserves it afterwards, and 0 means that no port could be opened.
std::uint16_t ClosedPort() {
    std::uint16_t port = 0;
    int fd = ListenOnLoopback(port);
    if (fd >= 0) ::close(fd);
    return port;
}

void UseTestClientName() {
    platform::SetHostNameForTesting("client");
    platform::SetResolverForTesting([](const char* name, platform::ResolvedHost& host) {
        if (std::string(name) != "client") return false;
        platform::ParseDottedAddress("127.0.0.1", host.firstAddress);
        host.officialName = "client.test";
        return true;
    });
}

// Counterpart of UseTestClientName, to be called when the test is over, since the overrides are
// not tied to the lifetime of an object.
void ForgetTestClientName() {
    platform::SetResolverForTesting(nullptr);
    platform::SetHostNameForTesting("");
}

}  // namespace eml::testing
