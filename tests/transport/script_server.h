// A scripted loopback server for the protocol tests: it listens on a free
// 127.0.0.1 port, plays a conversation step by step on a thread, and keeps
// every byte the client sent so a test can compare them exactly. Every wait
// is bounded, so a client that stops early never hangs a test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace eml::testing {

struct ScriptStep {
    enum class Kind {
        kSend,       // write text (in pieces of pieceSize bytes, pausing between them)
        kReadLine,   // read until the received text ends in CR LF
        kReadUntil,  // read until the received text ends in text
        kPause,      // sleep for pauseMs
        kClose,      // close the connection
        kReset,      // close it with a reset (SO_LINGER 0)
        kAccept,     // accept the next connection
        kWaitClose,  // read until the client closes
    };
    Kind kind;
    std::string text;
    std::size_t pieceSize = 0;  // 0: all at once
    int pauseMs = 0;
};

// Step builders, so scripts read as conversations.
ScriptStep Say(std::string text);
ScriptStep SayInPieces(std::string text, std::size_t pieceSize, int pauseMs = 2);
ScriptStep Hear();
ScriptStep HearUntil(std::string terminator);
ScriptStep Pause(int ms);
ScriptStep Hangup();
ScriptStep ResetConnection();
ScriptStep AcceptNext();
ScriptStep WaitForClose();

class ScriptServer {
  public:
    ScriptServer();
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    bool Listening() const { return listener_ >= 0; }
    std::uint16_t Port() const { return port_; }

    // Accepts the first connection and plays the script on a thread; what
    // an earlier script received is forgotten.
    void Play(std::vector<ScriptStep> script);
    // Waits (bounded) for the script to end and returns every byte received,
    // over all connections, in order.
    std::string Finish();
    // Whether the last script ran to its end (no read ran out of time or
    // met a closed connection before its step was done).
    bool Completed() const { return completed_; }

    // Longest wait of one read step.
    static constexpr int kStepLimitMs = 5000;

  private:
    void Run(std::vector<ScriptStep> script);
    bool AcceptOne();
    bool ReadUntilSuffix(const std::string& suffix);
    bool ReadUntilClosed();
    void CloseConnection(bool reset);

    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
    std::string current_;  // received on the current connection
    std::atomic<bool> completed_{false};
    std::atomic<bool> done_{false};
};

// A 127.0.0.1 port with nothing listening on it (bound, then released).
std::uint16_t ClosedPort();

// The client's own name for SMTP tests, resolved without DNS: "client",
// officially "client.test" at 127.0.0.1; and back to the real name.
void UseTestClientName();
void ForgetTestClientName();

}  // namespace eml::testing
