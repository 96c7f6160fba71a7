#include "cmd/tessolvane/agents/setup_skills.hpp"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/agents_fixture.hpp"
#include "cmd/tessolvane/testing/json_field.hpp"
#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"
#include "tests/standin/standin.hpp"

namespace tessolvane {
namespace {

using testing::AgentsTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::textOf;

// Builds the expected marker line by hand instead of taking it from renderSkill, so the tests pin
// its exact wording. The hash covers `text` without the marker; callers pass the whole document as
// it reads once the marker line is taken out.
std::string markerFor(std::string_view text) {
  return "<!-- tessolvane-skill sha256=" + sha256Hex(text) +
         "; installed by `tessolvane setup skills`, which updates this file unless it was edited "
         "(then use --force) -->\n";
}

TEST(Skill, RenderPlacesTheMarkerAfterTheFrontMatter) {
  const std::string_view text = skillText();
  ASSERT_THAT(std::string(text), StartsWith("---\nname: tessolvane-cli\ndescription: "));
  // The search needs a line feed before the dashes, so it skips the opening fence at offset 0 and
  // finds the closing one. Adding 5, the length of the fence with both line feeds, puts `close` on
  // the first byte after the front matter.
  const size_t close = text.find("\n---\n") + 5;
  const std::string rendered = renderSkill();
  EXPECT_EQ(rendered,
            std::string(text.substr(0, close)) + markerFor(text) + std::string(text.substr(close)));
  EXPECT_TRUE(skillIsPristine(rendered));

  // The front matter holds exactly the two keys, and the description ends as agents expect.
  const std::string front(text.substr(4, close - 9));
  // `front` leaves out the 4 bytes of the opening fence and the 5 of the closing one, hence close
  // - 9. Two one-line keys then have a single line feed between them; a third key or a wrapped
  // description would add another.
  EXPECT_EQ(std::count(front.begin(), front.end(), '\n'), 1) << front;
  EXPECT_THAT(front, HasSubstr("Always run it with --json."));
}

TEST(Skill, CommandTableHasOneRowPerTask) {
  const std::string text(skillText());
  const size_t start = text.find("| Task | Command | Tool |");
  ASSERT_NE(start, std::string::npos);
  int rows = 0;
  size_t pos = text.find('\n', start) + 1;
  pos = text.find('\n', pos) + 1;  // the |---| line
  // Rows run until the first line that does not begin with a bar and a space. If the last row had
  // no line feed, npos + 1 would wrap to 0, where the front matter stands, and the loop would
  // still end.
  while (pos < text.size() && text.compare(pos, 2, "| ") == 0) {
    ++rows;
    pos = text.find('\n', pos) + 1;
  }
  // Adding or removing a task in the skill's table means changing this number as well.
  EXPECT_EQ(rows, 23);
  for (std::string_view section : {"## Before the first call", "## Commands", "## JSON results",
                                   "## Credits, time and retries", "## Report the result"}) {
    // The line feeds on both sides make the heading match as a complete line, not as part of a
    // longer heading or a sentence.
    EXPECT_THAT(text, HasSubstr(std::string("\n") + std::string(section) + "\n"));
  }
}

TEST(Skill, Pristine) {
  const std::string rendered = renderSkill();
  // An installed copy of another text: the marker sits between front matter and body, and its hash
  // is that of the two joined without it. This is how a copy from another release is told from an
  // edited one without knowing the old text.
  const std::string older = "---\nname: tessolvane-cli\n---\n" +
                            markerFor("---\nname: tessolvane-cli\n---\nold words\n") +
                            "old words\n";
  std::string edited = rendered;
  // The third byte from the end lies in the body, so the marker line stays intact and just the
  // hash comparison can notice the change.
  edited[edited.size() - 3] = '#';
  // Here every line ends in CR LF, so the hashed text itself is different and the copy counts as
  // edited.
  std::string crlf;
  for (char c : rendered) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string body = "---\nname: x\n---\nbody\n";
  std::string crMarker = markerFor(body);
  // The carriage return goes in before the marker's final line feed. The marker line is not part
  // of the hashed text, so this one changed line ending must not make the file look edited.
  crMarker.insert(crMarker.size() - 1, "\r");
  struct Case {
    std::string name, content;
    bool want;
  } cases[] = {
      {"current", rendered, true},
      {"older version", older, true},
      {"marker line ending in CR LF", "---\nname: x\n---\n" + crMarker + "body\n", true},
      {"one character changed", edited, false},
      {"line endings changed", crlf, false},
      {"no marker", std::string(skillText()), false},
      {"marker not at a line start", " " + markerFor("x") + "x", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(skillIsPristine(c.content), c.want) << c.name;
}

// One row of the skill's command table: the command in backticks, what follows it in the same
// cell (its price), and the tool.
struct SkillRow {
  // `price` is the raw rest of the cell, with its leading space and parentheses, and is empty for
  // a command with nothing after it.
  std::string command, price, tool;
};

// Reads the table row by row until the first line that is not a row. A missing table gives an
// empty list, which the callers must notice themselves; SkillGapRows does so through its final
// check on the tools it saw.
std::vector<SkillRow> skillRows() {
  const std::string text(skillText());
  std::vector<SkillRow> rows;
  size_t pos = text.find("| Task | Command | Tool |");
  if (pos == std::string::npos) return rows;
  // The inner search ends at the header line's line feed and the outer one at the separator's, so
  // `pos` lands on the first data row.
  pos = text.find('\n', text.find('\n', pos) + 1) + 1;  // past the |---| line
  while (pos < text.size() && text.compare(pos, 2, "| ") == 0) {
    const size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // | task | `command` price | `tool` |
    static const std::regex cells(R"(^\| [^|]+ \| `([^`]+)`([^|]*) \| `?([^`|]+)`? \|$)");
    std::smatch m;
    // The whole line has to fit the pattern. A row written in another shape is left out of the
    // result without a failure here.
    if (std::regex_match(line, m, cells)) rows.push_back({m[1], m[2], m[3]});
  }
  return rows;
}

// The words of a command as the skill writes it: double quotes group words, optional parts in
// brackets are taken in, and "..." (more of the same) is left out.
std::vector<std::string> commandWords(std::string_view command) {
  // For example, `gap a.com "two words" [--country us] ...` gives the five words gap, a.com, two
  // words, --country and us, ready to be passed to run().
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  auto finish = [&] {
    // `inWord` and not the word's length decides whether there is a word: repeated spaces add
    // nothing, while an empty pair of quotes still gives an empty argument.
    if (inWord && word != "...") words.push_back(word);
    word.clear();
    inWord = false;
  };
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == '[' || c == ']')) {
      // A bracket vanishes without ending the word, so `[--country` becomes `--country`. Inside
      // quotes this branch is not taken and the bracket stays in the text.
      continue;
    } else if (!quoted && c == ' ') {
      finish();
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no space after it, so it has to be closed here.
  finish();
  return words;
}

// Offers the two tools that the `gap` rows name, each with a small schema and a fixed successful
// answer, so the commands can run to the end without the real service. A row teaching a third tool
// would need an entry here.
class SkillGapRows : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    vars["TESSOLVANE_API_KEY"] = "tk_test";
    server.setCatalogue({
        {"domain_overview", "", R"({"type":"object","properties":{"target":{"type":"string"}}})",
         standin::Answer::toolJSON(R"({"target":"x"})")},
        {"competitor_gap_extractor", "",
         R"({"type":"object","properties":{"target_domain":{"type":"string"},)"
         R"("competitor_domains":{"type":"array","items":{"type":"string"}},)"
         R"("keywords":{"type":"array","items":{"type":"string"}},"country":{"type":"string"}}})",
         standin::Answer::toolJSON(R"({"rows":[]})")},
    });
  }
};

// The skill teaches agents which tool `gap` runs and what it costs: each row's command, run as
// written, calls exactly the tool the row names, and the price in the row is the program's own.
TEST_F(SkillGapRows, EachRowRunsTheToolItNamesAtItsPrice) {
  const std::string gapHelp = run({"gap", "--help"}).out;
  std::set<std::string> tools;
  for (const SkillRow& row : skillRows()) {
    // The trailing space keeps out commands whose name merely begins with "gap".
    if (!row.command.starts_with("tessolvane gap ")) continue;
    SCOPED_TRACE(row.command);
    tools.insert(row.tool);
    std::vector<std::string> words = commandWords(row.command);
    words.erase(words.begin());  // tessolvane
    // The server's record spans runs, so it is emptied first; otherwise the calls counted below
    // would include those of the previous row.
    server.clearRequests();
    Outcome o = run(words);
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    const std::vector<standin::Recorded> calls = server.calls("tools/call");
    ASSERT_FALSE(calls.empty());
    // One command may make several calls, one per competitor for domain_overview, and each of them
    // has to go to the tool in the row.
    for (const standin::Recorded& call : calls) EXPECT_EQ(call.tool, row.tool);

    std::smatch price;
    if (row.tool == "domain_overview") {
      // A price per competitor: the worst case --max-credits finds for the competitors sent.
      ASSERT_TRUE(
          std::regex_search(row.price, price, std::regex(R"(\((\d+) credits per competitor)")))
          << row.price;
      // The number of recorded calls stands for the number of competitors. At 10 credits and two
      // calls the total is 20, so the second run is capped at 19: the highest cap that must still
      // be refused, with 20 named in the message.
      const int total = std::stoi(price[1]) * static_cast<int>(calls.size());
      words.insert(words.end(), {"--max-credits", std::to_string(total - 1)});
      server.clearRequests();
      o = run(words);
      EXPECT_EQ(o.code, 2) << o.out;
      EXPECT_NE(o.out.find(fmt::format("can cost up to {} credits", total)), std::string::npos)
          << o.out;
      // The refusal has to come before any tool call, since a call would already spend credits.
      EXPECT_TRUE(server.calls("tools/call").empty());
    } else {
      // A price per live page, as the command's own help gives it.
      ASSERT_TRUE(std::regex_search(
          row.price, price, std::regex(R"(\((\d+) credits per Google page fetched live\))")))
          << row.price;
      // The tool name and the price are looked for as one phrase, so a matching number elsewhere
      // in the help does not count.
      EXPECT_NE(gapHelp.find(row.tool + "; " + std::string(price[1]) +
                             " credits per Google page fetched live"),
                std::string::npos)
          << gapHelp;
    }
  }
  // Both forms are taught: without keywords and with them.
  EXPECT_EQ(tools, (std::set<std::string>{"domain_overview", "competitor_gap_extractor"}));
}

// Runs `setup skills` against the fixture's home folder. The two path helpers name the places
// where the shared copy and Claude Code's copy are expected by default.
class SetupSkillsTest : public AgentsTest {
 protected:
  std::string sharedFile() const { return path(home, ".agents/skills/tessolvane-cli/SKILL.md"); }
  std::string claudeFile() const { return path(home, ".claude/skills/tessolvane-cli/SKILL.md"); }
  // A file of the skill as the program shows it under the home folder.
  static std::string shown(std::string_view agent) {
    return path("~", std::string(agent) + "/skills/tessolvane-cli/SKILL.md");
  }
};

TEST_F(SetupSkillsTest, NoAgentFolderFallsBackToTheSharedFolder) {
  ASSERT_EQ(run({"setup", "skills", "--json"}), 0) << err();
  auto doc = json::parse(out());
  ASSERT_TRUE(doc.ok()) << out();
  // The complete document is compared as text, so key order counts and an unexpected "note" on a
  // created target would fail the test.
  EXPECT_EQ(
      json::write(*doc),
      R"({"detected":true,"ok":true,"skill":"tessolvane-cli","targets":[{"agents":["agents"],"skills_dir":")" +
          inJSON(path(home, ".agents/skills")) + R"(","path":")" + inJSON(sharedFile()) +
          R"(","status":"created"}]})");
  EXPECT_EQ(read(sharedFile()), renderSkill());
  if (kModes) {
    EXPECT_EQ(modeOf(sharedFile()), 0644u);
  }
  // With --json the restart hint, which text mode writes to the error stream, is left out.
  EXPECT_EQ(err(), "");
}

