// Transport throughput: ReceiveText of a large reply ending in "\r\n.\r\n"
// against a plain read loop over the same data, SendText against a plain
// write loop, and the retrieval of a 50 MB message from a private Dovecot
// (EmlPop3Retrieve, with the parse) against curl's POP3 client. Each figure is the best of several
// runs, with glibc's default allocator and again with freed memory kept mapped.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "transport/mail_connection.h"
#include "transport/real_servers.h"
#include "zepo_email.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMB = 1024 * 1024;
constexpr int kRuns = 5;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Text lines of 76 characters, as a base64 body has, ending in the POP3
// end marker.
std::string MessageData(std::size_t size) {
    std::string data;
    data.reserve(size + 80);
    const char* line =
        "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n";
    while (data.size() + 78 <= size) data.append(line, 78);
    data.append(size - data.size() > 5 ? size - data.size() - 5 : 0, 'x');
    data.append("\r\n.\r\n");
    return data;
}

int Listen(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

int ConnectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// One connection served by a thread: it writes data as fast as it can, or
// (data empty) reads and discards until the peer closes.
class Peer {
  public:
    explicit Peer(const std::string* data) : data_(data) { listener_ = Listen(port_); }
    ~Peer() { ::close(listener_); }
    std::uint16_t port() const { return port_; }
    void Serve() {
        thread_ = std::thread([this] {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (data_ != nullptr) {
                std::size_t sent = 0;
                while (sent < data_->size()) {
                    ssize_t n =
                        ::send(fd, data_->data() + sent, data_->size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
                // Wait for the client to close before closing.
                char c;
                while (::recv(fd, &c, 1, 0) > 0) {
                }
            } else {
                std::vector<char> buffer(256 * 1024);
                while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
                }
            }
            ::close(fd);
        });
    }
    void Join() { thread_.join(); }

  private:
    const std::string* data_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

double Best(const std::function<double()>& run) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) best = std::min(best, run());
    return best;
}

double ReceiveWithConnection(const std::string& data) {
    Peer peer(&data);
    peer.Serve();
    eml::MailConnection connection;
    connection.SetServerAddress("127.0.0.1");
    connection.SetServerPort(peer.port());
    if (!connection.Connect()) return 1e30;
    Clock::time_point start = Clock::now();
    int ok = connection.ReceiveText("\r\n.\r\n", false);
    double seconds = Seconds(Clock::now() - start);
    if (!ok || connection.LastResponse().size() != data.size()) std::printf("receive failed\n");
    connection.Disconnect();
    peer.Join();
    return seconds;
}

double ReceiveWithReadLoop(const std::string& data) {
    Peer peer(&data);
    peer.Serve();
    int fd = ConnectTo(peer.port());
    std::vector<char> buffer(eml::MailConnection::kChunkSize);
    Clock::time_point start = Clock::now();
    std::size_t total = 0;
    while (total < data.size()) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    double seconds = Seconds(Clock::now() - start);
    ::close(fd);
    peer.Join();
    return seconds;
}

// The read loop again, keeping what it reads in one growing text, as a
// receive that hands the whole response over must: it shows what the memory
// for the text costs by itself.
double ReceiveWithKeepingReadLoop(const std::string& data) {
    Peer peer(&data);
    peer.Serve();
    int fd = ConnectTo(peer.port());
    std::vector<char> buffer(eml::MailConnection::kChunkSize);
    Clock::time_point start = Clock::now();
    std::string kept;
    while (kept.size() < data.size()) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        kept.append(buffer.data(), static_cast<std::size_t>(n));
    }
    double seconds = Seconds(Clock::now() - start);
    ::close(fd);
    peer.Join();
    return seconds;
}

double SendWithConnection(const std::string& data) {
    Peer peer(nullptr);
    peer.Serve();
    eml::MailConnection connection;
    connection.SetServerAddress("127.0.0.1");
    connection.SetServerPort(peer.port());
    if (!connection.Connect()) return 1e30;
    Clock::time_point start = Clock::now();
    if (!connection.SendText(data, false)) std::printf("send failed\n");
    double seconds = Seconds(Clock::now() - start);
    connection.Disconnect();
    peer.Join();
    return seconds;
}

