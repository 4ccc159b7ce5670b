#include "platform/host_name.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::string OfficialHostName() {
    {
        std::lock_guard<std::mutex> lock(NameMutex());
        if (!FixedName().empty()) return FixedName();
    }
    const std::string name = LocalHostName();
    if (name.empty()) return std::string();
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

void SetHostNameForTesting(std::string name) {
    std::lock_guard<std::mutex> lock(NameMutex());
    FixedName() = std::move(name);
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(::getpid());
}

}  // namespace eml::platform
