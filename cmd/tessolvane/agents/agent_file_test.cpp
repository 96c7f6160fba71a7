// Agents' files that another program writes while a command changes them: the other program's
// change is kept and the command's own change made to it.
#include "cmd/tessolvane/agents/agent_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tessolvane/agents/setup_mcp_codex.hpp"
#include "cmd/tessolvane/agents/setup_skills.hpp"
#include "cmd/tessolvane/testing/fake_agents.hpp"
#include "cmd/tessolvane/testing/json_field.hpp"
#include "packages/json/json.hpp"
#include "packages/sys/files.hpp"

namespace tessolvane {
namespace {

using testing::FakeAgentsTest;
using testing::textOf;

// Runs whole commands on a home folder while a hook in sys plays the other program. cases()
// supplies the scenarios, runWhileWritten runs one of them with a chosen number of interfering
// writes, and reportOf and temporaries examine what the command printed and left on disk.
class AgentFileTest : public FakeAgentsTest {
 protected:
  void TearDown() override {
    // Covers a test that left runWhileWritten by an exception: the hook would still refer to
    // variables that are gone by then.
    sys::setBeforeUnchangedCheck(nullptr);
    FakeAgentsTest::TearDown();
  }

  // One command that changes one agent's file, and another program that writes the file at the
  // moment the command is about to replace it.
  struct Case {
    std::string name;
    std::string file;                       // under the home folder
    std::string before;                     // the file as the command first reads it
    std::vector<std::string> words;         // the command line (--json is added)
    // n starts at 1. A function that uses n gives a different file at every write; one that
    // ignores it gives the same file each time.
    std::function<std::string(int)> other;  // the other program's file at its n-th write
    std::string status;                     // what the command reports after the first write
    std::string after;                      // the file then
  };

