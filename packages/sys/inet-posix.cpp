// Address literals and socket addresses on POSIX systems; the owner of a connection's other end
// from Linux's socket tables.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "packages/sys/files.hpp"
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

std::optional<TCPEndpoint> tcpEndpointOf(const sockaddr* sa, size_t len) {
  TCPEndpoint e;
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    e.addr[10] = e.addr[11] = 0xff;
    std::memcpy(e.addr.data() + 12, &in.sin_addr, 4);
    e.port = ntohs(in.sin_port);
    return e;
  }
  if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, sa, sizeof in6);
    std::memcpy(e.addr.data(), &in6.sin6_addr, 16);
    e.port = ntohs(in6.sin6_port);
    return e;
  }
  return std::nullopt;
}

#ifdef __linux__
TCPPeerOwner tcpPeerOwner(const TCPEndpoint& local, const TCPEndpoint& peer) {
  // The tables report no size; one that cannot be read, or is absurdly large, tells nothing.
  constexpr size_t kMax = 64 << 20;
  const auto v4 = readFile("/proc/net/tcp", kMax);
  const auto v6 = readFile("/proc/net/tcp6", kMax);
  const auto text = [](const base::Result<std::string>& t) {
    return t.ok() && t->size() <= kMax ? std::string_view(*t) : std::string_view();
  };
  return findTCPPeerOwner({text(v4), text(v6)}, local, peer);
}
#else
// macOS could tell the user through a sysctl of the connection list; it is not used yet, so the
// owner stays unknown there.
TCPPeerOwner tcpPeerOwner(const TCPEndpoint&, const TCPEndpoint&) {
  return {};
}
#endif

}  // namespace sys
