/*
 * Checks the parsing of address literals and of socket table rows, and the choice of a
 * connection's owner, on fixed text instead of the running system's tables. The small endpoint
 * builders give the expected ends, and two sample tables, one in the IPv4 layout and one in the
 * IPv6 layout, feed the owner lookup. That lookup passes its lines through the row parser, so a
 * fault in reading rows can fail both table tests. Both of these skip on big-endian machines,
 * where the same hex words would turn into other address bytes.
 */
#include "packages/sys/inet.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace sys {
namespace {

TEST(InetTest, Literals) {
  EXPECT_EQ(parseIPv4("127.0.0.1"), (std::array<uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_EQ(parseIPv4("255.1.2.3"), (std::array<uint8_t, 4>{255, 1, 2, 3}));
  // The parser wants four full decimal parts: a leading zero, the short form 127.1, a part above
  // 255 and a leading space are refused instead of being read leniently.
  for (const std::string bad : {"127.0.0.01", "127.1", "256.0.0.1", " 1.2.3.4", "::1", ""}) {
    EXPECT_FALSE(parseIPv4(bad)) << bad;
  }
  std::array<uint8_t, 16> loopback{};
  loopback[15] = 1;
  EXPECT_EQ(parseIPv6("::1"), loopback);
  std::array<uint8_t, 16> mapped{};
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 127;
  mapped[15] = 1;
  EXPECT_EQ(parseIPv6("::ffff:127.0.0.1"), mapped);
  // Brackets and a zone belong to URLs and interfaces, not to the address itself, so a caller has
  // to strip them first. A bare dotted IPv4 literal is refused too; only its mapped form is IPv6.
  for (const std::string bad : {"[::1]", "::1%lo", "1.2.3.4", ":::", ""}) {
    EXPECT_FALSE(parseIPv6(bad)) << bad;
  }
}

// The mapped form is what both the table parser and tcpEndpointOf produce for IPv4, so ends built
// here compare equal to theirs.
TCPEndpoint v4(uint16_t port) {
  TCPEndpoint e;
  e.addr = *parseIPv6("::ffff:127.0.0.1");
  e.port = port;
  return e;
}

TCPEndpoint v6(uint16_t port) {
  TCPEndpoint e;
  e.addr = *parseIPv6("::1");
  e.port = port;
  return e;
}

// Tables as a little-endian machine writes them: the listener and our accepted sockets on port
// 0xA3C1 (and [::1]:0x1F90), the other ends' sockets, one of them closed (inode 0, the table's
// uid 0 then says nothing of who held it).
const std::string kTCP =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:A3C1 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:A3C1 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 "
    "1002 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:D431 0100007F:A3C1 01 00000000:00000000 00:00000000 00000000 65534        0 "
    "1003 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:D432 0100007F:A3C1 06 00000000:00000000 03:00001770 00000000     0        0 "
    "0 3 0000000000000000\n"
    "   4: 0100007F:A3C1 0100007F:D432 01 00000000:00000000 00:00000000 00000000     0        0 "
    "1004 1 0000000000000000 20 4 30 10 -1\n";
// Each group of eight digits is one word with its bytes reversed: FFFF0000 is stored as 00 00 FF
// FF, which puts the mapped prefix in bytes 10 and 11, and 0100007F as 127.0.0.1.
const std::string kTCP6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 2001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000001000000:C000 00000000000000000000000001000000:1F90 01 "
    "00000000:00000000 00:00000000 00000000  1000        0 2002 1 0000000000000000 20 4 30 10 -1\n"
    // A dual-stack client's socket on the IPv4 listener: the same end, written mapped.
    "   2: 0000000000000000FFFF00000100007F:D433 0000000000000000FFFF00000100007F:A3C1 01 "
    "00000000:00000000 00:00000000 00000000  1000        0 2003 1 0000000000000000 20 4 30 10 "
    "-1\n";

TEST(InetTest, PeerOwnerFromSocketTables) {
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the sample tables are a little-endian machine's";
  }
  using Kind = TCPPeerOwner::Kind;
  // Keeps the newline. The cases hold views into this string, so it has to outlive them.
  const std::string heading = kTCP.substr(0, kTCP.find('\n') + 1);
  struct Case {
    const char* name;
    std::vector<std::string_view> tables;
    TCPEndpoint local, peer;
    Kind kind;
    // Stays 0 unless the kind is user, since the lookup reports no uid otherwise.
    uint32_t uid;
  };
  // For port 0xD432, row 3 matches both ends but its inode is 0, so it is passed over; the rows
  // with local port 0xA3C1 still show that our side is listed, which gives gone. With 0xA3C2 no
  // row has our local end, so the answer is unknown.
  const Case cases[] = {
      {"another user's client", {kTCP, kTCP6}, v4(0xA3C1), v4(0xD431), Kind::user, 65534},
      {"closed before we looked", {kTCP, kTCP6}, v4(0xA3C1), v4(0xD432), Kind::gone, 0},
      {"not listed at all", {kTCP, kTCP6}, v4(0xA3C1), v4(0xD439), Kind::gone, 0},
      {"mapped in tcp6", {kTCP, kTCP6}, v4(0xA3C1), v4(0xD433), Kind::user, 1000},
      {"IPv6", {kTCP, kTCP6}, v6(0x1F90), v6(0xC000), Kind::user, 1000},
      // Our own accepted socket is never taken for the other end.
      {"only our side", {kTCP}, v4(0xA3C1), v4(0xD433), Kind::gone, 0},
      {"our socket not listed", {kTCP, kTCP6}, v4(0xA3C2), v4(0xD431), Kind::unknown, 0},
      {"no tables", {"", ""}, v4(0xA3C1), v4(0xD431), Kind::unknown, 0},
      {"heading alone", {heading}, v4(0xA3C1), v4(0xD431), Kind::unknown, 0},
  };
  for (const auto& c : cases) {
    TCPPeerOwner got = findTCPPeerOwner(c.tables, c.local, c.peer);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.uid, c.uid) << c.name;
  }
}

TEST(InetTest, SocketTableRows) {
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the sample rows are a little-endian machine's";
  }
  // Ends at the inode, the tenth field and the last one the parser needs.
  auto row = parseTCPSocketRow(
      "   2: 0100007F:D431 0100007F:A3C1 01 00000000:00000000 00:00000000 00000000 65534 0 1003");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->local, v4(0xD431));
  EXPECT_EQ(row->remote, v4(0xA3C1));
  EXPECT_EQ(row->uid, 65534u);
  EXPECT_EQ(row->inode, 1003u);
  // Refused in turn for: no colon after the first field, no fields, too few fields, a seven-digit
  // address, a port above 16 bits, a negative uid, a uid of 2^32, and a row number without its
  // colon. The queue and timer columns can be shortened to 0:0 because the parser only counts
  // them.
  for (const std::string& bad : {
           std::string("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                       "retrnsmt   uid  timeout inode"),
           std::string(""),
           std::string("   2: 0100007F:D431 0100007F:A3C1 01 00000000:00000000 00:00000000"),
           std::string("   2: 100007F:D431 0100007F:A3C1 01 0:0 00:0 0 65534 0 1003"),
           std::string("   2: 0100007F:D431 0100007F:1A3C1 01 0:0 00:0 0 65534 0 1003"),
           std::string("   2: 0100007F:D431 0100007F:A3C1 01 0:0 00:0 0 -1 0 1003"),
           std::string("   2: 0100007F:D431 0100007F:A3C1 01 0:0 00:0 0 4294967296 0 1003"),
           std::string("   2  0100007F:D431 0100007F:A3C1 01 0:0 00:0 0 65534 0 1003"),
       }) {
    EXPECT_FALSE(parseTCPSocketRow(bad)) << bad;
  }
}

}  // namespace
}  // namespace sys
