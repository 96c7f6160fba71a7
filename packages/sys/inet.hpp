// IP address literals as the system's own parser (inet_pton) reads them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sys {

// The four bytes of a dotted IPv4 literal such as "127.0.0.1"; none for anything else.
std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view text);
// The sixteen bytes of an IPv6 literal such as "::1" (no brackets, no zone); none otherwise.
std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view text);

}  // namespace sys
