// Address literals, socket addresses, and the socket tables' rows with what they tell of a
// connection's other end. The system's own tables are read in inet-posix.cpp and inet-win32.cpp.
#include "packages/sys/inet.hpp"

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "socket_headers.hpp"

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

namespace {

// A whole field as an unsigned number in the base; none for anything else or out of range.
template <class T>
std::optional<T> parseUnsigned(std::string_view s, int base) {
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "0100007F:1F90": the address as the kernel holds it, printed one 32-bit word at a time in the
// machine's own byte order, then the port as a number.
std::optional<TCPEndpoint> parseTableEndpoint(std::string_view s) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hex = s.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  auto port = parseUnsigned<uint16_t>(s.substr(colon + 1), 16);
  if (!port) return std::nullopt;
  uint8_t bytes[16];
  for (size_t w = 0; w < hex.size() / 8; ++w) {
    auto word = parseUnsigned<uint32_t>(hex.substr(w * 8, 8), 16);
    if (!word) return std::nullopt;
    std::memcpy(bytes + w * 4, &*word, 4);
  }
  TCPEndpoint e;
  if (hex.size() == 8) {
    e.addr[10] = e.addr[11] = 0xff;
    std::memcpy(e.addr.data() + 12, bytes, 4);
  } else {
    std::memcpy(e.addr.data(), bytes, 16);
  }
  e.port = *port;
  return e;
}

}  // namespace

std::optional<TCPSocketRow> parseTCPSocketRow(std::string_view line) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
  std::string_view fields[10];
  size_t n = 0;
  for (size_t i = 0; i < line.size() && n < 10;) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    size_t end = line.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = line.size();
    fields[n++] = line.substr(i, end - i);
    i = end;
  }
  if (n < 10 || fields[0].empty() || fields[0].back() != ':') return std::nullopt;
  auto local = parseTableEndpoint(fields[1]);
  auto remote = parseTableEndpoint(fields[2]);
  auto uid = parseUnsigned<uint32_t>(fields[7], 10);
  auto inode = parseUnsigned<uint64_t>(fields[9], 10);
  if (!local || !remote || !uid || !inode) return std::nullopt;
  return TCPSocketRow{*local, *remote, *uid, *inode};
}

TCPPeerOwner findTCPPeerOwner(const std::vector<std::string_view>& tables, const TCPEndpoint& local,
                              const TCPEndpoint& peer) {
  bool ours = false;
  for (std::string_view table : tables) {
    while (!table.empty()) {
      size_t nl = table.find('\n');
      std::string_view line = table.substr(0, nl);
      table.remove_prefix(nl == std::string_view::npos ? table.size() : nl + 1);
      auto row = parseTCPSocketRow(line);
      if (!row) continue;
      if (row->local == local) ours = true;
      // The other end's own socket: its local end is the peer, its remote end is us. (Our
      // accepted socket, the other way round, is always ours.)
      if (row->local == peer && row->remote == local && row->inode != 0) {
        return {TCPPeerOwner::Kind::user, row->uid};
      }
    }
  }
  return {ours ? TCPPeerOwner::Kind::gone : TCPPeerOwner::Kind::unknown, 0};
}
}  // namespace sys
