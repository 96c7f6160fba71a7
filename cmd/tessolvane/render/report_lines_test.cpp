/*
 * Checks the line helpers with tables of inputs and exact expected text, mostly at the edges:
 * absent values, the ends of the integer range, multi-byte characters and control characters. The
 * helpers that return text are compared directly, and printSiteCheck writes into string streams
 * set up for each case.
 */
#include "cmd/tessolvane/render/report_lines.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane {
namespace {

// The 24-digit case is too long for a 64-bit integer, which shows that the grouping works on the
// text and never converts it. "-100" checks that the sign does not count as a digit.
TEST(ReportLines, GroupDigits) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"0", "0"},        {"999", "999"},
      {"1000", "1,000"}, {"-1234567", "-1,234,567"},
      {"-100", "-100"},  {"123456789012345678901234", "123,456,789,012,345,678,901,234"},
  };
  for (const Case& c : cases) EXPECT_EQ(groupDigits(c.in), c.want) << c.in;
}

TEST(ReportLines, LinkCount) {
  struct Case {
    std::optional<int64_t> n;
    std::string want;
  } cases[] = {
      {std::nullopt, "-"},
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {1000000, "1,000,000"},
      {-1234, "-1,234"},
      {-999, "-999"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  // The lowest int64_t has no positive counterpart, so this case would break if linkCount negated
  // the number before grouping it.
  for (const Case& c : cases) EXPECT_EQ(linkCount(c.n), c.want);
}

TEST(LinkCount, WholeNumbers) {
  struct Case {
    int64_t n;
    std::string want;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {1234, "1,234"},
      {100000, "100,000"},
      {1234567, "1,234,567"},
      {-1, "-1"},
      {-999, "-999"},
      {-1234, "-1,234"},
      {-1000000, "-1,000,000"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(linkCount(c.n), c.want) << c.n;
}

// The escape character counts as one of the ten characters and is then removed, which leaves the
// nine of "2024-03-0". The row of "é" shows that the cut counts code points, not bytes, and so
// never splits a character.
TEST(ReportLines, LinkDay) {
  struct Case {
    std::optional<std::string> day;
    std::string want;
  } cases[] = {
      {std::nullopt, "-"},
      {"", "-"},
      {"2024-03-05T10:11:12Z", "2024-03-05"},
      {"2024-03", "2024-03"},
      {"2024\x1b-03-05", "2024-03-0"},
      {"éééééééééééé", "éééééééééé"},
  };
  for (const Case& c : cases) EXPECT_EQ(linkDay(c.day), c.want);
}

// Very small and very large values must come out in full digits, with no exponent.
TEST(ReportLines, PctText) {
  struct Case {
    std::optional<double> pct;
    std::string want;
  } cases[] = {
      {std::nullopt, "-"},
      {12.5, "12.5%"},
      {3, "3%"},
      {0, "0%"},
      {0.1, "0.1%"},
      {1e-7, "0.0000001%"},
      {1e21, "1000000000000000000000%"},
      {-4.25, "-4.25%"},
  };
  for (const Case& c : cases) EXPECT_EQ(pctText(c.pct), c.want);
}

// The last case stops one word short of the phrase and must stay as it is; the one before it has
// both phrases in a single message.
TEST(ReportLines, CLIMeasureWording) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Not stored.", "Not stored."},
      {"Not stored: ask with measure to buy it.",
       "Not stored: run the command without --stored to buy it."},
      {"confirm purchase with measure=true", "run the command without --stored to buy it"},
      {"ask with measure to buy it, or confirm purchase with measure=true.",
       "run the command without --stored to buy it, or run the command without --stored to buy "
       "it."},
      {"ask with measure to buy", "ask with measure to buy"},
  };
  for (const Case& c : cases) EXPECT_EQ(cliMeasureWording(c.in), c.want);
}

// Silence is expected unless `found` is false and there is a message, even when a suggestion is
// present. In the last case the control characters vanish from both the message and the suggested
// name.
TEST(ReportLines, PrintSiteCheck) {
  struct Case {
    std::optional<siteCheck> check;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},
      {siteCheck{std::nullopt, "h", "message", {}}, ""},
      {siteCheck{true, "h", "message", {}}, ""},
      {siteCheck{false, "h", "", {"a.com"}}, ""},
      {siteCheck{false, "h", "No site at exmaple.com", {}}, "\nWarning: No site at exmaple.com\n"},
      {siteCheck{false, "h", "No site\x07 here", {"example.com", "e\x1bx.org"}},
       "\nWarning: No site here\n  Try: example.com, ex.org\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    output o;
    o.out = &out;
    o.err = &err;
    // The warning belongs to the report itself, so it must arrive on `out` and leave `err` empty.
    printSiteCheck(o, c.check);
    EXPECT_EQ(out.str(), c.want);
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace tessolvane
