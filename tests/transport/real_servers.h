// Real mail servers for the integration tests and benchmarks, each started
// privately on a free loopback port (127.0.0.1 unless ::1 is asked for) and
// stopped when the object goes:
// an SMTP server (aiosmtpd under Debian's own /usr/bin/python3) that stores
// what it receives, and a POP3 server (Dovecot) run from a configuration
// written into a temporary directory, never the system's own. When a server
// cannot be started, Start returns false and Why() says why, so the caller
// can skip with that message.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace eml::testing {

// A child process with its standard input and output on pipes.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv[0] (a full path) with argv; stderr goes to errorFile.
    bool Start(const std::vector<std::string>& argv, const std::string& errorFile);
    // One line of its output (without the LF), waiting at most timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs);
    // Closes its input, waits up to 5 s for it to end, then kills it.
    void Stop();
    bool Running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// A fresh temporary directory, removed with everything in it when destroyed.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A private certificate authority and the server certificates it signs,
// made with the openssl command line in a temporary directory: "good" for
// localhost, 127.0.0.1 and ::1, "expired" (the same names, past its end),
// "other" (for another name only) and "self" (self-signed for localhost).
// Each has <name>.pem (its certificate) and <name>.key; the authority's
// certificate is ca.pem.
class TestCertificates {
  public:
    bool Make();
    const std::string& Why() const { return why_; }
    std::string CaFile() const { return dir_.path() + "/ca.pem"; }
    std::string Certificate(const std::string& name) const {
        return dir_.path() + "/" + name + ".pem";
    }
    std::string Key(const std::string& name) const { return dir_.path() + "/" + name + ".key"; }
    // The base64 SHA-256 of a certificate's SubjectPublicKeyInfo.
    std::string KeyPin(const std::string& name) const;

  private:
    bool Run(const std::string& command);
    TempDir dir_;
    std::string why_;
};

class SmtpTestServer {
  public:
    static constexpr const char* kUser = "tester";
    static constexpr const char* kPassword = "s3cret pass";
    // The bearer token its XOAUTH2 accepts with kUser.
    static constexpr const char* kToken = "ya29.t0ken-Of_Test";

    bool Start();
    // With TLS: mode "starttls", "starttls-required" or "implicit".
    // host is the loopback address it listens on: "127.0.0.1" or "::1".
    bool Start(const std::string& mode, const std::string& certificate, const std::string& key,
               const std::string& host = "127.0.0.1");
    const std::string& Why() const { return why_; }
    std::uint16_t Port() const { return port_; }
    // The n-th stored message (1-based) and its envelope lines; false when
    // it has not been stored.
    bool Message(int n, std::string& data, std::vector<std::string>& envelope) const;

  private:
    bool Fail(std::string why) {
        why_ = std::move(why);
        return false;
    }
    TempDir dir_;
    ChildProcess process_;
    std::uint16_t port_ = 0;
    std::string why_;
};

class Pop3TestServer {
  public:
    static constexpr const char* kUser = "reader";
    static constexpr const char* kPassword = "pop pass";

    // Seeds the mail drop with the given messages (in this order) and
    // starts the server, on the given port or, for 0, on a free one.
    bool Start(const std::vector<std::string>& messages, std::uint16_t port = 0);
    // With STLS offered on Port() and implicit TLS on SecurePort() (no TLS
    // when certificate is empty). host is the loopback address it listens
    // on: "127.0.0.1" or "::1".
    bool Start(const std::vector<std::string>& messages, const std::string& certificate,
               const std::string& key, std::uint16_t port = 0,
               const std::string& host = "127.0.0.1");
    std::uint16_t SecurePort() const { return securePort_; }
    const std::string& Why() const { return why_; }
    std::uint16_t Port() const { return port_; }
    // Messages left in the mail drop.
    int StoredCount() const;
    ~Pop3TestServer();

  private:
    bool Fail(std::string why) {
        why_ = std::move(why);
        return false;
    }
    void StopServer();
    TempDir dir_;
    std::string config_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t securePort_ = 0;
    std::string why_;
};

// A port on the loopback address host ("127.0.0.1" or "::1") that was free
// a moment ago; 0 when none can be bound there.
std::uint16_t FreePort(const std::string& host = "127.0.0.1");

}  // namespace eml::testing