  // Builds the files and the expected results from shared fragments, so the two cannot drift
  // apart. The lambdas capture by value because they are called after this method has returned.
  // The older skill copy carries the hash of its own text without the marker line, so it reads as
  // unedited until "my rule" is added.
  std::vector<Case> cases() const {
    const std::string url = mcpURL();
    const std::string other = R"("other": {"url": "https://other.test/mcp"})";
    const auto added = [](int n) {
      return R"("added-)" + std::to_string(n) + R"(": {"url": "https://added.test/mcp"})";
    };
    const std::string cursorEntry = R"("tessolvane": {"url": ")" + url +
                                    R"(", "headers": {"X-API-Key": "${env:TESSOLVANE_API_KEY}"}})";
    // The entry uninstall removes, and one that points at another server.
    const std::string ours = R"("tessolvane": {"url": ")" + url + R"("})";
    const std::string elsewhere = R"("tessolvane": {"url": "https://x.test/mcp"})";
    // Gives compact JSON on one line. Expected results that the command wrote are indented, so
    // comparing them also shows whether the command rewrote the file or left it alone.
    const auto servers = [](const std::string& members) {
      return R"({"mcpServers": {)" + members + "}}\n";
    };
    const std::string indentedOther =
        "    \"other\": {\n      \"url\": \"https://other.test/mcp\"\n    }";
    const std::string indentedAdded =
        "    \"added-1\": {\n      \"url\": \"https://added.test/mcp\"\n    }";
    const std::string model = "model = \"o3\"\n";
    // appended(1) is the model line, an empty line and the table mcp_servers.other-1.
    const auto appended = [model](int n) {
      return model + "\n[mcp_servers.other-" + std::to_string(n) +
             "]\nurl = \"https://other.test/mcp\"\n";
    };
    // codexBlock is given the very text that the block is put after; the expected result of the
    // append case pairs the two in the same way.
    const std::string withBlock = model + codexBlock(model, url, false);
    const std::string rendered = renderSkill();
    // A copy that an older version installed and nobody edited.
    const std::string olderPristine =
        "---\nname: tessolvane-cli\n---\n<!-- tessolvane-skill sha256=" +
        sha256Hex("---\nname: tessolvane-cli\n---\nAn older skill.\n") +
        "; installed by `tessolvane setup skills`, which updates this file unless it was edited "
        "(then use --force) -->\nAn older skill.\n";
    const std::vector<std::string> setupCursor{"setup", "mcp", "--agent", "cursor",
                                               "--api-key-env"};
    const std::vector<std::string> setupCodex{"setup", "mcp", "--agent", "codex"};
    const std::vector<std::string> uninstall{"uninstall", "--mcp", "-y", "--keep-binary"};
    const std::string cursorFile = ".cursor/mcp.json", codexFile = ".codex/config.toml",
                      skillFile = ".agents/skills/tessolvane-cli/SKILL.md";
    // Each expected status answers the file that the other program left, not the one first read.
    // In "the entry taken out", for example, the first read finds an entry to remove, but after
    // the other program's write there is none, so the report is "kept" and the file stays in its
    // compact form.
    return {
        {"Cursor: a server added", cursorFile, servers(other), setupCursor,
         [=](int n) { return servers(other + ", " + added(n)); }, "added",
         "{\n  \"mcpServers\": {\n" + indentedOther + ",\n" + indentedAdded +
             ",\n    \"tessolvane\": {\n      \"url\": \"" + url +
             "\",\n      \"headers\": {\n        \"X-API-Key\": "
             "\"${env:TESSOLVANE_API_KEY}\"\n      }\n    }\n  }\n}\n"},
        {"Cursor: the same entry added", cursorFile, servers(other), setupCursor,
         [=](int) { return servers(other + ", " + cursorEntry); }, "unchanged",
         servers(other + ", " + cursorEntry)},
        {"Cursor: another tessolvane entry added", cursorFile, servers(other), setupCursor,
         [=](int) { return servers(other + ", " + elsewhere); }, "exists",
         servers(other + ", " + elsewhere)},
        {"Codex: a server appended", codexFile, model, setupCodex, appended, "added",
         appended(1) + codexBlock(appended(1), url, false)},
        {"Codex: the entry added by Codex", codexFile, model, setupCodex,
         [=](int) { return model + "\n[mcp_servers.tessolvane]\nurl = \"" + url + "\"\n"; },
         "unchanged", model + "\n[mcp_servers.tessolvane]\nurl = \"" + url + "\"\n"},
        {"skill, --force: the current skill put in place",
         skillFile,
         rendered + "my rule\n",
         {"setup", "skills", "--agent", "agents", "--force"},
         [=](int) { return rendered; },
         "unchanged",
         rendered},
        {"skill, --force: edited again",
         skillFile,
         rendered + "my rule\n",
         {"setup", "skills", "--agent", "agents", "--force"},
         [=](int n) { return rendered + "my rule " + std::to_string(n) + "\n"; },
         "replaced",
         rendered},
        {"skill: an older copy edited",
         skillFile,
         olderPristine,
         {"setup", "skills", "--agent", "agents"},
         [=](int n) { return olderPristine + "my rule " + std::to_string(n) + "\n"; },
         "kept",
         olderPristine + "my rule 1\n"},
        {"uninstall, Cursor: a server added", cursorFile, servers(ours + ", " + other), uninstall,
         [=](int n) { return servers(ours + ", " + other + ", " + added(n)); }, "removed",
         "{\n  \"mcpServers\": {\n" + indentedOther + ",\n" + indentedAdded + "\n  }\n}\n"},
        {"uninstall, Cursor: the entry taken out", cursorFile, servers(ours + ", " + other),
         uninstall, [=](int) { return servers(other); }, "kept", servers(other)},
        {"uninstall, Cursor: the entry pointed elsewhere", cursorFile, servers(ours + ", " + other),
         uninstall, [=](int) { return servers(elsewhere + ", " + other); }, "kept",
         servers(elsewhere + ", " + other)},
        {"uninstall, Codex: a server appended", codexFile, withBlock, uninstall,
         [=](int n) {
           // For n = 1 this is the block followed by the other-1 table, so taking the block out
           // has to give exactly appended(1), as if the block had never been there.
           return withBlock + "\n[mcp_servers.other-" + std::to_string(n) +
                  "]\nurl = \"https://other.test/mcp\"\n";
         },
         "removed", appended(1)},
    };
  }

  // Runs the case's command while the other program writes the file at the first `writes`
  // moments the command is about to replace it; the number of those moments is `checks`.
  Outcome runWhileWritten(const Case& c, int writes, int& checks) {
    const std::string file = path(home, c.file);
    write(file, c.before);
    checks = 0;
    // The hook runs after the command has read the file and before the file is compared with what
    // was read, so a write made here falls into the very gap that the comparison guards.
    sys::setBeforeUnchangedCheck([&, file, writes](const std::string& at) {
      // Compared as text, so path() has to spell the file as the command does; otherwise checks
      // stays 0 and both tests that use this method fail on it.
      if (at != file) return;
      ++checks;
      // The count is raised first, so the first write is number 1. With writes = 1 a second
      // attempt meets a quiet file and can succeed; with 1000 every attempt meets a new write.
      if (checks <= writes) write(file, c.other(checks));
    });
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    Outcome o = go(words);
    // The lambda refers to c and checks, which belong to the caller, so it must not stay set once
    // this call is over.
    sys::setBeforeUnchangedCheck(nullptr);
    return o;
  }

  // The command's report of the file: its status, and its message or note.
  static std::pair<std::string, std::string> reportOf(const Case& c, const Outcome& o) {
    auto doc = json::parse(o.out);
    // Output that cannot be parsed, or a list without exactly one entry, gives the status "?" with
    // the raw output as its text, so a failed expectation prints what the command said.
    if (!doc.ok()) return {"?", o.out};
    const bool uninstall = c.words.front() == "uninstall";
    const json::Value* list = doc->get(uninstall ? "items" : "targets");
    if (list == nullptr || list->items().size() != 1) return {"?", o.out};
    const json::Value& entry = list->items().front();
    // The second word decides: it is "mcp" only for setup mcp, which reports a message. For
    // uninstall it is "--mcp" and for setup skills "skills", and both of those report a note.
    const std::string key = c.words.at(1) == "mcp" ? "message" : "note";
    return {textOf(entry, "status"), entry.has(key) ? textOf(entry, key) : ""};
  }

  // The temporary files a write may have left beside `file`.
  static std::vector<std::string> temporaries(const std::string& file) {
    std::vector<std::string> names;
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // The folder has to exist, since this form of the iterator throws when it does not. Names are
    // returned rather than a count, so a failed comparison shows which files were left.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tmp") != std::string::npos) names.push_back(name);
    }
    return names;
  }
};

