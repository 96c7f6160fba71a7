#include "packages/sys/inet.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sys {
namespace {

TEST(InetTest, Literals) {
  EXPECT_EQ(parseIPv4("127.0.0.1"), (std::array<uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_EQ(parseIPv4("255.1.2.3"), (std::array<uint8_t, 4>{255, 1, 2, 3}));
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
  for (const std::string bad : {"[::1]", "::1%lo", "1.2.3.4", ":::", ""}) {
    EXPECT_FALSE(parseIPv6(bad)) << bad;
  }
}

}  // namespace
}  // namespace sys
