/*
 * These tests drive the uninstall command inside the test process, with a temporary home folder
 * and fake agent programs, and compare its exit code, its report and the files left behind. The
 * CutCodexBlock tests call the block cutter alone, feeding it what codexBlock produces. The
 * fixtures hand the command a fake program path through the environment hook, so `program` has to
 * be set before a run. answerAfter goes further and replaces standard input, which lets a test
 * change files between the plan and the removal. Tests that interrupt a run use a second thread
 * that cancels the run's context, and that thread is joined before the results are checked.
 */
#include "cmd/tessolvane/agents/uninstall.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tessolvane/agents/setup_mcp.hpp"
#include "cmd/tessolvane/agents/setup_mcp_codex.hpp"
#include "cmd/tessolvane/agents/setup_skills.hpp"
#include "cmd/tessolvane/testing/fake_agents.hpp"
#include "cmd/tessolvane/testing/json_field.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using testing::FakeAgentsTest;
using testing::textOf;

// Standard input whose first read runs `meanwhile` (what happens while the question is open) and
// then gives `answer`.
class AnswerAfter : public std::streambuf {
 public:
  // No get area is set here, so the first read of the stream finds nothing buffered and goes to
  // underflow. `meanwhile` must hold a callable: with an empty one the answer is never made
  // available and the stream is at its end from the start.
  AnswerAfter(std::function<void()> meanwhile, std::string answer)
      : meanwhile_(std::move(meanwhile)), answer_(std::move(answer)) {}

 protected:
  // The stream calls this when its buffer is used up. With the answer "y\n" the first call runs
  // the callback and exposes two characters; the next call comes after both are consumed, finds
  // the pointers equal and reports the end of input.
  int_type underflow() override {
    if (meanwhile_) {
      // The exchange empties the member before the callback runs, so later calls skip this branch
      // and neither run it again nor rewind the answer.
      std::exchange(meanwhile_, nullptr)();
      setg(answer_.data(), answer_.data(), answer_.data() + answer_.size());
    }
    // to_int_type keeps a character with its high bit set from being mistaken for the end-of-file
    // value.
    return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

 private:
  // Also serves as the flag for whether the answer has been handed out: empty means it has.
  std::function<void()> meanwhile_;
  // The get area points into this string, so it must not be changed or moved once reading has
  // begun.
  std::string answer_;
};

// A thread that interrupts the run under `ctx` once `ready` holds, or after about ten seconds.
std::thread interruptWhen(const base::Context& ctx, std::function<bool()> ready) {
  // The thread holds its own copy of the context, and canceling the copy has to reach the run.
  // Whatever `ready` captures by reference must outlive the thread, so callers join it before
  // their locals go. The wait is at most 1000 rounds of 10 ms each, plus the time spent in
  // `ready`.
  return std::thread([ctx, ready = std::move(ready)] {
    for (int i = 0; i < 1000 && !ready(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached when the condition holds and also when time runs out, so a run that never gets to
    // the expected point is still canceled and the join returns.
    ctx.cancel();
  });
}

TEST(CutCodexBlock, CutsExactlyTheAppendedBlock) {
  const std::string url = "https://x.test/mcp";
  // The text before ends inside a table and the text after opens with a blank line of its own. A
  // cut that takes one line too many or too few on either side shows up as a difference from
  // `before + after`.
  const std::string before = "model = \"o3\"\n\n[profiles.a]\nx = 1\n";
  const std::string after = "\n[other]\ny = 2\n";
  for (bool apiKeyEnv : {false, true}) {
    // codexBlock is given the text it will follow, so the same string must be passed to it and
    // placed in front of it.
    auto cut = cutCodexBlock(before + codexBlock(before, url, apiKeyEnv) + after);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->remaining, before + after);
    EXPECT_EQ(cut->url, url);
  }
  // The URL is read back as it was written, escapes and all.
  auto escaped = cutCodexBlock(codexBlock("", "https://x.test/a&b<c>", false));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->url, "https://x.test/a&b<c>");

  // The last line feed of the file may be gone.
  std::string unended = "a = 1\n" + codexBlock("a = 1\n", url, false);
  // Drops the line feed that ends the block. The block is still recognized, and the line before it
  // keeps its own line feed: "a = 1\n" comes back whole.
  unended.pop_back();
  auto trimmed = cutCodexBlock(unended);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->remaining, "a = 1\n");
  EXPECT_EQ(trimmed->changed, "");

  // A block at the very start of the file.
  auto cut = cutCodexBlock(codexBlock("", url, false));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->remaining, "");

  // The right table name and the right URL are not enough: without the comment line that setup
  // writes above the table, the entry counts as somebody else's.
  EXPECT_FALSE(cutCodexBlock("[mcp_servers.tessolvane]\nurl = \"" + url + "\"\n"));
  // Two blocks leave no single one to cut, so the result is empty instead of the first match.
  const std::string twice = codexBlock("", url, false) + codexBlock("x", url, false);
  EXPECT_FALSE(cutCodexBlock(twice));
}

// A round trip: the URL goes into codexBlock and must come out of cutCodexBlock unchanged. The
// quote and the backslash need escaping in a TOML basic string, and the other samples cover markup
// characters, non-ASCII letters, a Unicode line separator, and a query with a fragment.
TEST(CutCodexBlock, ReadsBackEveryURLTheBlockCanHold) {
  for (const std::string url :
       {"https://x.test/mcp", "https://x.test/a&b<c>", "https://x.test/\"q\"",
        "https://x.test/a\\b", "https://b\u00fccher.test/mcp", "https://x.test/\u2028",
        "https://x.test/mcp?x=1#f"}) {
    for (bool apiKeyEnv : {false, true}) {
      auto cut = cutCodexBlock("a = 1\n" + codexBlock("a = 1\n", url, apiKeyEnv));
      ASSERT_TRUE(cut) << url;
      EXPECT_EQ(cut->url, url);
      EXPECT_EQ(cut->remaining, "a = 1\n");
      EXPECT_EQ(cut->changed, "") << url;
    }
  }
}