// One interfering write for each command. The exit code is 0 in all the cases, also where the
// command ends up changing nothing because the new content already has the entry, has another one,
// or was edited.
TEST_F(AgentFileTest, AChangeMadeWhileTheFileIsWrittenIsKept) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so SetUp does not run between them. Without this, files of an
    // earlier case could turn up in the next report, where reportOf accepts a single entry only.
    std::filesystem::remove_all(home);
    int checks = 0;
    const Outcome o = runWhileWritten(c, 1, checks);
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    // The lower bound suits both kinds of case: a command that still has something to write comes
    // to the check again, while one that settles for "unchanged", "exists" or "kept" can stop
    // after the first.
    EXPECT_GE(checks, 1) << "the file was never about to be replaced";
    EXPECT_EQ(reportOf(c, o).first, c.status) << o.out;
    EXPECT_EQ(read(path(home, c.file)), c.after);
    EXPECT_EQ(temporaries(path(home, c.file)), std::vector<std::string>{});
  }
}

TEST_F(AgentFileTest, AFileThatKeepsChangingIsLeftAsTheOtherProgramWroteIt) {
  for (const Case& c : cases()) {
    // Only a command that writes the file meets it changed every time.
    if (c.status != "added" && c.status != "replaced" && c.status != "removed") continue;
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home);
    int checks = 0;
    // 1000 is far more than the command can use up, so no attempt ever meets a quiet file.
    const Outcome o = runWhileWritten(c, 1000, checks);
    const std::string file = path(home, c.file);
    EXPECT_EQ(o.code, 1) << o.out << o.err;
    // An exact count: each round comes to the check once, and nothing is tried after the last
    // round.
    EXPECT_EQ(checks, agentFileRounds);
    const auto [status, message] = reportOf(c, o);
    EXPECT_EQ(status, "failed") << o.out;
    // The 3 is spelled out in the expected text, so changing agentFileRounds means changing this
    // text as well.
    EXPECT_EQ(message,
              file +
                  " was changed by another program each of the 3 times it was about to be "
                  "written; it was left as that program wrote it (run the command again once "
                  "that program is done with it)");
    // For the first Cursor case this is the file with added-3. Neither an earlier write nor the
    // command's own version may be on disk.
    EXPECT_EQ(read(file), c.other(agentFileRounds));
    EXPECT_EQ(temporaries(file), std::vector<std::string>{});
  }
}

