// A host in a process of its own: loads the component module by path, shows
// the viewing dialog for a message file once per round (the module unloaded
// between rounds) and prints each result on one line.
//
//   dialog_probe MODULE MESSAGE-FILE OWNER OPTIONS [ROUNDS]

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "zepo_email.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s MODULE MESSAGE-FILE OWNER OPTIONS [ROUNDS]\n", argv[0]);
        return 2;
    }
    const auto owner = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
    const auto options = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 1;
    for (int round = 0; round < rounds; ++round) {
        void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            std::fprintf(stderr, "dlopen: %s\n", dlerror());
            return 3;
        }
        auto load = reinterpret_cast<decltype(&EmlLoadMessage)>(dlsym(module, "EmlLoadMessage"));
        auto show =
            reinterpret_cast<decltype(&EmlShowViewDialog)>(dlsym(module, "EmlShowViewDialog"));
        auto release =
            reinterpret_cast<decltype(&EmlReleaseHandle)>(dlsym(module, "EmlReleaseHandle"));
        EmlHandle* message = nullptr;
        if (load == nullptr || show == nullptr || release == nullptr ||
            load(&message, argv[2]) != EML_S_SUCCESS) {
            return 4;
        }
        std::printf("%d\n", static_cast<int>(show(message, owner, "Probe", options)));
        std::fflush(stdout);
        release(&message);
        dlclose(module);
    }
    return 0;
}
