#include "platform/host_name.h"

#include <unistd.h>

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

void SetHostNameForTesting(std::string name) {
    std::lock_guard<std::mutex> lock(NameMutex());
    FixedName() = std::move(name);
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace eml::platform
