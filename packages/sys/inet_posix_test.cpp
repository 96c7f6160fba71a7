// The socket tables of the running system: Linux's /proc/net, and the uid of a socket's owner.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "packages/sys/inet.hpp"

namespace sys {
namespace {

TCPEndpoint v4(uint16_t port) {
  TCPEndpoint e;
  e.addr = *parseIPv6("::ffff:127.0.0.1");
  e.port = port;
  return e;
}

// The system's own tables: a connection of this process is ours; one reset by its client before
// anyone looked has no owner left to tell.
TEST(InetTest, PeerOwnerOfALiveConnection) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  sockaddr_storage ours{}, theirs{};
  socklen_t oursLen = sizeof ours, theirsLen = sizeof theirs;
  ASSERT_EQ(::getsockname(conn, reinterpret_cast<sockaddr*>(&ours), &oursLen), 0);
  ASSERT_EQ(::getpeername(conn, reinterpret_cast<sockaddr*>(&theirs), &theirsLen), 0);
  auto local = tcpEndpointOf(reinterpret_cast<sockaddr*>(&ours), oursLen);
  auto peer = tcpEndpointOf(reinterpret_cast<sockaddr*>(&theirs), theirsLen);
  ASSERT_TRUE(local && peer);
  EXPECT_EQ(*local, v4(ntohs(addr.sin_port)));

  TCPPeerOwner got = tcpPeerOwner(*local, *peer);
  if (got.kind == TCPPeerOwner::Kind::unknown) {
    GTEST_SKIP() << "this system does not list its sockets in /proc/net";
  }
  EXPECT_EQ(got.kind, TCPPeerOwner::Kind::user);
  EXPECT_EQ(got.uid, ::geteuid());

  linger reset{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(client);
  EXPECT_EQ(tcpPeerOwner(*local, *peer).kind, TCPPeerOwner::Kind::gone);
  ::close(conn);
  ::close(listener);
}

}  // namespace
}  // namespace sys
