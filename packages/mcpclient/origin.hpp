// What counts as the same origin and as a loopback host. Every decision of that kind (whether
// credentials may follow a redirect, whether a proxy is bypassed, whether plain http is allowed,
// where the sign-in may listen, which endpoints a sign-in may contact) asks these two functions.
#pragma once

#include <string>
#include <string_view>

namespace mcpclient {

// "localhost" in any letter case, or an address in 127.0.0.0/8 or ::1 (an IPv4 loopback address
// mapped into IPv6, ::ffff:127.x.y.z, included).
bool IsLoopbackHost(std::string_view host);

// "scheme://host:port" in lower case with the default port filled in (an IPv6 address in square
// brackets), or "" for anything that is not an http(s) URL with a host and without user
// information. An empty origin matches nothing.
std::string originOf(std::string_view url);

// Whether the URL parses and its host is a loopback host.
bool isLoopbackURL(std::string_view url);

// An address a server gave, as an error names it: its first 120 bytes (then "...") in double
// quotes with escapes.
std::string quotedAddress(std::string_view address);

}  // namespace mcpclient
