/*
 * Checks the header rule alone, with no files or claude program: no header without the key option,
 * exactly one key reference with it, ignoring name case and blanks around the value.
 */
#include "cmd/tessolvane/agents/setup_mcp_claude_code.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessolvane {
namespace {

TEST(ClaudeHeaders, MatchRule) {
  EXPECT_TRUE(claudeHeadersMatch({}, false));
  EXPECT_FALSE(claudeHeadersMatch({{"X-API-Key", "${TESSOLVANE_API_KEY}"}}, false));
  EXPECT_TRUE(claudeHeadersMatch({{"x-api-key", "  ${TESSOLVANE_API_KEY} "}}, true));
  EXPECT_FALSE(claudeHeadersMatch({{"X-API-Key", "${OTHER}"}}, true));
  EXPECT_FALSE(
      claudeHeadersMatch({{"X-API-Key", "${TESSOLVANE_API_KEY}"}, {"X-Other", "1"}}, true));
  EXPECT_FALSE(claudeHeadersMatch({}, true));
}

}  // namespace
}  // namespace tessolvane
