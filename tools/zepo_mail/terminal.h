// What the program does at the terminal: Ctrl-C, the progress line of a
// transfer, and asking for a password without echo.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zepo_mail {

// Ctrl-C outside a transfer ends the program at once (status 130), removing
// the pending output file; inside a transfer it only sets Interrupted(), and
// the transfer's event handler cancels it. A second Ctrl-C ends the program.
void InstallInterruptHandler();
bool Interrupted();
class TransferScope {
  public:
    TransferScope();
    ~TransferScope();
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;
};
// The file that an interrupt removes (a partly written output); "" for none.
void SetPendingFile(const std::string& path);

enum class ProgressMode { kAuto, kAlways, kNever };

// One line on standard error, rewritten in place: bytes so far, the
// percentage when the total is known, and the rate. kAuto shows it only when
// standard error is a terminal; kAlways elsewhere writes one line per update.
class ProgressLine {
  public:
    ProgressLine(const char* verb, ProgressMode mode);
    ~ProgressLine() { Finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    void Update(std::int64_t bytes, std::int64_t total);
    // Ends the line (a line break) when anything was shown.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;
    const char* verb_;
    bool terminal_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point last_;
};

// Reads a password from the terminal with echo off; false when there is no
// terminal.
bool PromptPassword(const std::string& prompt, std::string* password);
// Overwrites a secret before its memory is freed.
void Wipe(std::string& secret);

}  // namespace zepo_mail
