// Address literals, read by the system's own parser.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>
#include <string>

#include "packages/sys/inet.hpp"

namespace sys {

std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view text) {
  const std::string s(text);
  in_addr a{};
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  std::array<uint8_t, 4> out{};
  std::memcpy(out.data(), &a, out.size());
  return out;
}

std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view text) {
  const std::string s(text);
  in6_addr a{};
  if (inet_pton(AF_INET6, s.c_str(), &a) != 1) return std::nullopt;
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), &a, out.size());
  return out;
}

}  // namespace sys