// Each run needs an answer to the question which file is the running program. This fixture
// supplies a fake one, so the removal of the binary can be tested without touching the test
// executable.
class UninstallTest : public FakeAgentsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the program's path is built on the folder it provides.
    FakeAgentsTest::SetUp();
    program = path(dir, "install/tessolvane");
    write(program, "#!/bin/sh\n", 0755);
  }
  // Runs with the fake program file as the running program.
  Outcome uninstall(std::vector<std::string> words, const std::string& stdinText = "",
                    bool stdinTTY = false) {
    words.insert(words.begin(), "uninstall");
    // The inner lambda reads `program` when the command asks for it, so a test can point the
    // member elsewhere between two calls and the next run sees the new path.
    return go(words, stdinText, stdinTTY, [this](env& e) {
      e.executable = [this] { return base::Result<std::string>(program); };
    });
  }
  // Answers "y" at the question, after `meanwhile` has run; --json is added.
  Outcome answerAfter(std::vector<std::string> words, std::function<void()> meanwhile) {
    words.insert(words.begin(), "uninstall");
    words.push_back("--json");
    // `input` and `in` are locals that the environment refers to by address. That holds because go
    // returns only after the run has ended.
    AnswerAfter input(std::move(meanwhile), "y\n");
    std::istream in(&input);
    // The terminal flag is true, since without a terminal the command refuses to ask. The question
    // goes to standard error, which leaves standard output as pure JSON for itemOf.
    return go(words, "", true, [this, &in](env& e) {
      e.in = &in;
      e.executable = [this] { return base::Result<std::string>(program); };
    });
  }
  // The status and note of the one item of the kind in a JSON report ("?" when there is none).
  static std::pair<std::string, std::string> itemOf(const Outcome& o, const std::string& kind) {
    // Items are searched in report order and the first of the kind wins, which matters where a
    // report has two "mcp" items. A report that does not parse gives "?" as well, so the
    // comparison in the test fails instead of the test crashing.
    auto doc = json::parse(o.out);
    if (!doc.ok() || !doc->has("items")) return {"?", ""};
    for (const json::Value& item : doc->get("items")->items()) {
      if (textOf(item, "kind") != kind) continue;
      // A missing note and an empty note both come back as "".
      return {textOf(item, "status"), item.has("note") ? textOf(item, "note") : ""};
    }
    return {"?", ""};
  }
  // The report lists this file under the agent "codex", and the one in the .claude folder under
  // "claude-code".
  std::string sharedSkill() const { return path(home, ".agents/skills/tessolvane-cli/SKILL.md"); }
  std::string claudeSkill() const { return path(home, ".claude/skills/tessolvane-cli/SKILL.md"); }
  // Files as the report shows them under the home folder.
  static std::string sharedSkillShown() {
    return path("~", ".agents/skills/tessolvane-cli/SKILL.md");
  }
  static std::string codexShown() { return path("~", ".codex/config.toml"); }

  // The path the command is told is its own file. Tests overwrite it to try other names and
  // locations.
  std::string program;
};