double SendWithWriteLoop(const std::string& data) {
    Peer peer(nullptr);
    peer.Serve();
    int fd = ConnectTo(peer.port());
    Clock::time_point start = Clock::now();
    std::size_t sent = 0;
    while (sent < data.size()) {
        std::size_t chunk = std::min(data.size() - sent, eml::MailConnection::kChunkSize);
        ssize_t n = ::write(fd, data.data() + sent, chunk);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    double seconds = Seconds(Clock::now() - start);
    ::close(fd);
    peer.Join();
    return seconds;
}

void Summary(const char* name, double figure, const char* anchorName, double anchor, double ratio) {
    std::printf("SUMMARY %s | %.1f MB/s | %s %.1f MB/s | %.2f\n", name, figure, anchorName, anchor,
                ratio);
}

// Each summary's name carries the allocator mode: empty for glibc's
// defaults, the headline, or " (freed memory kept)".
void ReceiveBenchmarks(const char* mode) {
    const std::string data50 = MessageData(50 * kMB);
    const std::string data100 = MessageData(100 * kMB);
    // Interleaved, so that a busy moment weighs on every contender alike.
    double ours50 = 1e30;
    double plain50 = 1e30;
    double keeping50 = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        ours50 = std::min(ours50, ReceiveWithConnection(data50));
        plain50 = std::min(plain50, ReceiveWithReadLoop(data50));
        keeping50 = std::min(keeping50, ReceiveWithKeepingReadLoop(data50));
    }
    double ours100 = Best([&] { return ReceiveWithConnection(data100); });
    double mb = static_cast<double>(data50.size()) / kMB;
    std::printf(
        "receive 50 MB: ReceiveText %.1f ms (%.0f MB/s), read loop %.1f ms (%.0f MB/s), "
        "throughput ratio %.2f (target >= 0.9)\n",
        ours50 * 1e3, mb / ours50, plain50 * 1e3, mb / plain50, plain50 / ours50);
    std::printf(
        "receive 50 MB: read loop keeping the data in one text %.1f ms (%.0f MB/s), "
        "ReceiveText at %.2f of its throughput (target >= 1.0)\n",
        keeping50 * 1e3, mb / keeping50, keeping50 / ours50);
    std::printf("receive 100 MB: ReceiveText %.1f ms, %.2f times 50 MB (target <= 2.2)\n",
                ours100 * 1e3, ours100 / ours50);
    const std::string name = std::string("ReceiveText 50 MB") + mode;
    Summary(name.c_str(), mb / ours50, "read loop", mb / plain50, plain50 / ours50);
    Summary(name.c_str(), mb / ours50, "read loop keeping the data", mb / keeping50,
            keeping50 / ours50);
    std::printf("SUMMARY ReceiveText 100 MB vs 50 MB%s | %.1f ms | 50 MB %.1f ms | %.2f\n", mode,
                ours100 * 1e3, ours50 * 1e3, ours100 / ours50);
}

void SendBenchmarks() {
    const std::string data = MessageData(50 * kMB);
    double ours = Best([&] { return SendWithConnection(data); });
    double plain = Best([&] { return SendWithWriteLoop(data); });
    double mb = static_cast<double>(data.size()) / kMB;
    std::printf(
        "send 50 MB: SendText %.1f ms (%.0f MB/s), write loop %.1f ms (%.0f MB/s), "
        "throughput ratio %.2f (target >= 0.8)\n",
        ours * 1e3, mb / ours, plain * 1e3, mb / plain, plain / ours);
    Summary("SendText 50 MB", mb / ours, "write loop", mb / plain, plain / ours);
}

