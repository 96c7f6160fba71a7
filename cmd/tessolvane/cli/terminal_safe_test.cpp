/*
 * Pins the exact output bytes of both filters, with valid text, runs of bad bytes and both ends of
 * the C1 range among the inputs.
 */
#include "cmd/tessolvane/cli/terminal_safe.hpp"

#include <gtest/gtest.h>

namespace tessolvane {
namespace {

TEST(TerminalSafe, Cases) {
  // Some literals are split after a hex escape because a following b would be read as one more hex
  // digit.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain\ttext\n", "plain\ttext\n"},
      {"caf\xc3\xa9 na\xc3\xafve\t\n", "caf\xc3\xa9 na\xc3\xafve\t\n"},
      {"a\xff\xfe"
       "b",
       "a\xef\xbf\xbd"
       "b"},  // one run of bad bytes, one U+FFFD
      {"a\xff"
       "b\xfe",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"\x1b[2Jred\r\n", "[2Jred\n"},  // ESC and CR dropped
      {"x\xc2\x85y\x7fz", "xyz"},      // C1 and DEL dropped
      {"keep \xef\xbf\xbd", "keep \xef\xbf\xbd"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.in), c.want) << c.in;
}

TEST(EscapeJSONControls, Cases) {
  EXPECT_EQ(escapeJSONControls("plain \xc3\xa9"), "plain \xc3\xa9");
  EXPECT_EQ(escapeJSONControls("a\x7f"), "a\\u007f");
  // C2 A0 lies just past the C1 range and stays as it is.
  EXPECT_EQ(escapeJSONControls("\xc2\x80\xc2\x9f\xc2\xa0"), "\\u0080\\u009f\xc2\xa0");
}

}  // namespace
}  // namespace tessolvane