TEST_F(UninstallTest, NothingInstalled) {
  // The fake program exists in every test of this fixture, so without --keep-binary the plan would
  // have the binary in it and would not be empty.
  Outcome o = uninstall({"--keep-binary"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "Nothing to remove.\nSaved credentials were kept. `tessolvane logout` (or uninstall "
            "--purge) removes them; an API key stays valid until you revoke it in the "
            "dashboard.\n");
}

TEST_F(UninstallTest, DryRunChangesNothing) {
  // The skill counts as unedited when its content equals what renderSkill gives, so this is the
  // file as setup leaves it.
  write(sharedSkill(), renderSkill());
  Outcome o = uninstall({"--dry-run"});
  EXPECT_EQ(o.code, 0);
  // The kind is padded to 13 columns and the status to 10, which puts a note's 15 spaces of indent
  // right under the status. "would_remove" is 12 characters, longer than its column, and is
  // followed by a single space.
  EXPECT_EQ(o.out,
            "Dry run: nothing was removed.\n"
            "  skill        would_remove " +
                sharedSkillShown() +
                "\n"
                "  binary       would_remove " +
                program + "\n");
  EXPECT_EQ(o.err.find("Nothing to remove."), std::string::npos);
  EXPECT_TRUE(exists(sharedSkill()));
  EXPECT_TRUE(exists(program));
}

TEST_F(UninstallTest, RemovesEverythingWithYes) {
  write(sharedSkill(), renderSkill());
  write(claudeSkill(), renderSkill());
  Outcome o = uninstall({"-y", "--json"});
  ASSERT_EQ(o.code, 0) << o.out;
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ(doc->get("credentials")->text(), "kept unless --purge");
  EXPECT_EQ(doc->get("dry_run")->boolean(), false);
  EXPECT_EQ(doc->get("ok")->boolean(), true);
  const auto& items = doc->get("items")->items();
  // The order is fixed: the skills by agent, then the binary at the end. The interrupt test
  // further down depends on the binary coming last.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(textOf(items[0], "agent"), "codex");
  EXPECT_EQ(textOf(items[1], "agent"), "claude-code");
  EXPECT_EQ(textOf(items[2], "kind"), "binary");
  // The binary belongs to no agent, so the field is left out altogether and not written empty.
  EXPECT_FALSE(items[2].has("agent"));
  for (const json::Value& item : items) EXPECT_EQ(textOf(item, "status"), "removed");
  EXPECT_FALSE(exists(home + "/.agents/skills/tessolvane-cli"));
  EXPECT_FALSE(exists(home + "/.claude/skills/tessolvane-cli"));
  // The removal takes the skill's own folder once it is empty but stops there; the `skills` folder
  // that other skills share stays even when nothing is left in it.
  EXPECT_TRUE(exists(home + "/.claude/skills"));
  EXPECT_FALSE(exists(program));
  EXPECT_EQ(o.err.find("Nothing to remove."), std::string::npos);
}

TEST_F(UninstallTest, EditedSkillIsKeptUnlessForced) {
  std::string edited = renderSkill();
  // The last byte is replaced and the length stays the same, so only a comparison of the content
  // can notice the edit.
  edited.back() = '!';
  write(sharedSkill(), edited);
  // A neighbor in the skill's folder. It plays no part in the first run, but in the forced one it
  // keeps the folder from being empty.
  write(sharedSkill() + ".orig", "mine");
  Outcome o = uninstall({"-y", "--keep-binary"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "  skill        kept      " + sharedSkillShown() +
                       "\n"
                       "               this file was edited; left as is (--force removes it)\n");
  // A kept item is listed in the report, yet it does not count as something to remove. The exit
  // code is 0 too, because keeping an edited file is not a failure.
  EXPECT_NE(o.err.find("Nothing to remove.\n"), std::string::npos);
  EXPECT_TRUE(exists(sharedSkill()));

  // Forced: the file goes; the folder stays while it holds something else.
  o = uninstall({"-y", "--keep-binary", "--force"});
  EXPECT_EQ(o.code, 0);
  EXPECT_FALSE(exists(sharedSkill()));
  EXPECT_TRUE(exists(sharedSkill() + ".orig"));
}

TEST_F(UninstallTest, ItemsThatFailKeepTheOthersGoing) {
  std::filesystem::create_directories(sharedSkill());  // unreadable as a file
  write(claudeSkill(), renderSkill());
  // The unreadable skill is already noticed while planning, so even a dry run reports it as failed
  // and exits with 1. The other item is still planned: the statuses are "failed" and
  // "would_remove", and the message counts one failure.
  Outcome o = uninstall({"--dry-run", "--json", "--keep-binary"});
  EXPECT_EQ(o.code, 1);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ(doc->get("items")->items()[0].get("status")->text(), "failed");
  EXPECT_EQ(doc->get("items")->items()[1].get("status")->text(), "would_remove");
  EXPECT_EQ(doc->get("error")->get("type")->text(), "uninstall_failed");
  EXPECT_EQ(doc->get("error")->get("code")->text(), "UNINSTALL_FAILED");
  EXPECT_EQ(doc->get("error")->get("message")->text(), "1 item(s) could not be removed");
  EXPECT_EQ(doc->get("exit_code")->text(), "1");
  EXPECT_EQ(doc->get("ok")->boolean(), false);

  o = uninstall({"-y", "--keep-binary"});
  EXPECT_EQ(o.code, 1);
  // The Codex skill comes first and fails, and the Claude skill after it is still removed.
  EXPECT_FALSE(exists(claudeSkill()));
  EXPECT_NE(o.err.find("error: 1 item(s) could not be removed\nhint: See each item's note; fix it "
                       "and run `tessolvane uninstall` again (finished items are skipped).\n"),
            std::string::npos)
      << o.err;
}

TEST_F(UninstallTest, AsksFirst) {
  write(sharedSkill(), renderSkill());
  // Without a terminal it refuses and changes nothing.
  Outcome o = uninstall({});
  // A refusal to ask is a usage error with exit code 2, unlike the 1 for items that failed.
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err.substr(0, o.err.find('\n')),
            "error: uninstall removes files and asks first; run it in a terminal, or pass -y "
            "(--dry-run shows the plan)");
  EXPECT_TRUE(exists(sharedSkill()));

  // Only a full y or yes is consent. "yess" and "no thanks" are refusals, and so is the empty
  // string, where input ends before any answer.
  for (const char* answer : {"n\n", "", "no thanks\n", "yess\n"}) {
    o = uninstall({}, answer, true);
    EXPECT_EQ(o.code, 0) << answer;
    // "[y/N] " is six characters, so the comparison covers everything up to the end of the prompt.
    // If the prompt is missing, npos + 6 wraps round to 5 and the five characters left cannot
    // match.
    EXPECT_EQ(o.err.substr(0, o.err.find("[y/N] ") + 6),
              "This will remove:\n"
              "  skill  " +
                  sharedSkillShown() +
                  "\n"
                  "  binary  " +
                  program +
                  "\n"
                  "Saved credentials are kept (add --purge to remove them). Continue? [y/N] ");
    EXPECT_NE(o.out.find("cancelled: nothing was removed\n"), std::string::npos) << o.out;
    EXPECT_TRUE(exists(sharedSkill()));
  }
  // Letter case and surrounding spaces do not matter, and "YES" shows that the line feed may be
  // missing when input ends.
  for (const char* answer : {"Y\n", "  yes  \n", "YES"}) {
    // Written again on each pass because the answer before it removed the file.
    write(sharedSkill(), renderSkill());
    o = uninstall({"--keep-binary"}, answer, true);
    EXPECT_EQ(o.code, 0) << answer;
    EXPECT_FALSE(exists(sharedSkill())) << answer;
  }
}

TEST_F(UninstallTest, PurgeRemovesTheCredentials) {
  // There is no terminal and no -y here, yet the run succeeds: credentials that do not exist are
  // listed as "absent", and with nothing to remove there is nothing to ask about.
  Outcome o = uninstall({"--purge", "--keep-binary", "--json"});
  EXPECT_EQ(o.code, 0);
  auto doc = json::parse(o.out);
  const json::Value& item = doc->get("items")->items().at(0);
  EXPECT_EQ(textOf(item, "kind"), "credentials");
  EXPECT_EQ(textOf(item, "status"), "absent");

  writeCredentials(R"({"version":1,"auth_type":"api_key","base_url":")" + server.url() +
                   R"(","api_key":"k","saved_at":"2026-01-01T00:00:00Z"})");
  o = uninstall({"--purge", "--keep-binary"}, "y\n", true);
  EXPECT_EQ(o.code, 0) << o.err;
  // With --purge the credentials are part of the plan, so the sentence saying that they are kept
  // has to be gone from the question as well as from the closing notice.
  EXPECT_EQ(o.err.substr(0, o.err.find("[y/N] ") + 6),
            "This will remove:\n  credentials  " + credentialsFile() + "\nContinue? [y/N] ");
  EXPECT_EQ(o.err.find("Saved credentials were kept"), std::string::npos);
  EXPECT_NE(o.out.find("  credentials  removed   " + credentialsFile() + "\n"), std::string::npos)
      << o.out;
  EXPECT_FALSE(exists(credentialsFile()));
}

TEST_F(UninstallTest, TheProgramFile) {
  struct Case {
    std::string path;
    std::string status;
    std::string note;
  };
  // The location is what decides the first case, the file name the other two. A path under
  // node_modules is left to npm; "tessolvane-old" is another name; "Tessolvane.EXE" matches
  // because letter case and the .exe ending are ignored.
  const Case cases[] = {
      {dir + "/lib/node_modules/@tessolvane/cli/bin/tessolvane", "kept",
       "installed by npm; run: npm uninstall -g @tessolvane/cli"},
      {dir + "/install/tessolvane-old", "kept",
       "the running program is not named tessolvane, so it is not removed"},
      {dir + "/install/Tessolvane.EXE", "removed", ""},
  };
  for (const Case& c : cases) {
    program = c.path;
    write(program, "x", 0755);
    Outcome o = uninstall({"-y", "--json"});
    EXPECT_EQ(o.code, 0);
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    const json::Value& item = doc->get("items")->items().at(0);
    EXPECT_EQ(textOf(item, "status"), c.status) << c.path;
    EXPECT_EQ(item.has("note") ? textOf(item, "note") : "", c.note);
    // Ties the report to the disk: the file is there exactly when the status says it was kept.
    EXPECT_EQ(exists(c.path), c.status == "kept");
  }
}

