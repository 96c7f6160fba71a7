/*
 * Runs a list of tool names through the table's three lookups and compares whether each one yields
 * a renderer, or the flag for printing credits, as expected.
 */
#include "cmd/tessolvane/render/renderers.hpp"

#include <gtest/gtest.h>

namespace tessolvane {
namespace {

TEST(Renderers, WhichRoadRendersATool) {
  struct Case {
    const char* tool;
    bool call, runs, ownCredits;
  } cases[] = {
      {"content_brief_generator", true, true, false},
      {"keyword_clusters", true, true, false},
      {"topic_research", true, true, false},
      {"credit_history", true, false, false},
      {"google_serp_scrape", false, true, false},
      {"serp", false, true, false},
      {"site_seo_crawler", false, true, false},
      {"web-scrape", false, true, false},
      {"domain_overview", false, false, true},
      {"backlinks", false, false, true},
      {"keyword_research", false, false, false},
      {"competitor-gap", false, false, false},
      {"", false, false, false},
  };
  // Run names such as "serp" and "web-scrape" match only in runRenderer, since the other two
  // lookups compare the MCP name alone. The empty name matches nothing there, because rows with an
  // empty run name are skipped.
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(callRenderer(c.tool)), c.call) << c.tool;
    EXPECT_EQ(static_cast<bool>(runRenderer(c.tool)), c.runs) << c.tool;
    EXPECT_EQ(printsOwnCredits(c.tool), c.ownCredits) << c.tool;
  }
}

}  // namespace
}  // namespace tessolvane
