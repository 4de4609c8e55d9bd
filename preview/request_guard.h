// The checks every request to the preview server passes before it is
// routed: that it was addressed to us by our loopback name, and that an API
// call carries the token printed with the address.
//
// A web page elsewhere can make the browser send requests to 127.0.0.1 (or
// to its own name re-pointed there, "DNS rebinding"); it can neither set
// the Host header to ours nor learn the token, so both checks together keep
// other pages from driving the server.
#pragma once

#include <string>
#include <string_view>

namespace preview {

// True when a Host header names this server: 127.0.0.1 or localhost, with
// our port. Any other name or port, or none, is refused.
bool isOwnHost(std::string_view host, int port);

// Compares in time independent of where the texts differ.
bool tokenMatches(std::string_view given, std::string_view token);

// 128 random bits as 32 hexadecimal digits.
std::string makeToken();

}  // namespace preview