double CurlRetrieve(std::uint16_t port) {
    const std::string url = "pop3://127.0.0.1:" + std::to_string(port) + "/1";
    const std::string user = std::string(eml::testing::Pop3TestServer::kUser) + ":" +
                             eml::testing::Pop3TestServer::kPassword;
    Clock::time_point start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/bin/curl", "curl", "-s", "-S", "-u", user.c_str(), "-o", "/dev/null",
                url.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double seconds = Seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("curl failed (status %d)\n", status);
        return 1e30;
    }
    return seconds;
}

// The retrieval through the C interface, as a host makes it: connect, log
// in, RETR into a parsed message, QUIT, and the message released, as curl's
// process frees its memory when it ends.
double ClientRetrieve(std::uint16_t port) {
    Clock::time_point start = Clock::now();
    EmlPop3Client* client = nullptr;
    EmlHandle* message = nullptr;
    EmlStatus status = EmlPop3Open(&client, "127.0.0.1", port);
    if (status == EML_S_SUCCESS) status = EmlPop3Connect(client);
    if (status == EML_S_SUCCESS) {
        status = EmlPop3Login(client, eml::testing::Pop3TestServer::kUser,
                              eml::testing::Pop3TestServer::kPassword);
    }
    if (status == EML_S_SUCCESS) status = EmlPop3Retrieve(client, &message, 1, 0, nullptr, 0);
    if (status == EML_S_SUCCESS) status = EmlDisconnect(client);
    if (message != nullptr) EmlReleaseHandle(&message);
    if (client != nullptr) EmlPop3Close(&client);
    double seconds = Seconds(Clock::now() - start);
    if (status != EML_S_SUCCESS) {
        std::printf("retrieval failed: %d\n", static_cast<int>(status));
        return 1e30;
    }
    return seconds;
}

void Pop3Benchmark(const char* mode) {
    if (::access("/usr/bin/curl", X_OK) != 0) {
        std::printf("pop3 50 MB: skipped, /usr/bin/curl is not installed\n");
        return;
    }
    // A message of 50 MB in lines of 78 characters, no dot-stuffing needed.
    std::string message = "From: a@b.example\r\nSubject: big\r\n\r\n" + MessageData(50 * kMB);
    message.resize(message.size() - 3);  // ends in CR LF, without the marker's ".\r\n"
    eml::testing::Pop3TestServer server;
    if (!server.Start({message})) {
        std::printf("pop3 50 MB: skipped, %s\n", server.Why().c_str());
        return;
    }
    ClientRetrieve(server.Port());  // warms the server's caches
    // Interleaved, so that a busy moment weighs on both alike.
    double ours = 1e30;
    double curl = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        ours = std::min(ours, ClientRetrieve(server.Port()));
        curl = std::min(curl, CurlRetrieve(server.Port()));
    }
    std::printf(
        "pop3 50 MB from Dovecot: EmlPop3Retrieve with parse %.1f ms, curl %.1f ms, ratio %.2f "
        "(target <= 1)\n",
        ours * 1e3, curl * 1e3, ours / curl);
    std::printf("SUMMARY POP3 retrieval 50 MB%s | %.1f ms | curl %.1f ms | %.2f\n", mode,
                ours * 1e3, curl * 1e3, ours / curl);
}

}  // namespace

int main() {
    // The headline figures use glibc's default allocator: a big block comes
    // fresh from the kernel for every run, and the first touch of its pages
    // is part of each contender's cost, as it is for a host.
    std::printf("transport_bench: glibc's default allocator\n");
    ReceiveBenchmarks("");
    SendBenchmarks();
    Pop3Benchmark("");
#if defined(__GLIBC__)
    // For scale, the receives again with large freed blocks kept in the
    // heap: every repetition reuses memory already mapped, so the figures
    // are the receive path's own work without the kernel's first-touch cost
    // (high on virtual machines), for every contender alike. Sending
    // allocates nothing large and is not repeated.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::printf("transport_bench: freed blocks stay mapped (first-touch page cost left out)\n");
    ReceiveBenchmarks(" (freed memory kept)");
    Pop3Benchmark(" (freed memory kept)");
#endif
    return 0;
}
