// A loopback server for the Ctrl-C tests: it answers a client's command
// lines with scripted replies, says when the last reply went out, and then
// keeps the client busy inside a transfer, either by reading nothing for a
// while (the client is sending) or by sending slowly (the client is
// receiving), until the client closes. Every wait is bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace eml::testing {

class StallingServer {
  public:
    enum class Then { kStopReading, kTrickle };
    // greeting first; then one reply per command line received.
    StallingServer(std::string greeting, std::vector<std::string> replies, Then then);
    ~StallingServer();
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Waits (at most 20 s) until the last reply went out; false at once when
    // the client process pid has ended meanwhile.
    bool WaitForTransfer(int pid);
    // Waits for the end; what the client sent after its last command.
    std::string Finish();
    bool ClientClosed() const { return closed_; }

  private:
    void Serve();

    std::string greeting_;
    std::vector<std::string> replies_;
    Then then_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> inTransfer_{false};
    std::atomic<bool> stop_{false};
    bool closed_ = false;
    std::string data_;
};

}  // namespace eml::testing
