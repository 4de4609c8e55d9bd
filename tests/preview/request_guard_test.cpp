// The checks in front of every request: our Host, our token.
#include "request_guard.h"

#include <gtest/gtest.h>

namespace preview {
namespace {

TEST(RequestGuard, OnlyTheLoopbackNamesWithOurPortAreOurHost) {
    struct Case {
        const char* host;
        bool ours;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true},
        {"localhost:8080", true},
        {"127.0.0.1:8081", false},  // another server on this computer
        {"127.0.0.1:80800", false},
        {"127.0.0.1", false},  // the port is part of it
        {"", false},
        {"evil.example:8080", false},  // a rebound name
        {"127.0.0.1.evil.example:8080", false},
        {"x127.0.0.1:8080", false},
        {"evillocalhost:8080", false},  // a name of anyone's that merely ends like ours
        // Loopback by its own rules, but nothing makes a resolver keep them there.
        {"evil.localhost:8080", false},
        {"localhost.:8080", false},
        {"localhost:8080:8080", false},
        {"[::1]:8080", false},  // it listens on IPv4 only
        {"0.0.0.0:8080", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isOwnHost(c.host, 8080), c.ours) << c.host;
    }
}

TEST(RequestGuard, ATokenMatchesOnlyItselfInFull) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(tokenMatches(token, token));
    const std::string others[] = {"", token.substr(0, 31), token + "0",
                                  "1123456789abcdef0123456789abcdef",
                                  "0123456789abcdef0123456789abcdee"};
    for (const std::string& other : others) {
        EXPECT_FALSE(tokenMatches(other, token)) << other;
    }
    EXPECT_FALSE(tokenMatches("", "")) << "no token guards nothing";
}

TEST(RequestGuard, TokensAreFreshAndHexadecimal) {
    const std::string a = makeToken();
    const std::string b = makeToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace preview
