// IP address literals as the system's own parser (inet_pton) reads them, and who owns the other
// end of a TCP connection on this machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct sockaddr;

namespace sys {

// The four bytes of a dotted IPv4 literal such as "127.0.0.1"; none for anything else.
std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view text);
// The sixteen bytes of an IPv6 literal such as "::1" (no brackets, no zone); none otherwise.
std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view text);

// One end of a TCP connection. An IPv4 address is held mapped into IPv6 (::ffff:a.b.c.d), so the
// same end compares equal however a socket of either family names it.
struct TCPEndpoint {
  std::array<uint8_t, 16> addr{};
  uint16_t port = 0;
  bool operator==(const TCPEndpoint&) const = default;
};

// The end a socket address names (AF_INET or AF_INET6); none for another family.
std::optional<TCPEndpoint> tcpEndpointOf(const sockaddr* sa, size_t len);

// One row of a socket table in the form of Linux's /proc/net/tcp and /proc/net/tcp6: the
// socket's two ends, the user that owns it, and its inode (0 once no process holds it: a
// socket closed but not yet gone, whose owner the table no longer tells truly).
struct TCPSocketRow {
  TCPEndpoint local;
  TCPEndpoint remote;
  uint32_t uid = 0;
  uint64_t inode = 0;
};
// A data row of such a table; none for the heading or anything else.
std::optional<TCPSocketRow> parseTCPSocketRow(std::string_view line);

// What the socket tables tell of the process at the other end of a connection between two
// sockets of this machine.
struct TCPPeerOwner {
  enum class Kind {
    unknown,  // the system does not tell: the tables cannot be read or do not list our socket
    user,     // a socket held by a process of `uid`
    gone,     // the tables list our socket, but no socket held by a process at the other end:
              // it was closed or reset, and whoever sent on it cannot be told
  };
  Kind kind = Kind::unknown;
  uint32_t uid = 0;
};
// Looks through socket tables (each the whole text of one) for the connection whose end on our
// side is `local` and whose other end is `peer`. `local` listed in any row (the listener, the
// accepted socket) shows the tables cover our sockets.
TCPPeerOwner findTCPPeerOwner(const std::vector<std::string_view>& tables, const TCPEndpoint& local,
                              const TCPEndpoint& peer);
// The same through the system's own tables (/proc/net/tcp and tcp6 on Linux); unknown on
// systems that do not list them.
TCPPeerOwner tcpPeerOwner(const TCPEndpoint& local, const TCPEndpoint& peer);

}  // namespace sys
