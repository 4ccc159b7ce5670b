#include "platform/host_name.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace eml::platform {

namespace {

std::mutex& NameMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& FixedName() {
    static std::string name;
    return name;
}

}  // namespace

std::string LocalHostName() {
    {
        std::lock_guard<std::mutex> lock(NameMutex());
        if (!FixedName().empty()) return FixedName();
    }
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return std::string(name);
}

namespace {

// The resolver's answer for the local name, asked again once the name
// changes or the answer is older than kResolvedLifetime: a Message-ID is
// made for every message, and a lookup (the hosts file read and parsed,
// perhaps a DNS round trip) each time costs more than the rest of it.
constexpr std::chrono::seconds kResolvedLifetime{60};

struct ResolvedName {
    std::string local;
    std::string official;
    std::chrono::steady_clock::time_point when;
    bool known = false;
};

std::mutex& ResolvedMutex() {
    static std::mutex mutex;
    return mutex;
}
ResolvedName& Resolved() {
    static ResolvedName resolved;
    return resolved;
}

std::string ResolveOfficialName(const std::string& name) {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::string();
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
    return found->ai_canonname != nullptr ? std::string(found->ai_canonname) : std::string();
}

}  // namespace

std::string OfficialHostName() {
    {
        std::lock_guard<std::mutex> lock(NameMutex());
        if (!FixedName().empty()) return FixedName();
    }
    const std::string name = LocalHostName();
    if (name.empty()) return std::string();
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(ResolvedMutex());
        const ResolvedName& resolved = Resolved();
        if (resolved.known && resolved.local == name && now - resolved.when < kResolvedLifetime)
            return resolved.official;
    }
    // Looked up outside the lock: a slow resolver holds up no other thread.
    std::string official = ResolveOfficialName(name);
    std::lock_guard<std::mutex> lock(ResolvedMutex());
    ResolvedName& resolved = Resolved();
    resolved.local = name;
    resolved.official = official;
    resolved.when = now;
    resolved.known = true;
    return official;
}

void SetHostNameForTesting(std::string name) {
    std::lock_guard<std::mutex> lock(NameMutex());
    FixedName() = std::move(name);
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(::getpid());
}

}  // namespace eml::platform
