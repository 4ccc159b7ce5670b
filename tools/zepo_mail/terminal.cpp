// Ctrl-C, the progress line and the password prompt.
#include "terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zepo_mail {

namespace {

// These flags are shared between the program and the signal handler, hence volatile sig_atomic_t.
// g_interrupted is set only by the handler and is not cleared again.
volatile sig_atomic_t g_inTransfer = 0;
volatile sig_atomic_t g_interrupted = 0;
// Tells whether g_pending holds a complete path; the handler must not use the buffer without it.
volatile sig_atomic_t g_pendingSet = 0;
char g_pending[4096];
// The terminal's settings while the password prompt has turned echo off.
volatile sig_atomic_t g_promptFd = -1;
// Meaningful only while g_promptFd is not negative.
termios g_promptSaved;

// Repeats after a partial write and gives up quietly on an error. It uses nothing but strlen and
// write, because the signal handler calls it.
void WriteAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Only async-signal-safe calls here.
void OnInterrupt(int) {
    // The first Ctrl-C in a transfer only leaves a note for the running code to act on. A second
    // one, or one outside a transfer, falls through: it restores the terminal, removes the pending
    // file and exits.
    if (g_inTransfer != 0 && g_interrupted == 0) {
        g_interrupted = 1;
        return;
    }
    if (g_promptFd >= 0) ::tcsetattr(g_promptFd, TCSAFLUSH, &g_promptSaved);
    if (g_pendingSet != 0) ::unlink(g_pending);
    WriteAll(2, "\nzepo-mail: cancelled\n");
    ::_exit(130);
}

// Steps by 1024: 1023 gives "1023 B" and 1536 gives "1.5 KiB".
std::string Size(double bytes) {
    char text[32];
    if (bytes < 1024.0) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else if (bytes < 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    }
    return text;
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action;
    // Leaves sa_flags at zero, so without SA_RESTART a blocking call may return early with EINTR
    // after the handler has run.
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() {
    return g_interrupted != 0;
}

// A flag and not a counter: scopes must not be nested, as the end of the inner one would clear it
// for the outer one.
TransferScope::TransferScope() {
    g_inTransfer = 1;
}

TransferScope::~TransferScope() {
    g_inTransfer = 0;
}

void SetPendingFile(const std::string& path) {
    // Lowered before the buffer changes and raised after the copy, so the handler does not meet a
    // half-written path. An empty or too long path leaves it lowered, and nothing is then removed
    // on Ctrl-C.
    g_pendingSet = 0;
    if (path.empty() || path.size() >= sizeof g_pending) return;
    std::memcpy(g_pending, path.c_str(), path.size() + 1);
    g_pendingSet = 1;
}

// enabled_ is computed from terminal_, so the class must declare terminal_ first: members are
// initialised in order of declaration.
ProgressLine::ProgressLine(const char* verb, ProgressMode mode)
    : verb_(verb),
      terminal_(::isatty(2) != 0),
      enabled_(mode == ProgressMode::kAlways || (mode == ProgressMode::kAuto && terminal_)),
      start_(Clock::now()),
      last_(start_) {}

void ProgressLine::Update(std::int64_t bytes, std::int64_t total) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // With an unknown total, passed as 0, an update never counts as complete and the time limit
    // below applies to each one after the first.
    const bool complete = total > 0 && bytes >= total;
    // At most ten updates a second, and always the last one.
    if (shown_ && !complete && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // On a terminal the line is rewritten in place; elsewhere (a log) each
    // update is a line of its own.
    std::string line = terminal_ ? "\r" : "";
    line.append(verb_).append(" ").append(Size(static_cast<double>(bytes)));
    if (total > 0) {
        // Bytes received count the protocol's framing too: never above 100 %.
        char percent[16];
        // 512 of 2048 gives 25; 2100 of 2048 would give 102 and is held at 100.
        std::snprintf(percent, sizeof percent, " (%d%%)",
                      static_cast<int>(std::min<std::int64_t>(100, bytes * 100 / total)));
        line.append(" of ").append(Size(static_cast<double>(total))).append(percent);
    }
    // Skips the rate at the very start, where dividing by almost nothing would give a meaningless
    // figure.
    if (seconds > 0.05)
        line.append(", ").append(Size(static_cast<double>(bytes) / seconds)).append("/s");
    // The escape sequence erases to the end of the line, so a shorter text leaves no remains of a
    // longer one.
    line += terminal_ ? "\x1b[K" : "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

// Does nothing if no line is showing, so callers need not check. Resetting shown_ also lets the
// next update through without the time limit.
void ProgressLine::Finish() {
    if (!shown_) return;
    if (terminal_) std::fputs("\n", stderr);
    shown_ = false;
}

bool PromptPassword(const std::string& prompt, std::string* password) {
    // Uses the controlling terminal itself, so the prompt works when standard input or output is
    // redirected. If there is none, the function returns false and *password is untouched.
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    termios saved;
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (!isTerminal) {
        ::close(fd);
        return false;
    }
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // Still echoes the line end, so the cursor moves on after the hidden input.
    quiet.c_lflag |= ECHONL;
    WriteAll(fd, prompt.c_str());
    // Settings first, then the descriptor, and both before echo goes off: the handler can then
    // restore the terminal at any moment from here on.
    g_promptSaved = saved;
    g_promptFd = fd;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    password->clear();
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') password->push_back(c);
    c = 0;
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    // Reset after the settings are restored and before the descriptor is closed, so the handler
    // does not act on a closed one.
    g_promptFd = -1;
    ::close(fd);
    return true;
}

void Wipe(std::string& secret) {
    // Writes through volatile so that the compiler cannot drop them as useless. They must come
    // before clear(), which sets the size to 0.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace zepo_mail
