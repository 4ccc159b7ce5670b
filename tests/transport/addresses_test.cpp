// Addresses of either family: IPv6 literals, every address of a name tried
// in turn within the time limit (refused ones, and ones that never answer,
// made on loopback by a full accept queue), and the greeting name an SMTP
// server accepts (a fully qualified name, else the address literal of the
// local end). The IPv6 cases are skipped when ::1 cannot be bound.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_name.h"
#include "platform/sockets.h"
#include "transport/script_server.h"
#include "transport/smtp_client.h"

namespace eml {
namespace {

// A listener on [::1] that greets each client as an SMTP server and keeps
// the first line it hears. One connection; every wait bounded.
class Ipv6Greeter {
  public:
    Ipv6Greeter() {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(address.sin6_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Ipv6Greeter() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool Listening() const { return fd_ >= 0; }
    std::uint16_t Port() const { return port_; }
    // The first line heard; waits for the server's thread.
    std::string Heard() {
        if (thread_.joinable()) thread_.join();
        return heard_;
    }

  private:
    void Serve() {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 5000) != 1) return;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const char greeting[] = "220 six ready\r\n250 ok\r\n";
        (void)::send(client, greeting, 15, MSG_NOSIGNAL);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (heard_.find("\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd in{client, POLLIN, 0};
            if (::poll(&in, 1, 100) != 1) continue;
            char buffer[256];
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            heard_.append(buffer, static_cast<std::size_t>(got));
        }
        (void)::send(client, greeting + 15, 8, MSG_NOSIGNAL);
        // Until the client closes, bounded.
        pollfd in{client, POLLIN, 0};
        char buffer[256];
        while (::poll(&in, 1, 5000) == 1 && ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(client);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string heard_;
};

// A listener on 127.0.0.1 whose accept queue is full and that never
// accepts: Linux drops the SYNs of further connects there, which then get
// no answer at all, as from an address that does not answer; it stays on
// loopback. Hangs() tells whether a probe really went unanswered.
class UnansweredAddress {
  public:
    explicit UnansweredAddress(std::uint16_t port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        // Connections that complete fill the queue; the first that does
        // not shows it is full.
        for (int i = 0; i < 8 && !hangs_; ++i) {
            const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (probe < 0) return;
            const bool done =
                ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            pollfd entry{probe, POLLOUT, 0};
            if (done || ::poll(&entry, 1, 300) == 1) {
                queued_.push_back(probe);
            } else {
                ::close(probe);
                hangs_ = true;
            }
        }
    }
    ~UnansweredAddress() {
        for (int fd : queued_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    bool Hangs() const { return hangs_; }
    std::uint16_t Port() const { return port_; }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool hangs_ = false;
    std::vector<int> queued_;
};

class AddressesTest : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::SetResolverForTesting(nullptr);
        platform::SetHostNameForTesting("");
    }
    // name resolves to these addresses, in this order.
    static void Resolve(std::string name, std::vector<const char*> literals) {
        platform::SetResolverForTesting(
            [name, literals](const char* asked, platform::ResolvedHost& host) {
                if (asked != name) return false;
                for (const char* literal : literals) {
                    platform::NetAddress address;
                    platform::ParseAddressLiteral(literal, address);
                    host.addresses.push_back(address);
                }
                host.officialName = asked;
                return true;
            });
    }
    // The local host named name, whose official name is official.
    static void NameTheHost(std::string name, std::string official) {
        platform::SetHostNameForTesting(name);
        platform::SetResolverForTesting(
            [name, official](const char* asked, platform::ResolvedHost& host) {
                if (asked != name) return false;
                platform::ParseDottedAddress("127.0.0.1", host.firstAddress);
                host.officialName = official;
                return true;
            });
    }
};

TEST_F(AddressesTest, ParsesAddressLiteralsOfBothFamilies) {
    struct Row {
        const char* text;
        int family;
    } rows[] = {{"127.0.0.1", AF_INET},
                {"::1", AF_INET6},
                {"[::1]", AF_INET6},
                {"[fe80::1]", AF_INET6},
                {"host.test", 0},
                {"[127.0.0.1", 0},
                {"[]", 0},
                {"::1]", 0},
                {"", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        platform::NetAddress address;
        EXPECT_EQ(platform::ParseAddressLiteral(row.text, address), row.family != 0);
        if (row.family != 0) {
            EXPECT_EQ(address.family, row.family);
        }
    }
}

TEST_F(AddressesTest, Ipv6LiteralsConnectAndNameTheClientByItsAddress) {
    for (const char* literal : {"::1", "[::1]"}) {
        SCOPED_TRACE(literal);
        Ipv6Greeter server;
        if (!server.Listening()) GTEST_SKIP() << "::1 cannot be bound here";
        // A short official name is no name for a server that wants one.
        NameTheHost("vm", "vm");
        {
            SmtpClient client;
            client.SetServerAddress(literal);
            client.SetServerPort(server.Port());
            client.SetTimeout(5);
            ASSERT_EQ(client.Open(), 1) << client.Status();
        }
        EXPECT_EQ(server.Heard(), "EHLO [IPv6:::1]\r\n");
    }
}

TEST_F(AddressesTest, EveryAddressOfANameIsTriedWithinTheTimeLimit) {
    Ipv6Greeter server;
    if (!server.Listening()) GTEST_SKIP() << "::1 cannot be bound here";
    // 127.0.0.1 on the same port refuses (nothing listens there), then ::1.
    platform::SetResolverForTesting([](const char* asked, platform::ResolvedHost& host) {
        if (std::string(asked) != "dual.test") return false;
        platform::NetAddress v4;
        platform::NetAddress v6;
        platform::ParseAddressLiteral("127.0.0.1", v4);
        platform::ParseAddressLiteral("::1", v6);
        host.addresses = {v4, v6};
        host.officialName = asked;
        return true;
    });
    platform::SetHostNameForTesting("client");
    MailConnection connection;
    connection.SetServerAddress("dual.test");
    connection.SetServerPort(server.Port());
    connection.SetTimeout(3);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(connection.Connect(), 1) << connection.Status();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(connection.Disconnect(), 1);
    server.Heard();

    // Every address refused: a socket error, at once.
    MailConnection refused;
    refused.SetServerAddress("dual.test");
    refused.SetServerPort(testing::ClosedPort());
    refused.SetTimeout(3);
    EXPECT_EQ(refused.Connect(), 0);
    EXPECT_EQ(refused.Status(), status::kSocketError);
}

TEST_F(AddressesTest, AnUnansweredAddressLeavesTheNextItsShareOfTheTimeLimit) {
    Ipv6Greeter server;
    if (!server.Listening()) GTEST_SKIP() << "::1 cannot be bound here";
    UnansweredAddress silent(server.Port());
    if (!silent.Hangs()) GTEST_SKIP() << "no loopback address leaves a connect unanswered here";
    Resolve("slow.test", {"127.0.0.1", "::1"});
    platform::SetHostNameForTesting("client");
    const auto start = std::chrono::steady_clock::now();
    {
        SmtpClient client;
        client.SetServerAddress("slow.test");
        client.SetServerPort(server.Port());
        client.SetTimeout(2);
        ASSERT_EQ(client.Open(), 1) << client.Status();
        // 127.0.0.1 had its half of the limit, then ::1 answered.
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(900));
        EXPECT_LT(took, std::chrono::seconds(2));
    }
    EXPECT_EQ(server.Heard(), "EHLO [IPv6:::1]\r\n");
}

TEST_F(AddressesTest, UnansweredAddressesTimeOutWithinTheLimit) {
    UnansweredAddress silent(0);
    if (!silent.Hangs()) GTEST_SKIP() << "no loopback address leaves a connect unanswered here";
    Resolve("silent.test", {"127.0.0.1", "127.0.0.1", "127.0.0.1"});
    struct Row {
        const char* address;
        std::int32_t timeout;
    } rows[] = {{"127.0.0.1", 1}, {"silent.test", 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        MailConnection connection;
        connection.SetServerAddress(row.address);
        connection.SetServerPort(silent.Port());
        connection.SetTimeout(row.timeout);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(connection.Connect(), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(connection.Status(), status::kTimeout);
        EXPECT_FALSE(connection.IsConnected());
        EXPECT_GE(took, std::chrono::seconds(row.timeout) - std::chrono::milliseconds(100));
        EXPECT_LT(took, std::chrono::seconds(row.timeout) + std::chrono::milliseconds(500));
    }
}

TEST_F(AddressesTest, GreetingNameIsQualifiedOrTheAddressLiteral) {
    struct Row {
        const char* official;
        const char* expected;
    } rows[] = {{"client.example.net", "EHLO client.example.net\r\n"},
                {"vm", "EHLO [127.0.0.1]\r\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.official);
        NameTheHost("vm", row.official);
        testing::ScriptServer server;
        ASSERT_TRUE(server.Listening());
        server.Play({testing::Say("220 mx\r\n"), testing::Hear(), testing::Say("250 hi\r\n"),
                     testing::WaitForClose()});
        {
            SmtpClient client;
            client.SetServerAddress("127.0.0.1");
            client.SetServerPort(server.Port());
            client.SetTimeout(5);
            ASSERT_EQ(client.Open(), 1) << client.Status();
        }
        EXPECT_EQ(server.Finish(), row.expected);
    }
}

}  // namespace
}  // namespace eml
