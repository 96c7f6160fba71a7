/*
 * Checks quoteWindowsArg against a table of arguments and their expected forms, from words left
 * bare to backslashes before a quote or at the end.
 */
#include "cmd/tessolvane/cli/console.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tessolvane {
namespace {

TEST(QuoteWindowsArg, Table) {
  const std::map<std::string, std::string> cases = {
      {"", R"("")"},
      {"abc", "abc"},
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"https://x.test/?a=1&b=%20", "https://x.test/?a=1&b=%20"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"a\\b", R"(a\b)"},
      {"a\"b", R"("a\"b")"},
      {"a\\\"b", R"("a\\\"b")"},
      {"a b\\", R"("a b\\")"},
      {"C:\\Program Files\\", R"("C:\Program Files\\")"},
  };
  // Prints the argument on a mismatch, since one loop covers all rows.
  for (const auto& [arg, want] : cases) EXPECT_EQ(quoteWindowsArg(arg), want) << arg;
}

}  // namespace
}  // namespace tessolvane