TEST_F(UninstallTest, ALinkToTheProgramIsRemovedAndItsTargetKept) {
  if (buildOS == "windows") {
    GTEST_SKIP() << "Wine cannot make symbolic links (create_symlink: Function not implemented)";
  }
  const std::string target = dir + "/opt/tess/tessolvane";
  const std::string linked = home + "/bin/tessolvane";
  struct Case {
    std::string name;
    std::string located;  // what the system says the running program is
    std::string path;     // PATH
  };
  // Both cases must end with the same link removed. In the first the running program is known only
  // as the target, and PATH is searched for a link that leads to it; in the second the link is
  // already known and PATH holds nothing useful.
  const Case cases[] = {
      // The system names the file itself (as Linux does); the link is found on PATH.
      {"resolved", target, dir + "/empty:" + home + "/bin"},
      // The system names the link that was run.
      {"link", linked, dir + "/empty"},
  };
  for (const Case& c : cases) {
    write(target, "x", 0755);
    // A run that works has already removed the link, and removing a missing file is not an error.
    // The call matters after a failed pass, when the leftover link would block the new one.
    std::filesystem::remove(linked);
    link(target, linked);
    program = c.located;
    vars["PATH"] = c.path;
    Outcome o = uninstall({"-y", "--json"});
    EXPECT_EQ(o.code, 0) << c.name << o.out;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    const json::Value& item = doc->get("items")->items().at(0);
    EXPECT_EQ(textOf(item, "path"), linked) << c.name;
    EXPECT_EQ(textOf(item, "status"), "removed") << c.name;
    EXPECT_EQ(textOf(item, "note"),
              "a link to " + target + "; the link is removed, the file it points at is kept");
    // The link and its target are checked apart, because following the link would end in removing
    // the wrong file.
    EXPECT_FALSE(isLink(linked)) << c.name;
    EXPECT_TRUE(exists(target)) << c.name;
  }

  // A link into an npm installation is npm's to remove.
  const std::string npm = dir + "/lib/node_modules/@tessolvane/cli/bin/tessolvane";
  write(npm, "x", 0755);
  std::filesystem::remove(linked);
  link(npm, linked);
  // The program is located by its real path inside node_modules while PATH leads to the link. The
  // npm rule wins over the link rule, so neither of the two files is touched.
  program = npm;
  vars["PATH"] = home + "/bin";
  Outcome o = uninstall({"-y", "--json"});
  EXPECT_EQ(o.code, 0);
  // The item is copied. The parsed document is a temporary that ends with this statement, and a
  // reference into it would dangle.
  const json::Value item = json::parse(o.out)->get("items")->items().at(0);
  EXPECT_EQ(textOf(item, "status"), "kept");
  EXPECT_EQ(textOf(item, "note"), "installed by npm; run: npm uninstall -g @tessolvane/cli");
  EXPECT_TRUE(isLink(linked));
  EXPECT_TRUE(exists(npm));
}

// Adds nothing of its own; it groups the tests that pass --mcp or depend on the agents' server
// entries.
class UninstallMCPTest : public UninstallTest {};