// Four commands have to report an interrupted write alike: exit code 1, a general error of type
// "canceled", and one failed entry whose text names the write that was cut short.
TEST_F(AgentFileTest, AnInterruptWhileAHeldFileIsWaitedForReadsCanceled) {
  if (buildOS != "windows") {
    GTEST_SKIP() << "only Windows refuses to replace a file that another program has open, so "
                    "only there does a write wait";
  }
  const std::string url = mcpURL();
  const std::string cursorFile = path(home, ".cursor/mcp.json");
  const std::string skillFile = path(home, ".agents/skills/tessolvane-cli/SKILL.md");
  const std::string rendered = renderSkill();
  // Each case names its own list and key because init reports the file under "skills", a list that
  // reportOf does not look for.
  const struct {
    std::string name;
    std::string file, content;
    std::vector<std::string> words;
    std::string list, key;  // where the JSON report has the file's entry and its text
    std::string text;       // that text
  } cases[] = {
      {"setup mcp",
       cursorFile,
       R"({"mcpServers": {}})",
       {"setup", "mcp", "--agent", "cursor"},
       "targets",
       "message",
       "write " + cursorFile + ": canceled"},
      {"setup skills",
       skillFile,
       rendered + "my rule\n",
       {"setup", "skills", "--agent", "agents", "--force"},
       "targets",
       "note",
       "write " + skillFile + ": canceled"},
      {"init",
       skillFile,
       rendered + "my rule\n",
       {"init", "--no-login", "--agent", "agents", "--force"},
       "skills",
       "note",
       "write " + skillFile + ": canceled"},
      {"uninstall",
       cursorFile,
       R"({"mcpServers": {"tessolvane": {"url": ")" + url + R"("}}})",
       {"uninstall", "--mcp", "-y", "--keep-binary"},
       "items",
       "note",
       "interrupted before it finished (write " + cursorFile + ": canceled)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home);
    write(c.file, c.content);
    // Held open here, as an editor or a scanner would: Windows refuses to replace it meanwhile.
    std::ifstream held(c.file, std::ios::binary);
    // If the file were not held, the replacement would go through at once and there would be no
    // wait to interrupt.
    ASSERT_TRUE(held.is_open());
    const base::Context ctx = base::Context::background().withCancel();
    // The thread uses ctx and c by reference, so both must outlive the join below. No ASSERT may
    // stand between this line and the join: it would return from the test, and destroying a thread
    // that is still joinable ends the process.
    std::thread interrupter([&] {
      // The command has made its new file and waits to put it in place.
      for (int i = 0; i < 1000 && temporaries(c.file).empty(); ++i) {
        // 1000 waits of 10 ms make about ten seconds. After that the context is canceled anyway,
        // so a command that never makes a temporary file is stopped too.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ctx.cancel();
    });
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    // run is handed the context here, which is how the thread's cancel reaches the command.
    const Outcome o = run(
        words, "", true, [](env& e) { e.stdinTTY = false; }, ctx);
    interrupter.join();
    // Closed only after the command has returned, so the file was held for the whole of its wait.
    held.close();

    EXPECT_EQ(o.code, 1) << o.out << o.err;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    // The general error is the bare word; the path and the step that failed appear only in the
    // entry.
    EXPECT_EQ(doc->get("error")->get("type")->text(), "canceled");
    EXPECT_EQ(doc->get("error")->get("message")->text(), "canceled");
    const json::Value& entry = doc->get(c.list)->items().at(0);
    EXPECT_EQ(textOf(entry, "status"), "failed");
    EXPECT_EQ(textOf(entry, c.key), c.text);
    // Searches the whole output, so the longer wording may not turn up in an entry either.
    EXPECT_EQ(o.out.find("context canceled"), std::string::npos) << o.out;
    EXPECT_EQ(read(c.file), c.content);
    // The new file had already been made beside the old one when the cancel came, so the command
    // has to take it away again.
    EXPECT_EQ(temporaries(c.file), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tessolvane