TEST_F(SetupSkillsTest, DetectedAgentsShareOneCopyBesideClaudeCode) {
  // Four agent folders lead to two files: Codex, Cursor and the generic entry read the same shared
  // folder, and Claude Code has its own.
  for (const char* d : {"/.codex", "/.claude", "/.cursor", "/.agents"}) {
    std::filesystem::create_directories(home + d);
  }
  ASSERT_EQ(run({"setup", "skills"}), 0) << err();
  EXPECT_EQ(out(),
            "Tessolvane skill (tessolvane-cli):\n"
            "  created    " +
                shown(".agents") +
                "  (Codex, Cursor, other agents (~/.agents/skills))\n"
                "  created    " +
                shown(".claude") + "  (Claude Code)\n");
  EXPECT_EQ(err(),
            "Agents load new skills when they start; restart any agent that is already running.\n");
  EXPECT_EQ(read(claudeFile()), renderSkill());

  // Again: nothing is written.
  const auto old = std::filesystem::last_write_time(sharedFile()) - std::chrono::hours(1);
  // The file's time is set back by an hour, so a rewrite would be visible even where the clock or
  // the file system counts coarsely.
  std::filesystem::last_write_time(sharedFile(), old);
  ASSERT_EQ(run({"setup", "skills", "--quiet"}), 0);
  EXPECT_THAT(out(), HasSubstr("  unchanged  " + shown(".agents")));
  EXPECT_EQ(err(), "");
  EXPECT_EQ(std::filesystem::last_write_time(sharedFile()), old);
}