TEST_F(UninstallMCPTest, CodexFileBlock) {
  const std::string path = home + "/.codex/config.toml";
  const std::string before = "model = \"o3\"\n";
  const std::string after = "\n[other]\nx = 1\n";
  // The mode 0640 is chosen so that a file replaced with common default permissions would be
  // noticed.
  write(path, before + codexBlock(before, mcpURL(), true) + after, 0640);
  Outcome o = uninstall({"--mcp", "-y", "--keep-binary"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "  mcp          removed   " + codexShown() + "\n");
  EXPECT_EQ(read(path), before + after);
  // File modes are compared only on platforms where the fixture says they exist.
  if (kModes) {
    EXPECT_EQ(modeOf(path), 0640u);
  }

  // A block whose url was edited is kept.
  const std::string edited = before + codexBlock(before, "https://other.test/mcp", false);
  // The block has the form setup gives it but another URL, so it is treated as the user's own
  // entry and the file must stay the same byte for byte.
  write(path, edited);
  o = uninstall({"--mcp", "-y", "--keep-binary"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(
      o.out,
      "  mcp          kept      " + codexShown() +
          "\n"
          "               the entry was not written by `tessolvane setup mcp` (or was edited); "
          "remove it by hand or with `codex mcp remove tessolvane`\n");
  EXPECT_EQ(read(path), edited);
}

TEST_F(UninstallMCPTest, CodexBlocksThatSetupWroteAreCutAndTheRestStays) {
  const std::string path = home + "/.codex/config.toml";
  const std::string befores[] = {"", "model = \"o3\"\n", "[profiles.fast]\nmodel = \"x\"\n"};
  const std::string afters[] = {"", "\n[profiles.slow]\nmodel = \"y\"\n",
                                "# my note\n\n[other]\nx = 1\n"};
  // Three beginnings, three endings and both key settings make 18 files. The ending that starts
  // with "# my note" stands directly after the block: a comment belongs to no table, so unlike a
  // key it does not prevent the cut.
  for (const std::string& before : befores) {
    for (const std::string& after : afters) {
      for (bool apiKeyEnv : {false, true}) {
        write(path, before + codexBlock(before, mcpURL(), apiKeyEnv) + after);
        Outcome o = uninstall({"--mcp", "-y", "--keep-binary"});
        EXPECT_EQ(o.code, 0) << before << after;
        EXPECT_EQ(o.out, "  mcp          removed   " + codexShown() + "\n") << before << after;
        EXPECT_EQ(read(path), before + after);
      }
    }
  }

  // Through a link the block goes from the linked file, and the link stays.
  if (buildOS == "windows") {
    GTEST_SKIP() << "Wine cannot make symbolic links (create_symlink: Function not implemented)";
  }
  const std::string dotfile = dir + "/dotfiles/codex.toml";
  // The loop left a regular file here, which has to go before a link can take its name. The link
  // is made before its target has any content, so setup writes through it.
  std::filesystem::remove(path);
  link(dotfile, path);
  ASSERT_EQ(go({"setup", "mcp", "--agent", "codex"}).code, 0);
  EXPECT_NE(read(dotfile), "");
  ASSERT_EQ(uninstall({"--mcp", "-y", "--keep-binary"}).code, 0);
  EXPECT_EQ(read(dotfile), "");
  // Replacing the file at this path would have turned the user's link into a plain file.
  EXPECT_TRUE(isLink(path));
}

TEST_F(UninstallMCPTest, CodexBlocksTheUserChangedAreKept) {
  const std::string path = home + "/.codex/config.toml";
  const std::string block = codexBlock("", mcpURL(), false);
  const std::string byHand = "the entry `tessolvane setup mcp` wrote was changed by hand (";
  struct Case {
    std::string content;
    std::string note;  // its beginning
  };
  // In TOML a key belongs to the table header above it. If the block were cut from the last
  // sample, `enabled = false` would fall under [profiles.fast], so the block is kept and the note
  // names the first such key. The sub-table sample is different: its header would survive the cut
  // and leave half an entry behind.
  const Case cases[] = {
      {block + "enabled = false\n", byHand + "a key follows the block inside its table (enabled "
                                             "= false)); remove it by hand or with `codex mcp "
                                             "remove tessolvane`"},
      {block + "startup_timeout_sec = 9\n\n[profiles.fast]\nmodel = \"x\"\n",
       byHand + "a key follows the block inside its table (startup_timeout_sec = 9)"},
      {block + "[mcp_servers.tessolvane.env]\nA = \"b\"\n",
       byHand + "parts of the entry lie outside the block"},
      {"[profiles.fast]\nmodel = \"x\"\n\n# Added by `tessolvane setup mcp`\n"
       "[mcp_servers.tessolvane]\nurl = \"" +
           mcpURL() + "\"\nenabled = false\ntool_timeout_sec = 120\n",
       byHand + "a key follows the block inside its table (enabled = false)"},
  };
  for (const Case& c : cases) {
    write(path, c.content);
    Outcome o = uninstall({"--mcp", "-y", "--keep-binary", "--json"});
    EXPECT_EQ(o.code, 0) << c.content;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    const json::Value& item = doc->get("items")->items().at(0);
    EXPECT_EQ(textOf(item, "status"), "kept") << c.content;
    // rfind with position 0 can match only at the very start, so this is a starts-with test. It
    // allows the note to go on after the expected beginning.
    EXPECT_EQ(textOf(item, "note").rfind(c.note, 0), 0u) << textOf(item, "note");
    EXPECT_EQ(read(path), c.content);
  }
}

TEST_F(UninstallMCPTest, AConfigurationThatCannotBeReadIsAFailedItem) {
  const std::string codexPath = path(home, ".codex/config.toml");
  const std::string cursorPath = path(home, ".cursor/mcp.json");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string note;  // its beginning
  };
  // One case fails in the codex program and the others in the files: a folder in place of the
  // file, the key `url` given twice, which TOML forbids, and a trailing comma, which JSON forbids.
  // The first case needs both scripts, one for sh and one for the Windows command processor.
  const Case cases[] = {
      {"codex get fails",
       [&] {
         tool("codex", "echo 'Error: failed to read config: permission denied' >&2\nexit 1\n",
              ">&2 echo Error: failed to read config: permission denied\nexit /b 1");
       },
       ran("codex") +
           " mcp get tessolvane --json exited with status 1: Error: failed to read config: "
           "permission denied"},
      {"config.toml is a folder", [&] { std::filesystem::create_directories(codexPath); },
       "read " + codexPath + ": " + codexPath + " is not a regular file"},
      {"config.toml is not TOML",
       [&] { write(codexPath, "[mcp_servers.tessolvane]\nurl = \"x\"\nurl = \"y\"\n"); },
       codexPath + " is not valid TOML: "},
      {"mcp.json is not JSON",
       [&] { write(cursorPath, "{\"mcpServers\": {\"tessolvane\": {\"url\": \"x\"},}}"); },
       cursorPath + " is not plain JSON ("},
  };
  for (const Case& c : cases) {
    // The home and the fake programs are wiped so that nothing from the case before adds an item;
    // the check for exactly one item relies on it. It also drops the fake codex, so later cases
    // read config.toml directly.
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    c.arrange();
    Outcome o = uninstall({"--mcp", "-y", "--keep-binary", "--json"});
    EXPECT_EQ(o.code, 1) << c.name;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    ASSERT_EQ(doc->get("items")->items().size(), 1u) << c.name << o.out;
    const json::Value& item = doc->get("items")->items().at(0);
    EXPECT_EQ(textOf(item, "status"), "failed") << c.name;
    EXPECT_EQ(textOf(item, "note").rfind(c.note, 0), 0u) << textOf(item, "note");

    o = uninstall({"--mcp", "-y", "--keep-binary"});
    EXPECT_EQ(o.code, 1);
    // A failed item means the state is unknown, so the run must not claim that there was nothing
    // to remove.
    EXPECT_EQ(o.err.find("Nothing to remove."), std::string::npos) << o.err;
  }

  // A file that never names the entry cannot hold it.
  std::filesystem::remove_all(home);
  // Both files are malformed, but neither contains the server's name, so they produce no item at
  // all and the exit code is 0.
  write(cursorPath, "{\"mcpServers\": {\"other\": {}},}");
  write(codexPath, "x = \n");
  Outcome o = uninstall({"--mcp", "-y", "--keep-binary"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err.rfind("Nothing to remove.\n", 0), 0u) << o.err;
}

TEST_F(UninstallMCPTest, AFileThatIsNotUTF8IsAFailedItemLeftByteForByte) {
  const std::string codexPath = path(home, ".codex/config.toml");
  const std::string cursorPath = path(home, ".cursor/mcp.json");
  // The byte E9 followed by a comma is not a valid UTF-8 sequence. It sits in a comment outside
  // the block, and that is enough to refuse the whole file.
  const std::string latin1 = "# caf\xe9, written in Latin-1\n";
  const std::string cursorContent =
      "{\"mcpServers\": {\"other\": {\"url\": \"https://caf\xe9.test\"}, \"tessolvane\": "
      "{\"url\": \"" +
      mcpURL() + "\"}}}\n";
  std::string utf16Content = base::encodeMarkedText(
      "{\"mcpServers\": {\"tessolvane\": {\"url\": \"" + mcpURL() + "\"}}}\n",
      base::TextEncoding::utf16LE);
  // Text in UTF-16 takes two bytes per unit and so does the mark, so the full length is even.
  // Without its last byte the length is odd and the final unit is incomplete.
  utf16Content.pop_back();
  struct Case {
    std::string path, content;
    std::string note;  // its beginning
  };
  // The expected offset is computed from the content and counts bytes from zero: in the Cursor
  // sample 45 bytes come before E9, so the note says offset 45.
  const Case cases[] = {
      {codexPath, latin1 + codexBlock(latin1, mcpURL(), false), codexPath + " is not valid TOML: "},
      {cursorPath, cursorContent,
       cursorPath + " is not plain JSON (invalid UTF-8 at byte offset " +
           std::to_string(cursorContent.find('\xe9')) + "); "},
      // Behind a UTF-16 mark, but cut short by a byte.
      {cursorPath, utf16Content,
       cursorPath + " is not plain JSON (invalid UTF-16LE text: an odd number of bytes (" +
           std::to_string(utf16Content.size()) + ")); "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(home);
    write(c.path, c.content);
    Outcome o = uninstall({"--mcp", "-y", "--keep-binary", "--json"});
    EXPECT_EQ(o.code, 1) << c.path;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    ASSERT_EQ(doc->get("items")->items().size(), 1u) << o.out;
    const json::Value& item = doc->get("items")->items().at(0);
    EXPECT_EQ(textOf(item, "status"), "failed");
    EXPECT_EQ(textOf(item, "note").rfind(c.note, 0), 0u) << textOf(item, "note");
    EXPECT_EQ(read(c.path), c.content);
  }
}

TEST_F(UninstallMCPTest, FIFOConfigFilesAreRefusedWithoutWaiting) {
  if (buildOS == "windows") GTEST_SKIP() << "Windows has no FIFOs";
  const std::vector<std::string> paths{home + "/.codex/config.toml", home + "/.cursor/mcp.json"};
  for (const std::string& p : paths) fifo(p);
  // Opening a FIFO for reading can block until a writer appears, so the run gets a thread of its
  // own. The async policy is needed: a deferred task would not start until get, and wait_for would
  // never report it ready.
  auto pending = std::async(std::launch::async, [&] {
    return uninstall({"--mcp", "-y", "--keep-binary", "--json"});
  });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "uninstall waits on a FIFO";
    // If the run is stuck, its readers must be released before get below, or the test would hang
    // with it instead of failing.
    for (const std::string& p : paths) {
      testing::releaseFifoReader(p);
    }
  }
  Outcome o = pending.get();
  EXPECT_EQ(o.code, 1);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  ASSERT_EQ(doc->get("items")->items().size(), 2u) << o.out;
  // The items come in the order Codex, then Cursor, which is the order of `paths`.
  for (size_t i = 0; i < paths.size(); ++i) {
    const json::Value& item = doc->get("items")->items().at(i);
    EXPECT_EQ(textOf(item, "status"), "failed");
    EXPECT_EQ(textOf(item, "note"),
              "read " + paths[i] + ": " + paths[i] + " is not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(paths[i]));
  }
}

TEST_F(UninstallMCPTest, AnInterruptWhileCodexIsAskedChangesNothing) {
  write(sharedSkill(), renderSkill());
  // PATH holds only the fake programs: the waiting one is named by its full path.
  tool("codex", ": > \"$HOME/../started\"\nexec /bin/sleep 30\n",
       R"cmd(type nul >"%HOME%\..\started"
"%SystemRoot%\system32\ping.exe" -n 31 127.0.0.1 >nul
exit /b 0)cmd");
  // The run is given this cancelable context, and the interrupter cancels its copy of it once the
  // fake codex has left its marker file.
  const base::Context ctx = base::Context::background().withCancel();
  std::thread interrupter = interruptWhen(ctx, [&] { return exists(dir + "/started"); });
  // The fake codex is asked about the entry while the plan is still being made. Its answer would
  // take about 30 seconds, so a quick end can come only from the interrupt.
  Outcome o = run({"uninstall", "--mcp", "-y", "--keep-binary"}, "", true, nullptr, ctx);
  interrupter.join();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err.rfind("error: canceled\n", 0), 0u) << o.err;
  // No item had been started, so there is no report, and the skill that was due for removal is
  // still there.
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(exists(sharedSkill()));
}

TEST_F(UninstallMCPTest, CodexProgram) {
  fakeCodex();
  // The registered URL has one more slash at its end and still counts as the same server.
  codexHas(mcpURL() + "/");
  Outcome o = uninstall({"--mcp", "-y", "--keep-binary", "--json"});
  ASSERT_EQ(o.code, 0) << o.out;
  EXPECT_EQ(calls().back(), "codex [mcp] [remove] [tessolvane]");
  auto doc = json::parse(o.out);
  EXPECT_EQ(doc->get("items")->items().at(0).get("status")->text(), "removed");

  codexHas("https://other.test/mcp");
  o = uninstall({"--mcp", "-y", "--keep-binary", "--json"});
  doc = json::parse(o.out);
  EXPECT_EQ(doc->get("items")->items().at(0).get("note")->text(),
            "Codex's \"tessolvane\" server points at https://other.test/mcp, not " + mcpURL());
  // The last recorded call is the query, which shows that no remove command followed it.
  EXPECT_EQ(calls().back(), "codex [mcp] [get] [tessolvane] [--json]");
}

TEST_F(UninstallMCPTest, CodexWarningsOnStandardErrorDoNotHideTheEntry) {
  fakeCodex();
  // This file is a switch for the fake codex, which then writes warnings to standard error. They
  // must not be mixed into the JSON read from its standard output.
  write(dir + "/codex-warns", "");
  codexHas(mcpURL());
  Outcome o = uninstall({"--mcp", "-y", "--keep-binary", "--json"});
  ASSERT_EQ(o.code, 0) << o.out;
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ(doc->get("items")->items().at(0).get("status")->text(), "removed");
  EXPECT_EQ(calls(), (std::vector<std::string>{"codex [mcp] [get] [tessolvane] [--json]",
                                               "codex [mcp] [remove] [tessolvane]"}));
  EXPECT_EQ(read(dir + "/codex-entry.json"), "");
}

TEST_F(UninstallMCPTest, ClaudeCode) {
  write(home + "/.claude.json",
        R"({"mcpServers": {"tessolvane": {"type": "http", "url": ")" + mcpURL() + R"("}}})");
  // The entry is found by reading .claude.json, but only the claude program may remove it. Without
  // that program the item is kept, and the note gives the command to run.
  Outcome o = uninstall({"--mcp", "-y", "--keep-binary", "--json"});
  auto doc = json::parse(o.out);
  const json::Value& item = doc->get("items")->items().at(0);
  EXPECT_EQ(textOf(item, "agent"), "claude-code");
  EXPECT_EQ(textOf(item, "status"), "kept");
  EXPECT_EQ(textOf(item, "note"),
            "the claude command was not found; run: claude mcp remove --scope user tessolvane");

  fakeClaude();
  o = uninstall({"--mcp", "-y", "--keep-binary", "--json"});
  EXPECT_EQ(o.code, 0);
  // The list has one call in it: the entry's presence comes from the file, so claude is not asked
  // about it first.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"claude [mcp] [remove] [--scope] [user] [tessolvane]"}));
  EXPECT_EQ(json::parse(o.out)->get("items")->items().at(0).get("status")->text(), "removed");

  // Makes the fake claude fail on remove. The test does not write .claude.json again, and this run
  // still finds the entry in it, so the removal is attempted once more.
  write(dir + "/claude-fails-remove", "");
  o = uninstall({"--mcp", "-y", "--keep-binary"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("  mcp          failed    " + path("~", ".claude.json") +
                       "\n               " + ran("claude") +
                       " mcp remove --scope user tessolvane exited with status 1: Error: cannot "
                       "remove\n"),
            std::string::npos)
      << o.out;
}

TEST_F(UninstallMCPTest, CursorEntryGoesAndTheOthersStay) {
  const std::string path = home + "/.cursor/mcp.json";
  write(path, R"({"mcpServers": {"b": {"url": "https://b.test"}, "tessolvane": {"url": ")" +
                  mcpURL() + R"("}, "\u0061": {"command": "x"}}, "theme": "dark"})");
  Outcome o = uninstall({"--mcp", "-y", "--keep-binary"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(
      read(path),
      "{\n  \"mcpServers\": {\n    \"b\": {\n      \"url\": \"https://b.test\"\n    },\n"
      "    \"\\u0061\": {\n      \"command\": \"x\"\n    }\n  },\n  \"theme\": \"dark\"\n}\n");

  // Another server's entry, or none, is left alone.
  const std::string other = R"({"mcpServers": {"tessolvane": {"url": "https://other.test/mcp"}}})";
  write(path, other);
  o = uninstall({"--mcp", "-y", "--keep-binary"});
  EXPECT_NE(o.out.find("Cursor's \"tessolvane\" server points at https://other.test/mcp, not " +
                       mcpURL()),
            std::string::npos)
      << o.out;
  // When nothing is taken out the file is not rewritten either, so even its single-line layout
  // survives.
  EXPECT_EQ(read(path), other);
}

TEST_F(UninstallMCPTest, CursorEntryGoesFromAFileBehindAByteOrderMarkKeptInItsEncoding) {
  const std::string path = home + "/.cursor/mcp.json";
  const std::string before =
      R"({"mcpServers": {"b": {"url": "https://b.test"}, "tessolvane": {"url": ")" + mcpURL() +
      "\"}}, \"theme\": \"caf\u00e9\"}\r\n";
  const std::string after =
      "{\n  \"mcpServers\": {\n    \"b\": {\n      \"url\": \"https://b.test\"\n    }\n  },\n"
      "  \"theme\": \"caf\u00e9\"\n}\n";
  // The file is read through its mark, edited as text and written back in the same encoding, mark
  // included. Layout and line ends are not preserved: the old text ends in a carriage return and
  // line feed, the new one in a line feed alone.
  for (base::TextEncoding encoding :
       {base::TextEncoding::utf8Marked, base::TextEncoding::utf16LE, base::TextEncoding::utf16BE}) {
    SCOPED_TRACE(std::string(base::encodingName(encoding)));
    write(path, base::encodeMarkedText(before, encoding));
    Outcome o = uninstall({"--mcp", "-y", "--keep-binary"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(read(path), base::encodeMarkedText(after, encoding));
  }
  // The loop ends with big-endian UTF-16, so the file starts with the mark FE FF and then 00 7B
  // for the opening brace. The bytes are spelled out to check the result without the encoder, and
  // the length 4 is given because the text contains a zero byte.
  EXPECT_EQ(read(path).substr(0, 4), std::string("\xFE\xFF\0{", 4));
}

TEST_F(UninstallMCPTest, TheCodexBlockIsCutFromTheFileAsItIsAfterTheQuestion) {
  const std::string path = home + "/.codex/config.toml";
  const std::string before = "model = \"o3\"\n";
  const std::string planned = before + codexBlock(before, mcpURL(), false);
  const std::string another = "\n[mcp_servers.other]\nurl = \"https://other.test/mcp\"\n";
  const std::string changedAfter = "the file changed after the question";
  struct Case {
    std::string name;
    std::string meanwhile;     // config.toml when "y" is typed; empty: the file was deleted
    std::string status, note;  // the note's beginning
    std::string after;         // config.toml afterwards; empty: no file
  };
  // The plan is made from `planned`, but the cut is worked out again from what the file holds
  // after the answer. Text added around the block therefore survives: planned + another becomes
  // before + another. Where the block can no longer be recognized or cut, the item is kept with a
  // note and the exit code stays 0.
  const Case cases[] = {
      {"another server appended", planned + another, "removed", "", before + another},
      {"a project trusted above it",
       "[projects.\"/work\"]\ntrust_level = \"trusted\"\n\n" + planned, "removed", "",
       "[projects.\"/work\"]\ntrust_level = \"trusted\"\n\n" + before},
      {"a key added to its table", planned + "enabled = false\n", "kept",
       changedAfter + " (a key follows the block inside its table (enabled = false)); left as is",
       planned + "enabled = false\n"},
      {"the entry removed by hand", before, "kept",
       changedAfter + " and no longer holds the entry; left as is", before},
      {"the block's comment removed", before + planned.substr(planned.find("[mcp_servers")), "kept",
       changedAfter + " and no longer holds the entry `tessolvane setup mcp` wrote as it was",
       before + planned.substr(planned.find("[mcp_servers"))},
      {"the url changed", before + codexBlock(before, "https://other.test/mcp", false), "kept",
       changedAfter + " and no longer holds the entry",
       before + codexBlock(before, "https://other.test/mcp", false)},
      {"the file deleted", "", "kept", changedAfter + " and no longer holds the entry; left as is",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(path, planned, 0640);
    // The callback runs at the first read of the answer, which is after the plan has been printed
    // and before anything is removed.
    Outcome o = answerAfter({"--mcp", "--keep-binary"}, [&] {
      if (c.meanwhile.empty()) {
        std::filesystem::remove(path);
      } else {
        write(path, c.meanwhile, 0640);
      }
    });
    EXPECT_EQ(o.code, 0) << o.out;
    // Shows that the question was really asked; otherwise the change would not have been made in
    // the middle of the run.
    EXPECT_NE(o.err.find("Continue? [y/N] "), std::string::npos) << o.err;
    const auto [status, note] = itemOf(o, "mcp");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(note.rfind(c.note, 0), 0u) << note;
    // Also covers the deleted file: uninstall must not create it again.
    EXPECT_EQ(exists(path), !c.after.empty());
    if (!c.after.empty()) {
      EXPECT_EQ(read(path), c.after);
    }
  }
}

TEST_F(UninstallTest, ASkillEditedWhileTheQuestionIsOpenIsKept) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> meanwhile;
    std::vector<std::string> flags;
    std::string status, note;
    bool kept;
  };
  // The content is compared again at the moment of removal, so an edit made during the question
  // counts like an earlier one, and --force covers it too. A skill that has vanished by then is
  // reported as removed, since the wanted state is reached.
  const Case cases[] = {
      {"edited",
       [](const std::string& p) { write(p, read(p) + "my own rule\n"); },
       {},
       "kept",
       "this file was edited; left as is (--force removes it)",
       true},
      {"edited, --force",
       [](const std::string& p) { write(p, read(p) + "my own rule\n"); },
       {"--force"},
       "removed",
       "",
       false},
      {"deleted",
       [](const std::string& p) { std::filesystem::remove(p); },
       {},
       "removed",
       "",
       false},
      {"untouched", [](const std::string&) {}, {}, "removed", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(sharedSkill(), renderSkill());
    std::vector<std::string> words{"--keep-binary"};
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    Outcome o = answerAfter(words, [&] { c.meanwhile(sharedSkill()); });
    EXPECT_EQ(o.code, 0) << o.out;
    const auto [status, note] = itemOf(o, "skill");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(note, c.note);
    EXPECT_EQ(exists(sharedSkill()), c.kept);
    if (c.kept) {
      EXPECT_EQ(read(sharedSkill()), renderSkill() + "my own rule\n");
    }
    // The folder shares the fate of the file, also when the file was deleted by someone else.
    EXPECT_EQ(exists(home + "/.agents/skills/tessolvane-cli"), c.kept);
  }
}

TEST_F(UninstallMCPTest, AnInterruptInsideAnItemStopsTheRun) {
  const std::string cursorPath = path(home, ".cursor/mcp.json");
  const std::string cursorContent =
      R"({"mcpServers": {"tessolvane": {"url": ")" + mcpURL() + R"("}}})";
  // A browser sign-in: logging out revokes it first.
  const std::string signIn =
      R"({"version":1,"auth_type":"oauth","base_url":")" + server.url() +
      R"(","oauth":{"mcp_url":")" + mcpURL() + R"(","client_id":"cid","token_endpoint":")" +
      server.url() +
      R"(/token","access_token":"at","refresh_token":"rt","expires_at":"2030-01-01T00:00:00Z"},)"
      R"("saved_at":"2026-12-01T00:00:00Z"})"
      "\n";
  // The answer is held back for 60 seconds, far beyond the time limit checked below, so a run that
  // ignores the interrupt cannot pass.
  standin::Answer slow = standin::Answer::http(200, "");
  slow.delay = std::chrono::seconds(60);
  server.on("POST", "/revoke", slow);
  // Polled from the interrupter's thread. The interrupt comes once the server has recorded the
  // request, so the run is then waiting for the answer.
  auto revoking = [&] {
    for (const standin::Recorded& r : server.requests()) {
      if (r.path == "/revoke") return true;
    }
    return false;
  };

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<bool()> waiting;  // the item waits: the moment of the interrupt
    std::string interrupted;        // the kind of the item that was interrupted
  };
  // In the first case the fake codex answers the query with the matching URL, so planning
  // succeeds, and then hangs on remove. The second case arranges no agents at all, which makes the
  // revocation the first step that can wait.
  const Case cases[] = {
      {"codex mcp remove",
       [&] {
         tool("codex",
              R"sh(case "$1 $2" in
"mcp get") printf '{"name":"tessolvane","transport":{"type":"streamable_http","url":"%s"}}\n' ")sh" +
                  mcpURL() + R"sh(" ;;
"mcp remove") : > "$HOME/../started"; exec /bin/sleep 30 ;;
esac
)sh",
              R"cmd(if "%~1 %~2"=="mcp get" (
  echo {"name":"tessolvane","transport":{"type":"streamable_http","url":")cmd" +
                  mcpURL() + R"cmd("}}
  exit /b 0
)
if "%~1 %~2"=="mcp remove" (
  type nul >"%HOME%\..\started"
  "%SystemRoot%\system32\ping.exe" -n 31 127.0.0.1 >nul
)
exit /b 0
)cmd");
         write(cursorPath, cursorContent);
       },
       [&] { return exists(dir + "/started"); }, "mcp"},
      {"the revocation of a browser sign-in", [] {}, revoking, "credentials"},
  };
  for (const Case& c : cases) {
    for (bool jsonMode : {true, false}) {
      SCOPED_TRACE(c.name + (jsonMode ? " (JSON)" : " (text)"));
      // Each case runs twice, so the traces of the previous pass must go. A leftover marker file
      // or recorded request would make the condition true at once and cancel the run before it
      // reached the item.
      std::filesystem::remove_all(home);
      std::filesystem::remove_all(bin);
      std::filesystem::create_directories(bin);
      std::filesystem::remove(dir + "/started");
      server.clearRequests();
      write(program, "#!/bin/sh\n", 0755);
      write(sharedSkill(), renderSkill());
      writeCredentials(signIn);
      c.arrange();

      // A new context for each pass, since the one before it has been canceled.
      const base::Context ctx = base::Context::background().withCancel();
      std::thread interrupter = interruptWhen(ctx, c.waiting);
      std::vector<std::string> words{"uninstall", "--mcp", "--purge", "-y"};
      if (jsonMode) words.push_back("--json");
      const auto started = std::chrono::steady_clock::now();
      Outcome o = run(
          words, "", true,
          [this](env& e) {
            e.stdinTTY = true;
            e.executable = [this] { return base::Result<std::string>(program); };
          },
          ctx);
      interrupter.join();
      // The limit of 20 seconds lies above the ten or so after which the interrupter cancels
      // anyway, and below the 30 and 60 seconds that the waiting items would take.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

      EXPECT_EQ(o.code, 1) << o.out << o.err;
      // What was removed before the interrupt is reported; nothing after it started.
      EXPECT_FALSE(exists(sharedSkill()));
      EXPECT_TRUE(exists(program));
      // The credentials file stays in both cases: in the first its turn never comes, and in the
      // second the revocation that precedes its deletion did not finish.
      EXPECT_TRUE(exists(credentialsFile()));
      EXPECT_EQ(readCredentials(), signIn);
      // Only the Codex case writes this file. Its item comes after the interrupted one, so the
      // entry must be untouched.
      if (exists(cursorPath)) {
        EXPECT_EQ(read(cursorPath), cursorContent);
      }
      if (jsonMode) {
        auto doc = json::parse(o.out);
        ASSERT_TRUE(doc.ok()) << o.out;
        EXPECT_FALSE(doc->get("ok")->boolean());
        EXPECT_EQ(doc->get("error")->get("type")->text(), "canceled");
        EXPECT_EQ(doc->get("exit_code")->text(), "1");
        EXPECT_EQ(itemOf(o, "skill").first, "removed");
        // In the Codex case there are two "mcp" items, and itemOf gives the first, which is the
        // interrupted one.
        const auto [status, note] = itemOf(o, c.interrupted);
        EXPECT_EQ(status, "failed");
        EXPECT_EQ(note.rfind("interrupted before it finished (", 0), 0u) << note;
        // Items that were never started keep the status from the plan, which tells them apart from
        // the failed one.
        EXPECT_EQ(itemOf(o, "binary").first, "would_remove");
        // In the other case the credentials are the interrupted item itself and already checked as
        // failed.
        if (c.interrupted == "mcp") {
          EXPECT_EQ(itemOf(o, "credentials").first, "would_remove");
        }
      } else {
        EXPECT_EQ(o.out.rfind("  skill        removed   " + sharedSkillShown() + "\n", 0), 0u)
            << o.out;
        EXPECT_NE(o.out.find("               interrupted before it finished ("), std::string::npos)
            << o.out;
        EXPECT_NE(o.err.find("error: canceled\n"), std::string::npos) << o.err;
        // The interrupted item has the status "failed", but the run ends with the cancellation as
        // its error and not with the count of failed items.
        EXPECT_EQ(o.err.find("could not be removed"), std::string::npos) << o.err;
      }
    }
  }
}

}  // namespace
}  // namespace tessolvane
