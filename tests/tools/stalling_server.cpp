// The stalling server: one connection, served on a thread.
#include "stalling_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

namespace eml::testing {

namespace {

// MSG_NOSIGNAL keeps a vanished client from killing the test process with SIGPIPE. The result is
// dropped, as a broken connection shows at the next read.
void Say(int c, const std::string& text) {
    ssize_t ignored = ::send(c, text.data(), text.size(), MSG_NOSIGNAL);
    (void)ignored;
}

// Takes one line off the front of pending, reading more until a CR LF is there. Bytes after it
// stay for the next call. False means the client closed, an error or a timeout.
bool ReadLine(int c, std::string& pending) {
    for (;;) {
        const std::size_t end = pending.find("\r\n");
        if (end != std::string::npos) {
            pending.erase(0, end + 2);
            return true;
        }
        char buffer[512];
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

// The port is left at 0, so the system picks a free one and getsockname tells which. The thread
// starts last, once the socket listens; after a failure there is no thread and port_ is not set.
StallingServer::StallingServer(std::string greeting, std::vector<std::string> replies, Then then)
    : greeting_(std::move(greeting)), replies_(std::move(replies)), then_(then) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

// Joins before closing, because Serve uses the listener. stop_ is looked at only while waiting for
// a client, so a connection already accepted is served to its end.
StallingServer::~StallingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

namespace {

// Whether a child has ended (a zombie not yet waited for).
bool Ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself contain one, so the state letter is
    // looked for after the last. A missing entry counts as ended.
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

}  // namespace

// Polls for at most 2000 times 10 ms, or 20 s, and gives up early when the child has ended.
bool StallingServer::WaitForTransfer(int pid) {
    for (int i = 0; i < 2000 && !inTransfer_ && !Ended(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return inTransfer_;
}

// Waits for Serve without stopping it; data_ is read only after the join, so the thread is no
// longer writing it.
std::string StallingServer::Finish() {
    if (thread_.joinable()) thread_.join();
    return data_;
}

void StallingServer::Serve() {
    // Waits for the client (at most 20 s), or until the test is over.
    pollfd wait{listener_, POLLIN, 0};
    int waited = 0;
    while (!stop_ && waited < 20000 && ::poll(&wait, 1, 100) == 0) waited += 100;
    // Also leaves when poll failed or the time ran out, as POLLIN is then not set.
    if (stop_ || (wait.revents & POLLIN) == 0) return;
    const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    // Bounds each read and write, so a silent client cannot hold the thread, and with it the join,
    // for ever.
    timeval limit{20, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    Say(c, greeting_);
    std::string pending;
    for (const std::string& reply : replies_) {
        if (!ReadLine(c, pending)) {
            ::close(c);
            return;
        }
        Say(c, reply);
    }
    inTransfer_ = true;
    // Bytes that arrived together with the last command line already belong to the transfer.
    data_ = pending;
    if (then_ == Then::kStopReading) {
        // Reads nothing for a while, so what the client sends piles up in the socket buffers.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    } else {
        // A kilobyte every 20 ms, for at most 20 s, until the client is gone.
        const std::string piece(1000, 'x');
        for (int i = 0; i < 1000; ++i) {
            if (::send(c, (piece + "\r\n").data(), piece.size() + 2, MSG_NOSIGNAL) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // True for an orderly end or a reset; a read that timed out leaves it false, since the
            // client was still connected.
            closed_ = n == 0 || errno == ECONNRESET;
            break;
        }
        data_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(c);
}

}  // namespace eml::testing