TEST_F(SetupSkillsTest, OlderCopiesUpdateEditedOnesAreKept) {
  // The variable moves Claude Code's folder out of the home folder, so the report shows its full
  // path instead of one starting with a tilde.
  probe.vars["CLAUDE_CONFIG_DIR"] = path(dir, "claude-config");
  const std::string claude = path(dir, "claude-config/skills/tessolvane-cli/SKILL.md");
  const std::string oldText = "---\nname: tessolvane-cli\n---\nAn older skill.\n";
  const std::string older =
      "---\nname: tessolvane-cli\n---\n" + markerFor(oldText) + "An older skill.\n";
  write(sharedFile(), older, 0600);
  std::string edited = older;
  // The word changes while the marker keeps its old hash, which is exactly what an edit by hand
  // looks like.
  edited.replace(edited.find("older"), 5, "edited");
  write(claude, edited);

  ASSERT_EQ(run({"setup", "skills", "--agent", "agents,claude"}), 0) << err();
  EXPECT_EQ(out(),
            "Tessolvane skill (tessolvane-cli):\n"
            "  updated    " +
                shown(".agents") +
                "  (other agents (~/.agents/skills))\n"
                "  kept       " +
                claude +
                "  (Claude Code)\n"
                "             this file was edited; left as is (re-run with --force to replace "
                "it)\n");
  EXPECT_EQ(read(sharedFile()), renderSkill());
  if (kModes) {
    // An update keeps the file's own mode; a newly created file would have 0644.
    EXPECT_EQ(modeOf(sharedFile()), 0600u);
  }
  EXPECT_EQ(read(claude), edited);

  ASSERT_EQ(run({"setup", "skills", "--agent", "claude-code", "--force", "--json"}), 0);
  auto doc = json::parse(out());
  ASSERT_TRUE(doc.ok());
  const json::Value& target = doc->get("targets")->items().at(0);
  // An edited file overwritten by --force is "replaced", whereas an untouched older copy is
  // "updated" without the flag.
  EXPECT_EQ(textOf(target, "status"), "replaced");
  EXPECT_FALSE(target.has("note"));
  // The agent was named on the command line, so no detection took place.
  EXPECT_FALSE(doc->get("detected")->boolean());
  EXPECT_EQ(read(claude), renderSkill());
}

