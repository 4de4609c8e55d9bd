/*
 * Compares request headers and tokens as plain text and draws new tokens from the system's random
 * source, without shared state.
 */
#include "request_guard.h"

#include <array>
#include <cstdint>
#include <random>

namespace preview {

bool isOwnHost(std::string_view host, int port) {
    std::string suffix = ":";
    suffix += std::to_string(port);
    // Using <= also refuses a header that is only the port suffix. For port 8080, localhost:8080
    // leaves the name localhost.
    if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || name == "localhost";
}

bool tokenMatches(std::string_view given, std::string_view token) {
    // An empty token matches nothing, not even an empty text.
    if (given.size() != token.size() || token.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // Differing bits are gathered without leaving the loop early, so the running time does not
        // show where the first difference lies.
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    return difference == 0;
}

std::string makeToken() {
    std::random_device source;
    std::string token;
    constexpr std::array<char, 16> digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = source();
        // Takes the lowest four bits first, so 0x1234abcd is written as dcba4321.
        for (int i = 0; i < 8; ++i, bits >>= 4) token += digits[bits & 15];
    }
    return token;
}

}  // namespace preview
