#include "packages/sys/socket.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sys {
namespace {

// Closes the socket when it goes.
struct Owned {
  Socket s;
  explicit Owned(Socket s) : s(s) {}
  ~Owned() { closeSocket(s); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// What the socket turned ready for within a few seconds; 0 for nothing.
short ready(Socket s, short events) {
  PollEntry e{s, events, 0};
  return pollSockets({&e, 1}, 5000) == 1 ? e.revents : 0;
}

// A connection over the loopback: the client's end and the server's (nonblocking) end.
struct Pair {
  Owned listener, client, server;
  explicit Pair(Socket l)
      : listener(l),
        client(connectTCP("127.0.0.1", localEndpoint(l) ? localEndpoint(l)->port : 0)),
        server(ready(l, pollIn) != 0 ? acceptTCP(l) : kNoSocket) {}
};

TEST(SocketTest, ListenFailuresReadAsOnLinux) {
  auto taken = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(taken.ok()) << taken.error().message();
  Owned holder(*taken);
  const int port = localEndpoint(*taken)->port;
  struct Case {
    std::string host;
    int port;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1", port, "address already in use"},
      {"localhost", 0, "Name or service not known"},  // a name, not a numeric address
      {"127.0.0.1:80", 0, "Name or service not known"},
      {"192.0.2.1", 0, "cannot assign requested address"},  // not one of this machine's
  };
  for (const auto& c : cases) {
    auto got = listenTCP(c.host, c.port);
    if (got.ok()) closeSocket(*got);
    ASSERT_FALSE(got.ok()) << c.host;
    EXPECT_EQ(got.error().message(), c.want) << c.host;
  }
}

TEST(SocketTest, DataEndpointsAndEndOfInput) {
  auto listener = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  Pair p(*listener);
  ASSERT_NE(p.client.s, kNoSocket);
  ASSERT_NE(p.server.s, kNoSocket);

  // Each end names the other; an IPv4 end is held mapped into IPv6.
  const auto clientEnd = localEndpoint(p.client.s), serverEnd = localEndpoint(p.server.s);
  ASSERT_TRUE(clientEnd && serverEnd);
  EXPECT_EQ(peerEndpoint(p.server.s), clientEnd);
  EXPECT_EQ(peerEndpoint(p.client.s), serverEnd);
  EXPECT_EQ(serverEnd->port, localEndpoint(*listener)->port);
  EXPECT_EQ(serverEnd->addr[10], 0xff);
  EXPECT_EQ(serverEnd->addr[15], 1);

  // Nothing yet: the nonblocking end would block.
  char buf[16];
  EXPECT_EQ(recvSome(p.server.s, buf, sizeof buf), -1);
  EXPECT_EQ(socketFailure(lastSocketError()), SocketFailure::wouldBlock);

  ASSERT_EQ(sendSome(p.client.s, "ping", 4), 4);
  ASSERT_NE(ready(p.server.s, pollIn) & pollIn, 0);
  ASSERT_EQ(recvSome(p.server.s, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");

  // The end of the sending side reads as the end of the input on the other.
  shutdownSocket(p.server.s, ShutdownHow::send);
  const short got = ready(p.client.s, pollIn);
  EXPECT_NE(got, 0);
  EXPECT_EQ(got & pollError, 0);
  EXPECT_EQ(recvSome(p.client.s, buf, sizeof buf), 0);
  EXPECT_EQ(sendSome(p.client.s, "more", 4), 4);  // the other direction stays open
}

TEST(SocketTest, AResetIsAnError) {
  auto listener = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  Pair p(*listener);
  ASSERT_NE(p.client.s, kNoSocket);
  ASSERT_NE(p.server.s, kNoSocket);
  resetOnClose(p.server.s);
  closeSocket(p.server.s);
  p.server.s = kNoSocket;
  // An error on the other end, not the end of its input. Wine's receive then reads 0 as at an
  // orderly end; where the receive fails, it says why as Linux does.
  EXPECT_NE(ready(p.client.s, pollIn) & pollError, 0);
  char buf[16];
  const auto n = recvSome(p.client.s, buf, sizeof buf);
  EXPECT_LE(n, 0);
  if (n < 0) {
    EXPECT_EQ(socketErrorText(lastSocketError()), "connection reset by peer");
  }
}

TEST(SocketTest, WakeupStaysSetOnceSignalled) {
  Wakeup wake;
  ASSERT_FALSE(wake.open());
  PollEntry entries[] = {{kNoSocket, pollIn, 0}, {wake.handle(), pollIn, 0}};
  EXPECT_EQ(pollSockets(entries, 0), 0);
  wake.signal();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(pollSockets(entries, 5000), 1);
    EXPECT_EQ(entries[0].revents, 0);
    EXPECT_NE(entries[1].revents & pollIn, 0);
  }
}

}  // namespace
}  // namespace sys