TEST_F(SetupSkillsTest, AFileWithoutMarkerIsKept) {
  // The text is the current one word for word, but without a marker its origin cannot be shown, so
  // it is treated like an edited file. Keeping it is not a failure and the exit code stays 0.
  write(sharedFile(), std::string(skillText()));
  ASSERT_EQ(run({"setup", "skills", "--agent", "codex", "--json"}), 0);
  auto doc = json::parse(out());
  ASSERT_TRUE(doc.ok());
  const json::Value& target = doc->get("targets")->items().at(0);
  EXPECT_EQ(textOf(target, "status"), "kept");
  EXPECT_EQ(textOf(target, "note"),
            "this file was edited; left as is (re-run with --force to replace it)");
  EXPECT_EQ(read(sharedFile()), std::string(skillText()));
}

TEST_F(SetupSkillsTest, CustomDirectoryRelativeToTheWorkingFolder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // The spaces around the name are trimmed before it is joined to the working folder.
  const int code = run({"setup", "skills", "--dir", " skills "});
  // The working folder belongs to the whole process. It is put back before the assertions, because
  // a failing ASSERT leaves the test at once and would strand later tests in this folder.
  std::filesystem::current_path(previous);
  ASSERT_EQ(code, 0) << err();
  EXPECT_EQ(out(), "Tessolvane skill (tessolvane-cli):\n  created    " +
                       path(dir, "skills/tessolvane-cli/SKILL.md") + "  (custom)\n");
  EXPECT_EQ(read(dir + "/skills/tessolvane-cli/SKILL.md"), renderSkill());
}

