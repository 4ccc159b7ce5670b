#include "platform/host_name.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <string>

namespace eml::platform {
namespace {

// What the resolver itself says the official name is, asked afresh.
std::string ResolverAnswer() {
    const std::string name = LocalHostName();
    if (name.empty()) return std::string();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return "";
    std::string official = found->ai_canonname != nullptr ? found->ai_canonname : "";
    ::freeaddrinfo(found);
    return official;
}

// The answer kept between calls is the resolver's, and a name fixed for a
// while neither replaces it nor outlives being cleared.
TEST(OfficialHostName, RepeatedAnswersAreTheResolversAndAFixedNameWinsOnlyWhileSet) {
    const std::string expected = ResolverAnswer();
    for (int call = 0; call < 3; ++call) EXPECT_EQ(OfficialHostName(), expected) << call;
    SetHostNameForTesting("fixed.example");
    EXPECT_EQ(OfficialHostName(), "fixed.example");
    EXPECT_EQ(LocalHostName(), "fixed.example");
    SetHostNameForTesting("");
    EXPECT_EQ(OfficialHostName(), expected);
}

}  // namespace
}  // namespace eml::platform
