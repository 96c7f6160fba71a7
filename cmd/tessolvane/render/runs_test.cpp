// The text forms of the saved-run answers.
#include "cmd/tessolvane/render/runs.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/renderers.hpp"

namespace tessolvane {
namespace {

// Runs a renderer; the printed text, or "<false>" when it gave up having printed nothing.
std::string render(const renderer& r, std::string_view data) {
  // The two streams are kept apart so that only what reaches out is compared; text sent to err is
  // captured but not part of the returned string.
  std::ostringstream out, err;
  output o;
  o.out = &out;
  o.err = &err;
  const bool ok = r(o, data);
  if (!ok) {
    // The emptiness check comes before the text is dropped, because "<false>" alone would hide a
    // renderer that printed half an answer and then gave up.
    EXPECT_TRUE(out.str().empty()) << data;
    return "<false>";
  }
  return out.str();
}

// Pins where the warning starts: 45 of 50 and 9 of 10 are both nine tenths and warn, while 44 of
// 50 does not.
TEST(RunsRules, RoomLine) {
  const std::string nearly =
      " Nearly full: delete finished runs you no longer need with tessolvane runs delete "
      "<run_id>.";
  const std::string full =
      " Full: new runs are refused until you delete finished runs you no longer need "
      "(tessolvane runs delete <run_id>) or they reach 30 days.";
  EXPECT_EQ(savedRunsRoomLine(45, 50, false), "Saved runs kept: 45 of 50." + nearly);
  EXPECT_EQ(savedRunsRoomLine(44, 50, false), "Saved runs kept: 44 of 50.");
  EXPECT_EQ(savedRunsRoomLine(9, 10, false), "Saved runs kept: 9 of 10." + nearly);
  // Fullness comes from the flag and not from the counts, so 1 of 50 with full set still gets the
  // refusal text, and that text replaces the "nearly full" one.
  EXPECT_EQ(savedRunsRoomLine(1, 50, true), "Saved runs kept: 1 of 50." + full);
  EXPECT_EQ(savedRunsRoomLine(50, 50, true), "Saved runs kept: 50 of 50." + full);
}

// The second run covers the fallbacks: an empty started_at shows created_at instead, a null cost
// leaves out the parenthesis, and an empty summary still leaves its two separating spaces.
TEST(RenderRunsList, RunsRoomAndNextPage) {
  EXPECT_EQ(render(renderRunsList, R"({
      "runs": [
        {"id": "run_1", "tool": "crawl", "state": "completed", "outcome": "ok",
         "summary": "5 pages", "started_at": "2026-01-02T10:00:00Z",
         "created_at": "2026-01-02T09:59:00Z", "credit_cost": 5},
        {"id": "run_2", "tool": "crawl", "state": "queued", "summary": "",
         "started_at": "", "created_at": "2026-01-03T08:00:00Z", "credit_cost": null}
      ],
      "next_cursor": "c42",
      "room": {"kept": 46, "limit": 50, "full": false}})"),
            "Saved runs kept: 46 of 50. Nearly full: delete finished runs you no longer need "
            "with tessolvane runs delete <run_id>.\n"
            "run_1  crawl  completed (5 credits)  2026-01-02T10:00:00Z  5 pages\n"
            "run_2  crawl  queued  2026-01-03T08:00:00Z  \n"
            "More runs follow; page with scraper_run_list before=c42 via: tessolvane call "
            "scraper_run_list tool=<tool> before=c42\n");
}

// The data has no room, times or summary, so no room line is expected and the run line ends in
// four spaces, two before the empty time and two before the empty summary.
TEST(RenderRunsList, CostsInWholeCreditsHalvesAwayFromZero) {
  struct Case {
    const char* cost;
    const char* shown;
  } cases[] = {{"2.5", " (3 credits)"},    {"2.49", " (2 credits)"},
               {"0.5", " (1 credits)"},    {"0.4", " (0 credits)"},
               {"-2.5", " (-3 credits)"},  {"12", " (12 credits)"},
               {"1.5e1", " (15 credits)"}, {"null", ""}};
  for (const Case& c : cases) {
    const std::string data = std::string(R"({"runs": [{"id": "run_1", "tool": "crawl", )") +
                             R"("state": "completed", "credit_cost": )" + c.cost + "}]}";
    EXPECT_EQ(render(renderRunsList, data),
              std::string("run_1  crawl  completed") + c.shown + "    \n")
        << c.cost;
  }
}

// A missing list reads like an empty one, and a room whose limit is 0 loses its line even though 3
// runs are kept.
TEST(RenderRunsList, EmptyListsAndAnswersItCannotRead) {
  EXPECT_EQ(render(renderRunsList, R"({"runs": [], "room": {"kept": 0, "limit": 50}})"),
            "Saved runs kept: 0 of 50.\nNo saved runs.\n");
  EXPECT_EQ(render(renderRunsList, R"({"runs": [], "room": {"kept": 3, "limit": 0}})"),
            "No saved runs.\n");
  EXPECT_EQ(render(renderRunsList, R"({})"), "No saved runs.\n");
  // One bad value rejects the whole answer: a wrong type, a fraction where a whole count is
  // needed, or 1e400, which is beyond the range of a double.
  for (const char* data :
       {R"([])", R"({"runs": {}})", R"({"runs": [{"id": 1}]})",
        R"({"runs": [{"credit_cost": "1.5"}]})", R"({"runs": [{"credit_cost": 1e400}]})",
        R"({"runs": [], "room": {"kept": 1.5, "limit": 50}})",
        R"({"runs": [], "room": {"full": "no"}})", R"({"runs": [], "next_cursor": 3})",
        "not json"}) {
    EXPECT_EQ(render(renderRunsList, data), "<false>") << data;
  }
}

// The confirmation needs both a boolean true and a non-empty run id; the string "yes" does not
// count as true.
TEST(RenderRunDeleted, OnlyAConfirmedDeletion) {
  EXPECT_EQ(render(renderRunDeleted, R"({"deleted": true, "run_id": "run_1"})"),
            "Deleted run run_1. Its inputs, results and receipt are permanently removed.\n");
  for (const char* data : {R"({"deleted": false, "run_id": "run_1"})",
                           R"({"deleted": true, "run_id": ""})", R"({"deleted": "yes"})", "null"}) {
    EXPECT_EQ(render(renderRunDeleted, data), "<false>") << data;
  }
}

}  // namespace
}  // namespace tessolvane