TEST_F(SetupSkillsTest, CustomDirectoryFromTheRootIsOnTheWorkingFoldersDrive) {
  // Absolute on POSIX; on Windows a folder from the root of the working folder's drive, never one
  // under the working folder.
  std::string rooted = dir + "/rooted";
  // Takes off a drive prefix such as `C:`, leaving a path that starts at the root but names no
  // drive. A POSIX path has no colon in second place and passes unchanged.
  if (rooted.size() > 1 && rooted[1] == ':') rooted.erase(0, 2);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const int code = run({"setup", "skills", "--dir", rooted});
  std::filesystem::current_path(previous);
  ASSERT_EQ(code, 0) << err();
  EXPECT_EQ(read(dir + "/rooted/tessolvane-cli/SKILL.md"), renderSkill());
}

// Each case must end with exit code 2 and the error as JSON. A --dir of nothing but spaces counts
// as missing, in line with the trimming of a real value.
TEST_F(SetupSkillsTest, UsageFailures) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"setup", "skills", "codex"}, "setup skills takes no arguments; choose agents with --agent"},
      {{"setup", "skills", "--dir", "  "}, "--dir needs a directory"},
      {{"setup", "skills", "--dir", "x", "--agent", "codex"},
       "use either --agent or --dir, not both"},
      {{"setup", "skills", "--agent", "bogus"},
       "unknown agent \"bogus\"; choose from: codex, claude-code, cursor, agents, all"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    EXPECT_EQ(run(words), 2);
    auto doc = json::parse(out());
    ASSERT_TRUE(doc.ok()) << out();
    EXPECT_EQ(doc->get("error")->get("message")->text(), c.message);
    EXPECT_EQ(doc->get("error")->get("type")->text(), "usage_error");
  }
  // Arguments are checked before anything is written, so the refused commands leave no shared
  // folder behind.
  EXPECT_FALSE(std::filesystem::exists(home + "/.agents"));
}

TEST_F(SetupSkillsTest, AFailureStillReportsTheFilesWrittenBeforeIt) {
  std::filesystem::create_directories(claudeFile());  // a folder where the file should be
  const std::string why = "read " + claudeFile() + ": " + claudeFile() + " is not a regular file";
  // Codex comes first and succeeds. Its line and the restart hint must still appear, because that
  // file is really there, and the error follows them.
  EXPECT_EQ(run({"setup", "skills", "--agent", "codex,claude-code"}), 1);
  EXPECT_EQ(out(),
            "Tessolvane skill (tessolvane-cli):\n"
            "  created    " +
                shown(".agents") + "  (Codex)\n");
  EXPECT_EQ(err(),
            "Agents load new skills when they start; restart any agent that is already running.\n"
            "error: " +
                why + "\n");

  // Failing at the first target, there is nothing to report before the failure.
  EXPECT_EQ(run({"setup", "skills", "--agent", "claude-code"}), 1);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), "error: " + why + "\n");
}

TEST_F(SetupSkillsTest, AFailedTargetIsReportedAsFailedWithItsError) {
  std::filesystem::create_directories(claudeFile());  // a folder where the file should be
  const std::string unreadable =
      "read " + claudeFile() + ": " + claudeFile() + " is not a regular file";
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> statuses;  // the targets listed, up to the one that failed
    std::string error;                  // its beginning
  };
  std::vector<Case> cases = {
      {{"--agent", "codex,claude-code"}, {"created", "failed"}, unreadable},
      // The shared folder comes after the one that failed: it is not tried, and not listed.
      {{"--agent", "claude-code,codex"}, {"failed"}, unreadable},
  };
  // Nothing can be made inside Linux's /proc, not even by root.
  if (buildOS == "linux") {
    cases.push_back({{"--dir", "/proc"}, {"failed"}, "write /proc/tessolvane-cli/SKILL.md: "});
  }
  for (const Case& c : cases) {
    // The first case creates the shared file. Without this clean-up a later Codex target would
    // find it and report "unchanged" instead of "created".
    std::filesystem::remove_all(home + "/.agents");
    std::vector<std::string> words{"setup", "skills", "--json"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ASSERT_EQ(run(words), 1) << c.error;
    auto doc = json::parse(out());
    ASSERT_TRUE(doc.ok()) << out();
    EXPECT_EQ(doc->get("ok")->boolean(), false);
    EXPECT_EQ(doc->get("exit_code")->text(), "1");
    const std::string error = doc->get("error")->get("message")->text();
    EXPECT_THAT(error, StartsWith(c.error));
    const auto& targets = doc->get("targets")->items();
    // Stops here on a wrong count, since the loop below indexes `statuses` by the position of the
    // target.
    ASSERT_EQ(targets.size(), c.statuses.size()) << out();
    for (size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(targets[i].get("status")->text(), c.statuses[i]) << out();
    }
    // The failure is given twice, as the command's error and as the note of the last target, and
    // the two must agree.
    EXPECT_EQ(targets.back().get("note")->text(), error);
    EXPECT_EQ(err(), "");
  }
}

TEST_F(SetupSkillsTest, ALinkedSkillFileIsUpdatedAtItsTarget) {
  if (buildOS == "windows") {
    GTEST_SKIP() << "Wine cannot make symbolic links (create_symlink: Function not implemented)";
  }
  const std::string dotfile = dir + "/dotfiles/SKILL.md";
  const std::string oldText = "---\nname: tessolvane-cli\n---\nAn older skill.\n";
  write(dotfile, "---\nname: tessolvane-cli\n---\n" + markerFor(oldText) + "An older skill.\n");
  // A link can be made only in an existing folder, and the skill's own folder does not exist yet.
  std::filesystem::create_directories(std::filesystem::path(sharedFile()).parent_path());
  std::filesystem::create_symlink(dotfile, sharedFile());
  ASSERT_EQ(run({"setup", "skills", "--agent", "codex"}), 0) << err();
  EXPECT_THAT(out(), HasSubstr("  updated    " + shown(".agents")));
  // Replacing the link by a regular file would cut the user's dotfiles off from the installed
  // skill, so the link must survive and the new text must arrive behind it.
  EXPECT_TRUE(std::filesystem::is_symlink(sharedFile()));
  EXPECT_EQ(read(dotfile), renderSkill());
}

}  // namespace
}  // namespace tessolvane
