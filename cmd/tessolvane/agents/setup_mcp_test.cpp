/*
 * Runs `setup mcp` as a whole against a temporary home folder and fake agent programs, then
 * compares the exit code, the report, the calls the fakes logged and the bytes left in the agents'
 * files. A target is first looked up, through `codex mcp get` or by reading its file, and then
 * reported as unchanged, exists, added, skipped or failed. Codex entries come from its program or
 * go straight into config.toml, Claude Code entries go through its program, and Cursor entries are
 * merged into mcp.json. Within a test the runs share one home folder and one growing call log, so
 * later expectations build on earlier runs.
 */
#include "cmd/tessolvane/agents/setup_mcp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tessolvane/agents/setup_mcp_codex.hpp"
#include "cmd/tessolvane/agents/setup_mcp_cursor.hpp"
#include "cmd/tessolvane/testing/fake_agents.hpp"
#include "cmd/tessolvane/testing/json_field.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using testing::FakeAgentsTest;
using testing::textOf;

// ---- the command ---------------------------------------------------------------------------

class SetupMCPTest : public FakeAgentsTest {
 protected:
  std::string codexConfig() const { return path(home, ".codex/config.toml"); }
  std::string cursorConfig() const { return path(home, ".cursor/mcp.json"); }
  // The configuration files as the report shows them under the home folder.
  static std::string codexShown() { return path("~", ".codex/config.toml"); }
  static std::string cursorShown() { return path("~", ".cursor/mcp.json"); }
  // The expected text comes from codexBlock itself, so tests using this helper pin where the block
  // goes and what stays before it, not its wording. A change in the wording shows up in the first
  // test below, which spells the text out.
  std::string block(const std::string& before, bool apiKeyEnv) const {
    return codexBlock(before, mcpURL(), apiKeyEnv);
  }
};

// No codex program exists here, so the command has to write config.toml itself and leave the
// sign-in to the user as the next step.
TEST_F(SetupMCPTest, CodexWithoutItsProgramGetsTheFileEntry) {
  Outcome o = go({"setup", "mcp", "--agent", "codex"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(read(codexConfig()),
            "# Added by `tessolvane setup mcp`\n[mcp_servers.tessolvane]\n"
            "url = \"" +
                mcpURL() + "\"\ntool_timeout_sec = 120\n");
  // A file that the command creates is readable by its owner only. Modes are compared only where
  // kModes says they can be.
  if (kModes) {
    EXPECT_EQ(modeOf(codexConfig()), 0600u);
  }
  EXPECT_EQ(o.out, "Tessolvane MCP server: " + mcpURL() + "\n  Codex        added     " +
                       codexShown() + "\n               next: codex mcp login tessolvane\n");

  // Again: the file is left alone.
  o = go({"setup", "mcp", "--agent", "codex", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  const json::Value& t = doc->get("targets")->items().at(0);
  EXPECT_EQ(textOf(t, "status"), "unchanged");
  EXPECT_EQ(textOf(t, "method"), "config.toml");
  EXPECT_EQ(textOf(t, "auth"), "oauth");
  EXPECT_EQ(textOf(t, "path"), codexConfig());
  // Naming the agent with --agent bypasses detection, so this is false although the .codex folder
  // exists by now.
  EXPECT_EQ(doc->get("detected")->boolean(), false);
  EXPECT_EQ(doc->get("mcp_url")->text(), mcpURL());
}

// CODEX_HOME moves the file away from the home folder. The old content has no newline at its end,
// so the block, which is computed from that content, must start a new line itself or the TOML
// would break. The old mode 0640 wins over the 0600 given to new files.
TEST_F(SetupMCPTest, CodexFileKeepsWhatWasThereAndItsMode) {
  vars["CODEX_HOME"] = dir + "/codex-home";
  const std::string path = dir + "/codex-home/config.toml";
  write(path, "model = \"o3\"", 0640);
  ASSERT_EQ(go({"setup", "mcp", "--agent", "codex", "--api-key-env"}).code, 0);
  EXPECT_EQ(read(path), "model = \"o3\"" + block("model = \"o3\"", true));
  if (kModes) {
    EXPECT_EQ(modeOf(path), 0640u);
  }
}

TEST_F(SetupMCPTest, CodexFileEntriesThatAreNotTheRequestedOneAreKept) {
  struct Case {
    std::string content;
    std::vector<std::string> flags;
    std::string status;
  };
  // A quoted table name and a slash after the URL still count as the requested entry, so without
  // flags this content is unchanged. Asking for the API key makes the same content a different
  // entry.
  const std::string plain = "[mcp_servers.\"tessolvane\"]\nurl = \"" + mcpURL() + "/\"\n";
  // Without a codex program even --force does not replace an entry in the file, as the third row
  // shows. In the last row the extra env table alone makes the entry differ from the requested
  // one.
  const Case cases[] = {
      {plain, {}, "unchanged"},
      {plain, {"--api-key-env"}, "exists"},
      {plain, {"--api-key-env", "--force"}, "exists"},
      {plain + "[mcp_servers.tessolvane.env]\nA = \"b\"\n", {}, "exists"},
  };
  for (const Case& c : cases) {
    write(codexConfig(), c.content);
    std::vector<std::string> words{"setup", "mcp", "--agent", "codex", "--json"};
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    Outcome o = go(words);
    EXPECT_EQ(o.code, 0) << o.out;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    const json::Value& t = doc->get("targets")->items().at(0);
    EXPECT_EQ(textOf(t, "status"), c.status) << c.content;
    EXPECT_EQ(read(codexConfig()), c.content);
    // A kept entry is no failure: the exit code stays 0 and the message says how to go on. There
    // is no next step, since signing in would apply to an entry the user did not ask for.
    if (c.status == "exists") {
      EXPECT_EQ(textOf(t, "message"),
                codexConfig() +
                    " already defines an mcp_servers.tessolvane entry that is not the requested "
                    "one (or could not be verified); kept it. Edit or remove it (codex mcp "
                    "remove tessolvane), then re-run.");
      EXPECT_FALSE(t.has("next_step"));
    }
  }
}

// TOML closes an inline table where it is written, so a later [mcp_servers.tessolvane] header
// would make the file invalid. The command therefore has to fail and point to a manual edit
// instead of appending.
TEST_F(SetupMCPTest, InlineServersFailTheCommand) {
  write(codexConfig(), "mcp_servers = { other = { url = \"x\" } }\n");
  Outcome o = go({"setup", "mcp", "--agent", "codex"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(
      o.out.find("  Codex        failed    " + codexShown() + "\n               " + codexConfig() +
                 " defines mcp_servers inline; add the tessolvane entry by hand (see "
                 "`tessolvane mcp-config codex`)\n"),
      std::string::npos)
      << o.out;
  // Standard error carries a summary naming the failed agent; the reason itself stands in the
  // report on standard output.
  EXPECT_EQ(o.err,
            "error: could not register Tessolvane with codex\nhint: See each target's message; "
            "`tessolvane mcp-config <client>` prints a configuration to add by hand.\n");
}

// TOML lets one entry be written with headers, dotted keys, quoted names, spaces around the dots
// or inline tables. A plain text search for one header would miss most of these and append a
// second definition, which TOML forbids. Rows with our URL must give unchanged, rows with another
// URL exists, and in both cases the file keeps its bytes.
TEST_F(SetupMCPTest, CodexEntryInAnySpellingIsFoundAndNeverDefinedTwice) {
  const std::string other = "\"https://elsewhere.test/mcp\"";
  const std::string ours = "\"" + mcpURL() + "\"";
  struct Case {
    std::string content;
    std::string status;
  };
  const Case cases[] = {
      {"[mcp_servers]\ntessolvane = { url = " + other + " }\n", "exists"},
      {"[mcp_servers]\ntessolvane = { url = " + ours + " }\n", "unchanged"},
      {"mcp_servers.tessolvane.url = " + other + "\n", "exists"},
      {"mcp_servers.tessolvane.url = " + ours + "\n", "unchanged"},
      {"[\"mcp_servers\".\"tessolvane\"]\nurl = " + other + "\n", "exists"},
      {"[mcp_servers.'tessolvane']\nurl = " + ours + "\n", "unchanged"},
      {"[mcp_servers]\n\"tessolvane\".url = " + other + "\n", "exists"},
      {"mcp_servers = { tessolvane = { url = " + other + " } }\n", "exists"},
      {"model = \"o3\"\n[mcp_servers . tessolvane]  # mine\nurl = " + other +
           "\n[profiles.fast]\nmodel = \"x\"\n",
       "exists"},
      // Only a sub-table: the entry exists all the same.
      {"[mcp_servers.tessolvane.env]\nA = \"b\"\n", "exists"},
  };
  for (const Case& c : cases) {
    write(codexConfig(), c.content);
    Outcome o = go({"setup", "mcp", "--agent", "codex", "--json"});
    EXPECT_EQ(o.code, 0) << c.content << o.out;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    EXPECT_EQ(doc->get("targets")->items().at(0).get("status")->text(), c.status) << c.content;
    EXPECT_EQ(read(codexConfig()), c.content);
  }
}

// The file has to parse before the command decides whether to append, because an entry added to a
// broken file could not be used and would blur the user's own mistake.
TEST_F(SetupMCPTest, CodexFileThatIsNotValidTOMLIsRefusedAndLeftAlone) {
  // The rows with a lone \xff or \xe9 byte fail because TOML text must be UTF-8, even inside a
  // comment. The last row puts two key/value pairs on one line.
  const std::string cases[] = {
      "[mcp_servers.tessolvane]\nurl = \"a\"\nurl = \"b\"\n",  // a key defined twice
      "[profiles.fast]\nx = 1\n[profiles.fast]\ny = 2\n",      // a table defined twice
      "model = \n",
      "[profiles\nx = 1\n",
      "x = \"unterminated\n",
      "x = \"\"\"never closed\n",
      "x = \"\xff\"\n",
      "# caf\xe9, written in Latin-1\nmodel = \"o3\"\n",
      "x = 1 y = 2\n",
  };
  for (const std::string& content : cases) {
    write(codexConfig(), content);
    Outcome o = go({"setup", "mcp", "--agent", "codex"});
    EXPECT_EQ(o.code, 1) << content;
    const std::string head = "  Codex        failed    " + codexShown() + "\n               " +
                             codexConfig() + " is not valid TOML: ";
    // The first newline ends the line with the server URL, so the failed row must begin directly
    // after it. Comparing positions also fails when the text is missing, because npos never equals
    // that offset.
    EXPECT_EQ(o.out.find(head), o.out.find('\n') + 1) << o.out;
    // The line number differs from row to row, so only its presence is checked.
    EXPECT_NE(o.out.find("(line "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("; left it unchanged (fix it, or add the entry from `tessolvane "
                         "mcp-config codex` by hand)\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(read(codexConfig()), content);
  }
}

// Writing a new file over the link would cut it off from the dotfile it stands for. The links must
// therefore still be links afterwards, and the new text and the old mode must be found at their
// targets.
TEST_F(SetupMCPTest, LinkedConfigFilesAreUpdatedAtTheirTargets) {
  if (buildOS == "windows") {
    GTEST_SKIP() << "Wine cannot make symbolic links (create_symlink: Function not implemented)";
  }
  const std::string dotCodex = dir + "/dotfiles/codex.toml";
  const std::string dotCursor = dir + "/dotfiles/cursor.json";
  write(dotCodex, "model = \"o3\"\n", 0640);
  write(dotCursor, "{\"mcpServers\": {}}\n", 0600);
  link(dotCodex, codexConfig());
  // A relative target is resolved from the folder that holds the link: two steps up from
  // home/.cursor lead to dir, where dotfiles lies.
  link("../../dotfiles/cursor.json", home + "/.cursor/mcp.json");  // relative, as stow makes

  Outcome o = go({"setup", "mcp", "--agent", "codex,cursor"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_TRUE(isLink(codexConfig()));
  EXPECT_TRUE(isLink(cursorConfig()));
  EXPECT_EQ(read(dotCodex), "model = \"o3\"\n" + block("model = \"o3\"\n", false));
  if (kModes) {
    EXPECT_EQ(modeOf(dotCodex), 0640u);
  }
  EXPECT_NE(read(dotCursor).find("\"tessolvane\""), std::string::npos);
  // No temporary file is left beside the links or the targets.
  for (const std::string& folder : {home + "/.codex", home + "/.cursor", dir + "/dotfiles"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // With position 0, rfind can match only at the start of the name, so npos means that the
      // name does not begin with a dot. A leftover with such a name would be caught here.
      EXPECT_EQ(entry.path().filename().string().rfind(".", 0), std::string::npos) << entry.path();
    }
  }
}

// Opening a FIFO for reading normally blocks until a writer appears, so the command has to look at
// the file type before it reads.
TEST_F(SetupMCPTest, FIFOConfigFilesAreRefusedWithoutWaiting) {
  if (buildOS == "windows") GTEST_SKIP() << "Windows has no FIFOs";
  fifo(codexConfig());
  fifo(cursorConfig());
  // The command runs on its own thread so that a blocked read shows up as a test failure after ten
  // seconds instead of hanging the whole test program.
  auto pending = std::async(std::launch::async, [&] {
    return go({"setup", "mcp", "--agent", "codex,cursor", "--json"});
  });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "setup mcp waits on a FIFO";
    // A future from std::async waits for its task in get and also in its destructor. After a
    // timeout the blocked readers must be released first, or the test could not end.
    for (const std::string& f : {codexConfig(), cursorConfig()}) {
      testing::releaseFifoReader(f);
    }
  }
  Outcome o = pending.get();
  EXPECT_EQ(o.code, 1);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  const std::vector<std::string> paths{codexConfig(), cursorConfig()};
  for (size_t i = 0; i < paths.size(); ++i) {
    const json::Value& t = doc->get("targets")->items().at(i);
    EXPECT_EQ(textOf(t, "status"), "failed");
    EXPECT_EQ(textOf(t, "message"),
              "read " + paths[i] + ": " + paths[i] + " is not a regular file");
    // The FIFO is still there, so the refusal did not replace it with a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(paths[i]));
  }
}

TEST_F(SetupMCPTest, InterruptWhileAnAgentToolRunsCancelsTheRest) {
  // PATH holds only the fake programs: the waiting one is named by its full path.
  tool("codex", ": > \"$HOME/../started\"\nexec /bin/sleep 30\n",
       R"cmd(type nul >"%HOME%\..\started"
"%SystemRoot%\system32\ping.exe" -n 31 127.0.0.1 >nul
exit /b 0)cmd");
  // This context takes the place of the user's interrupt. It goes to run directly, with the
  // terminal flag set as in the sign-in tests.
  const base::Context ctx = base::Context::background().withCancel();
  std::thread interrupter([&] {
    // The fake creates the started file before it sleeps, so the cancel arrives while the child is
    // running. The wait is bounded at 1000 rounds of 10 ms, about ten seconds; after that the
    // cancel comes anyway and the join below cannot hang.
    for (int i = 0; i < 1000 && !exists(dir + "/started"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ctx.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  Outcome o = run({"setup", "mcp", "--agent", "codex,cursor"}, "", true, nullptr, ctx);
  interrupter.join();
  // Fifteen seconds lies above the roughly ten that the interrupter may wait and below the thirty
  // that the fake sleeps. Passing therefore means the child was stopped, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(o.code, 1);
  // The whole report is compared, so it also shows that Cursor got no row: after a cancel the
  // remaining targets are not tried. The missing mcp.json at the end confirms it.
  EXPECT_EQ(o.out, "Tessolvane MCP server: " + mcpURL() + "\n  Codex        failed    " +
                       codexShown() +
                       "\n"
                       "               " +
                       ran("codex") + " mcp get tessolvane --json: context canceled\n");
  EXPECT_EQ(o.err.rfind("error: canceled\n", 0), 0u) << o.err;
  EXPECT_EQ(o.out.find("timed out"), std::string::npos);
  EXPECT_FALSE(exists(cursorConfig()));
}

// The message and the recorded output are shortened in different ways: the output keeps its
// beginning up to a limit, while the message needs the last line, which arrives after the noise.
// Both have to hold in one run.
TEST_F(SetupMCPTest, AFailingToolIsReportedByItsLastLine) {
  // A line of two-byte characters that the cut of the report falls into, more than a megabyte
  // of noise, then the reason on a last line of its own.
  tool("codex", R"sh(case "$1 $2" in
"mcp get") echo "Error: No MCP server named 'tessolvane' found." >&2; exit 1 ;;
esac
printf 'x'
i=0; while [ $i -lt 3000 ]; do printf '\303\251'; i=$((i+1)); done
printf '\n'
/usr/bin/yes 'noise line' | /usr/bin/head -n 110000
printf 'Error: the server refused the URL \342\200\224 check it\n\n  \n' >&2
exit 1
)sh",
       R"cmd(if "%~1 %~2"=="mcp get" (
  >&2 echo Error: No MCP server named 'tessolvane' found.
  exit /b 1
)
type "%HOME%\..\noise.txt"
>&2 type "%HOME%\..\reason.txt"
exit /b 1
)cmd");
  // What the batch file prints, the same bytes as the script's.
  std::string noise = "x";
  // The single x in front moves the two-byte characters to odd offsets: 1, 3 and so on up to 3999.
  // A cut after 4000 bytes would keep only the first half of the character at 3999, and that half
  // must not reach the report.
  for (int i = 0; i < 3000; ++i) noise += "\u00e9";
  noise += "\n";
  // Eleven bytes times 110000 lines gives 1,210,000 bytes, enough to pass a megabyte before the
  // reason is printed.
  for (int i = 0; i < 110000; ++i) noise += "noise line\n";
  write(dir + "/noise.txt", noise);
  write(dir + "/reason.txt", "Error: the server refused the URL \u2014 check it\n\n  \n");
  // With --api-key-env the entry is added through `codex mcp add` even without a terminal. The
  // plain OAuth request would write config.toml and never reach the failing branch of the fake.
  Outcome o = go({"setup", "mcp", "--agent", "codex", "--api-key-env", "--json"});
  EXPECT_EQ(o.code, 1);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  const json::Value& t = doc->get("targets")->items().at(0);
  const std::string message = textOf(t, "message");
  // An empty line and a line of two spaces follow the reason, so the last line has to mean the
  // last one that is not blank.
  EXPECT_TRUE(
      message.ends_with(" exited with status 1: Error: the server refused the URL \u2014 check it"))
      << message;
  const std::string output = t.get("command")->get("output")->text();
  EXPECT_TRUE(output.ends_with(" ...")) << output.size();
  // The limit leaves room for 4000 bytes of output and the four bytes of the closing " ...".
  EXPECT_LE(output.size(), 4004u);
  EXPECT_TRUE(base::validUTF8(output));
  // Valid UTF-8 alone would not prove a proper cut: a split character replaced by U+FFFD is valid
  // too. Its absence shows that the half was dropped.
  EXPECT_EQ(output.find("\ufffd"), std::string::npos);
}

// The answer to `codex mcp get --json` is JSON on standard output. If the warning from standard
// error were mixed into it, the text would no longer parse and a registered server would look like
// a missing or broken one.
TEST_F(SetupMCPTest, CodexWarningsOnStandardErrorAreNotPartOfItsAnswer) {
  fakeCodex();
  write(dir + "/codex-warns", "");
  struct Case {
    std::string name;
    bool registered;
    bool apiKeyEnv;
    std::string status, method;
  } cases[] = {
      {"already registered", true, false, "unchanged", "codex mcp add"},
      {"written to config.toml and verified", false, false, "added", "config.toml"},
      {"added by codex after it said there is none", false, true, "added", "codex mcp add"},
  };
  // Each row starts without an entry in the fake and without a config.toml, so the result of one
  // row cannot decide the next. Removing a file that does not exist is no error, which covers the
  // first round.
  for (const Case& c : cases) {
    std::filesystem::remove(dir + "/codex-entry.json");
    std::filesystem::remove(codexConfig());
    if (c.registered) codexHas(mcpURL());
    std::vector<std::string> words{"setup", "mcp", "--agent", "codex", "--json"};
    if (c.apiKeyEnv) words.push_back("--api-key-env");
    Outcome o = go(words);
    EXPECT_EQ(o.code, 0) << c.name << "\n" << o.out;
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    const json::Value& t = doc->get("targets")->items().at(0);
    EXPECT_EQ(textOf(t, "status"), c.status) << c.name << "\n" << o.out;
    ASSERT_TRUE(t.has("method")) << c.name << "\n" << o.out;
    EXPECT_EQ(textOf(t, "method"), c.method) << c.name;
    // The report of a command that was run still shows what it printed on both streams.
    if (const json::Value* command = t.get("command")) {
      const std::string output = command->get("output")->text();
      EXPECT_NE(output.find("WARNING: proceeding"), std::string::npos) << output;
      EXPECT_NE(output.find("Added global MCP server 'tessolvane'."), std::string::npos) << output;
    }
  }

  // A failing Codex is named by the last line it printed, here on standard error after a line
  // on standard output.
  tool("codex",
       "echo 'WARNING: the home folder is temporary' >&2\necho 'Loading configuration'\n"
       "echo 'Error: config.toml: permission denied' >&2\nexit 1\n",
       ">&2 echo WARNING: the home folder is temporary\necho Loading configuration\n"
       ">&2 echo Error: config.toml: permission denied\nexit /b 1");
  // This failure does not say that the server is missing, so it must not be taken for an empty
  // slot. The target fails at the lookup, and the message names the get call, not an add.
  Outcome o = go({"setup", "mcp", "--agent", "codex", "--json"});
  EXPECT_EQ(o.code, 1);
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ(doc->get("targets")->items().at(0).get("message")->text(),
            ran("codex") +
                " mcp get tessolvane --json exited with status 1: Error: config.toml: permission "
                "denied");
}

// OAuth needs a browser sign-in that cannot be carried out without a terminal. The command
// therefore writes the entry to the file and leaves the login as the next step.
TEST_F(SetupMCPTest, CodexProgramWithoutTerminalWritesTheFileAndVerifiesIt) {
  fakeCodex();
  Outcome o = go({"setup", "mcp", "--agent", "codex", "--json"});
  ASSERT_EQ(o.code, 0) << o.out;
  auto doc = json::parse(o.out);
  const json::Value& t = doc->get("targets")->items().at(0);
  EXPECT_EQ(textOf(t, "status"), "added");
  EXPECT_EQ(textOf(t, "method"), "config.toml");
  EXPECT_EQ(textOf(t, "next_step"), "codex mcp login tessolvane");
  // The first get looks for an existing entry, the second asks Codex whether it sees the one just
  // written. No add appears between them, because the file was written directly.
  EXPECT_EQ(calls(), (std::vector<std::string>{"codex [mcp] [get] [tessolvane] [--json]",
                                               "codex [mcp] [get] [tessolvane] [--json]"}));

  // A Codex that does not show the written entry fails the target.
  std::filesystem::remove(codexConfig());
  // This fake replaces the first one and denies the server in each call. The first get then leads
  // to the write, and the second makes the verification fail after the file has already been
  // written.
  tool("codex", "echo 'No MCP server named tessolvane' >&2\nexit 1\n",
       ">&2 echo No MCP server named tessolvane\nexit /b 1");
  o = go({"setup", "mcp", "--agent", "codex", "--json"});
  EXPECT_EQ(o.code, 1);
  // With --json the error goes into the document on standard output, and standard error stays
  // empty so that scripts have one place to read.
  EXPECT_TRUE(o.err.empty()) << o.err;
  doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ(doc->get("targets")->items().at(0).get("message")->text(),
            "wrote " + codexConfig() +
                " but `codex mcp get tessolvane` does not show the expected entry");
  EXPECT_EQ(doc->get("ok")->boolean(), false);
  EXPECT_EQ(doc->get("exit_code")->text(), "1");
  EXPECT_EQ(doc->get("error")->get("code")->text(), "MCP_SETUP_FAILED");
  EXPECT_EQ(doc->get("error")->get("type")->text(), "setup_failed");
}

// Codex is given the name of the variable that holds the key, never the key: command arguments can
// be seen in process lists and would end up in the report.
TEST_F(SetupMCPTest, CodexProgramAddsWithTheKeyReferenceOnly) {
  fakeCodex();
  // An unmistakable value lets the two searches below prove that the key reached neither the
  // logged arguments nor the report.
  vars["TESSOLVANE_API_KEY"] = "tsk_secret_value";
  Outcome o = go({"setup", "mcp", "--agent", "codex", "--api-key-env", "--json"});
  ASSERT_EQ(o.code, 0) << o.out;
  // Call 0 is the lookup, so the add is call 1.
  EXPECT_EQ(calls().at(1), "codex [mcp] [add] [tessolvane] [--url] [" + mcpURL() +
                               "] [--bearer-token-env-var] [TESSOLVANE_API_KEY]");
  auto doc = json::parse(o.out);
  const json::Value& t = doc->get("targets")->items().at(0);
  EXPECT_EQ(textOf(t, "status"), "added");
  EXPECT_EQ(textOf(t, "method"), "codex mcp add");
  EXPECT_EQ(textOf(t, "auth"), "api_key_env");
  EXPECT_EQ(t.get("command")->get("exit_code")->text(), "0");
  EXPECT_EQ(t.get("command")->get("command")->items().at(0).text(), ran("codex"));
  EXPECT_EQ(t.get("command")->get("output")->text(), "Added global MCP server 'tessolvane'.");
  // The step is shown although the variable is set in this run, since Codex may later be started
  // from another shell.
  EXPECT_EQ(textOf(t, "next_step"), "export TESSOLVANE_API_KEY in the shell that starts Codex");
  EXPECT_EQ(read(dir + "/calls.log").find("tsk_secret_value"), std::string::npos);
  EXPECT_EQ(o.out.find("tsk_secret_value"), std::string::npos);

  // Now registered: unchanged, nothing added.
  o = go({"setup", "mcp", "--agent", "codex", "--api-key-env"});
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.out.find("  Codex        unchanged " + codexShown() +
                       "\n               already registered\n"),
            std::string::npos)
      << o.out;
}

// The third argument of go marks the run as having a terminal. Codex can then finish the OAuth
// sign-in during the add, so no login is left as a next step.
TEST_F(SetupMCPTest, CodexInATerminalSignsInThroughItsProgram) {
  fakeCodex();
  Outcome o = go({"setup", "mcp", "--agent", "codex", "--json"}, "", true);
  ASSERT_EQ(o.code, 0) << o.out;
  auto doc = json::parse(o.out);
  const json::Value& t = doc->get("targets")->items().at(0);
  EXPECT_EQ(textOf(t, "status"), "added");
  EXPECT_EQ(textOf(t, "method"), "codex mcp add");
  EXPECT_FALSE(t.has("next_step"));  // "Successfully logged in"
  // The child's output reached the user live on standard error.
  EXPECT_NE(o.err.find("Successfully logged in."), std::string::npos);
  // When Codex does the add itself, the command must not write config.toml as well.
  EXPECT_FALSE(exists(codexConfig()));
}

// The existing entry differs in both URL and sign-in, and the message names each so that the user
// can judge before forcing. The exit code is still 0.
TEST_F(SetupMCPTest, CodexDifferentEntryIsKeptUnlessForced) {
  fakeCodex();
  codexHas("https://elsewhere.test/mcp", "MY_KEY");
  Outcome o = go({"setup", "mcp", "--agent", "codex"});
  ASSERT_EQ(o.code, 0);
  EXPECT_NE(o.out.find("Codex already has a \"tessolvane\" MCP server (https://elsewhere.test/mcp, "
                       "API key from $MY_KEY); it was left as it is, not the requested OAuth "
                       "sign-in. Re-run with --force to replace it."),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("next:"), std::string::npos);
  // Only the lookup ran: without --force nothing is removed or added.
  EXPECT_EQ(calls().size(), 1u);

  // Forced, with OAuth and no terminal: removed through the program, then written to the file.
  o = go({"setup", "mcp", "--agent", "codex", "--force", "--json"});
  ASSERT_EQ(o.code, 0) << o.out;
  // The log goes on across runs: call 0 is the lookup of the first run, call 1 the lookup of the
  // forced run and call 2 its removal.
  EXPECT_EQ(calls().at(2), "codex [mcp] [remove] [tessolvane]");
  EXPECT_EQ(json::parse(o.out)->get("targets")->items().at(0).get("status")->text(), "added");
  // config.toml did not exist before, so the block is built for empty content and makes up the
  // whole file.
  EXPECT_EQ(read(codexConfig()), block("", false));
}

// A failed add does not settle the result, because Codex may store the entry before its sign-in
// breaks off. The fake imitates this: add writes the entry to the added file and exits with 1, and
// get fails until that file exists. In `mcp add tessolvane --url URL` the fifth argument is the
// URL. The script copies the file with read and printf because PATH holds no ordinary programs
// such as cat.
TEST_F(SetupMCPTest, CodexSignInThatDidNotFinishIsAWarning) {
  // The add fails, but the entry is there afterwards.
  tool("codex", R"sh(case "$2" in
get) if [ -f "$HOME/../added" ]; then while IFS= read -r l; do printf '%s\n' "$l"; done < "$HOME/../added"; exit 0; fi
     echo "No MCP server named tessolvane" >&2; exit 1 ;;
add) printf '{"transport":{"type":"streamable_http","url":"%s"}}\n' "$5" > "$HOME/../added"
     echo "browser closed"; exit 1 ;;
esac
exit 1
)sh",
       R"cmd(if "%~2"=="get" (
  if exist "%HOME%\..\added" (
    type "%HOME%\..\added"
    exit /b 0
  )
  >&2 echo No MCP server named tessolvane
  exit /b 1
)
if "%~2"=="add" (
  >"%HOME%\..\added" echo {"transport":{"type":"streamable_http","url":"%~5"}}
  echo browser closed
  exit /b 1
)
exit /b 1
)cmd");
  // The terminal flag is needed here, since without it an OAuth entry would be written to the file
  // and add would not run.
  Outcome o = go({"setup", "mcp", "--agent", "codex", "--json"}, "", true);
  ASSERT_EQ(o.code, 0) << o.out;
  auto doc = json::parse(o.out);
  const json::Value& t = doc->get("targets")->items().at(0);
  EXPECT_EQ(textOf(t, "status"), "added");
  EXPECT_EQ(textOf(t, "warning"), "registered, but Codex's sign-in did not finish (" +
                                      ran("codex") + " mcp add tessolvane --url " + mcpURL() +
                                      " exited with status 1: browser closed)");
  // The report keeps the exit code of the child, 1, although the target counts as added and the
  // command itself ends with 0.
  EXPECT_EQ(t.get("command")->get("exit_code")->text(), "1");
}

// Claude Code is set up only through its own program. If that is missing the target is skipped,
// which is no failure, and no file is written in its place. Both claude and claude-code name this
// agent.
TEST_F(SetupMCPTest, ClaudeCode) {
  // Not installed: skipped with the command to run later.
  Outcome o = go({"setup", "mcp", "--agent", "claude", "--api-key-env"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Tessolvane MCP server: " + mcpURL() +
                       "\n"
                       "  Claude Code  skipped   claude mcp add\n"
                       "               the claude command was not found on PATH\n"
                       "               next: claude mcp add --transport http --scope user "
                       "tessolvane " +
                       mcpURL() + "\n");

  fakeClaude();
  // The configuration folder can be moved by this variable, and the path in the report has to
  // follow it.
  vars["CLAUDE_CONFIG_DIR"] = path(dir, "claude-config");
  o = go({"setup", "mcp", "--agent", "claude-code", "--api-key-env", "--json"});
  ASSERT_EQ(o.code, 0) << o.out;
  // The add is the only call because an existing entry is looked up in .claude.json, not by asking
  // the program. The ${TESSOLVANE_API_KEY} text is passed on unexpanded, so the key itself never
  // becomes an argument.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "claude [mcp] [add] [--transport] [http] [--scope] [user] [tessolvane] [" +
                         mcpURL() + "] [--header] [X-API-Key: ${TESSOLVANE_API_KEY}]"}));
  auto doc = json::parse(o.out);
  const json::Value& t = doc->get("targets")->items().at(0);
  EXPECT_EQ(textOf(t, "status"), "added");
  EXPECT_EQ(textOf(t, "path"), path(dir, "claude-config/.claude.json"));
  EXPECT_EQ(textOf(t, "method"), "claude mcp add");
}

TEST_F(SetupMCPTest, ClaudeCodeExistingEntries) {
  fakeClaude();
  const std::string config = home + "/.claude.json";
  // The lambda writes the user's settings around the entry. The other server has a number where a
  // URL is expected, so unrelated odd values must not stop the lookup.
  auto entry = [&](const std::string& url, const std::string& headers) {
    write(
        config,
        R"({"numStartups": 3, "mcpServers": {"other": {"url": 5}, "tessolvane": {"type": "http", "url": ")" +
            url + R"(", "headers": )" + headers + "}}}");
  };
  // Two slashes after the URL, a lowercase header name and spaces around the value do not count as
  // differences. This entry is already the requested one, and the program is not called.
  entry(mcpURL() + "//", R"({"x-api-key": " ${TESSOLVANE_API_KEY} "})");
  Outcome o = go({"setup", "mcp", "--agent", "claude-code", "--api-key-env"});
  EXPECT_NE(o.out.find("  Claude Code  unchanged claude mcp add\n               already registered "
                       "(user scope)\n               next: export TESSOLVANE_API_KEY"),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(calls().empty());

  // One additional header makes the entry different, although the URL and the key match. Replacing
  // it would silently lose X-Other, so it is kept unless --force is given.
  entry(mcpURL(), R"({"X-API-Key": "${TESSOLVANE_API_KEY}", "X-Other": "1"})");
  o = go({"setup", "mcp", "--agent", "claude-code", "--api-key-env"});
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.out.find("Claude Code already has a user-scope \"tessolvane\" MCP server (" +
                       mcpURL() + "); kept it. Re-run with --force to replace it."),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(calls().empty());

  // Forced: removed first, then added.
  o = go({"setup", "mcp", "--agent", "claude-code", "--force"});
  EXPECT_EQ(o.code, 0) << o.err;
  // The two runs before this one made no calls, so both logged calls belong to the forced run. The
  // order matters: the old entry goes before the new one is added.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0], "claude [mcp] [remove] [--scope] [user] [tessolvane]");
  // Eighteen characters are exactly the length of "claude [mcp] [add]"; the arguments after it are
  // pinned in the test above.
  EXPECT_EQ(calls()[1].substr(0, 18), "claude [mcp] [add]");

  // A failing removal keeps the entry and adds nothing.
  write(dir + "/claude-fails-remove", "");
  o = go({"setup", "mcp", "--agent", "claude-code", "--force", "--json"});
  EXPECT_EQ(o.code, 1);
  // The third call is the failed removal. An add after it would have made four, so the command
  // stopped while the old entry was still in place.
  EXPECT_EQ(calls().size(), 3u);
  auto doc = json::parse(o.out);
  const json::Value& t = doc->get("targets")->items().at(0);
  EXPECT_EQ(textOf(t, "status"), "failed");
  EXPECT_EQ(textOf(t, "message"),
            ran("claude") +
                " mcp remove --scope user tessolvane exited with status 1: Error: cannot remove");
}

// Cursor gets the API key reference even though --api-key-env is not given, since browser sign-in
// is not available for it. The file holds ${env:TESSOLVANE_API_KEY} in place of a key.
TEST_F(SetupMCPTest, CursorNewFile) {
  Outcome o = go({"setup", "mcp", "--agent", "cursor"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(read(cursorConfig()),
            "{\n  \"mcpServers\": {\n    \"tessolvane\": {\n      \"url\": \"" + mcpURL() +
                "\",\n      \"headers\": {\n        \"X-API-Key\": "
                "\"${env:TESSOLVANE_API_KEY}\"\n      }\n    }\n  }\n}\n");
  if (kModes) {
    EXPECT_EQ(modeOf(cursorConfig()), 0600u);
  }
  if (kModes) {
    // Only the new file is private; the folder created for it gets the ordinary mode 0755.
    EXPECT_EQ(modeOf(home + "/.cursor"), 0755u);
  }
  EXPECT_EQ(o.out, "Tessolvane MCP server: " + mcpURL() + "\n  Cursor       added     " +
                       cursorShown() +
                       "\n"
                       "               next: export TESSOLVANE_API_KEY where Cursor starts, then "
                       "restart Cursor\n");

  o = go({"setup", "mcp", "--agent", "cursor", "--json"});
  auto doc = json::parse(o.out);
  const json::Value& t = doc->get("targets")->items().at(0);
  EXPECT_EQ(textOf(t, "status"), "unchanged");
  EXPECT_EQ(textOf(t, "auth"), "api_key_env");
  EXPECT_EQ(textOf(t, "message"),
            "already registered in " + cursorConfig() +
                " Cursor uses TESSOLVANE_API_KEY (browser sign-in is not available for Cursor).");
}

TEST_F(SetupMCPTest, CursorMergeKeepsOtherServersAndKeyOrder) {
  write(cursorConfig(),
        "{\"zeta\": 1, \"mcpServers\": {\"b\": {\"url\": \"https://b.test/?x=1&y=2\", \"n\": "
        "1.50}, \"a\": {\"command\": \"npx\", \"args\": []}}, \"alpha\": {\"k\": \"\\u00e9\"}}",
        0644);
  ASSERT_EQ(go({"setup", "mcp", "--agent", "cursor"}).code, 0);
  EXPECT_EQ(read(cursorConfig()),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"mcpServers\": {\n"
            "    \"b\": {\n"
            "      \"url\": \"https://b.test/?x=1&y=2\",\n"
            "      \"n\": 1.50\n"
            "    },\n"
            "    \"a\": {\n"
            "      \"command\": \"npx\",\n"
            "      \"args\": []\n"
            "    },\n"
            "    \"tessolvane\": {\n"
            "      \"url\": \"" +
                mcpURL() +
                "\",\n"
                "      \"headers\": {\n"
                "        \"X-API-Key\": \"${env:TESSOLVANE_API_KEY}\"\n"
                "      }\n"
                "    }\n"
                "  },\n"
                "  \"alpha\": {\n"
                "    \"k\": \"\\u00e9\"\n"
                "  }\n"
                "}\n");
  // As with Codex, the mode of an existing file is kept, here 0644 and not the 0600 of a new one.
  if (kModes) {
    EXPECT_EQ(modeOf(cursorConfig()), 0644u);
  }
}

TEST_F(SetupMCPTest, CursorExistingEntries) {
  struct Case {
    std::string servers;
    bool force;
    std::string status;
  };
  // The same entry with its members in another order and different spacing; the comparison has to
  // look at the values, not at the text.
  const std::string equal =
      R"({"headers": {"X-API-Key": "${env:TESSOLVANE_API_KEY}"},  "url": ")" + mcpURL() + "\"}";
  // Here a slash after the URL makes the entry differ, unlike for Codex and Claude Code. It is
  // reported as exists and is replaced only with --force.
  const std::string slash =
      R"({"url": ")" + mcpURL() + R"(/", "headers": {"X-API-Key": "${env:TESSOLVANE_API_KEY}"}})";
  // A null mcpServers counts as having no servers, so the entry is added without --force.
  const Case cases[] = {
      {R"({"tessolvane": )" + equal + "}", false, "unchanged"},
      {R"({"tessolvane": )" + slash + R"(, "z": {}})", false, "exists"},
      {R"({"tessolvane": )" + slash + R"(, "z": {}})", true, "added"},
      {"null", false, "added"},
  };
  for (const Case& c : cases) {
    const std::string before = "{\"mcpServers\": " + c.servers + ", \"last\": true}";
    write(cursorConfig(), before);
    std::vector<std::string> words{"setup", "mcp", "--agent", "cursor", "--json"};
    if (c.force) words.push_back("--force");
    Outcome o = go(words);
    EXPECT_EQ(o.code, 0);
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    EXPECT_EQ(doc->get("targets")->items().at(0).get("status")->text(), c.status) << c.servers;
    if (c.status != "added") {
      // When nothing is added the file is not even reformatted: its bytes stay the same.
      EXPECT_EQ(read(cursorConfig()), before);
      continue;
    }
    auto after = orderedObject::parse(read(cursorConfig()));
    ASSERT_TRUE(after.ok());
    // Replacing the value of mcpServers must not move it behind the member that follows it.
    EXPECT_EQ(after->keys(), (std::vector<std::string>{"mcpServers", "last"}));
    auto servers = orderedObject::parse(*after->get("mcpServers"));
    // In the forced row the entry stood before z and has to keep that place. In the null row it is
    // the only server, so it is first as well.
    EXPECT_EQ(servers->keys().front(), "tessolvane");
  }
}

// A merge could not carry the comment over, so a file with comments is refused and the user's
// notes survive. The byte comparison below proves that nothing was written.
TEST_F(SetupMCPTest, CursorFileThatIsNotPlainJSONIsLeftAlone) {
  const std::string before = "{\n  // mine\n  \"mcpServers\": {}\n}\n";
  write(cursorConfig(), before);
  Outcome o = go({"setup", "mcp", "--agent", "cursor", "--api-key-env", "--json"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.empty());
  auto doc = json::parse(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  const json::Value& t = doc->get("targets")->items().at(0);
  EXPECT_EQ(textOf(t, "status"), "failed");
  EXPECT_EQ(textOf(t, "message").rfind(cursorConfig() + " is not plain JSON (", 0), 0u);
  EXPECT_NE(textOf(t, "message")
                .find("); add the entry from `tessolvane mcp-config cursor` "
                      "by hand"),
            std::string::npos);
  EXPECT_FALSE(t.has("next_step"));
  EXPECT_EQ(read(cursorConfig()), before);

  // A list of servers is refused because an entry cannot be added to it by name. Replacing it
  // would throw away the user's data, while null holds nothing to lose.
  write(cursorConfig(), R"({"mcpServers": ["x"]})");
  o = go({"setup", "mcp", "--agent", "cursor", "--json"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(json::parse(o.out)->get("targets")->items().at(0).get("message")->text(),
            cursorConfig() + ": mcpServers is not a JSON object");
}

TEST_F(SetupMCPTest, CursorFileThatIsNotUTF8IsRefusedAndLeftAlone) {
  // Read leniently, each of these bytes would come back as U+FFFD in another server's settings.
  const std::string cases[] = {
      "{\"mcpServers\": {\"other\": {\"url\": \"https://caf\xe9.test/mcp\"}}}\n",
      "{\"mcpServers\": {\"caf\xc3\": {\"command\": \"x\"}}}",
      "{\"theme\": \"\xed\xa0\x80\", \"mcpServers\": {}}",
  };
  for (const std::string& before : cases) {
    write(cursorConfig(), before, 0600);
    // The offset counts bytes from the start of the file. In the first row 45 ASCII bytes stand
    // before \xe9, so the message must name offset 45.
    const size_t offset = base::invalidUTF8At(before);
    // --force permits replacing the entry, not rewriting a file that cannot be read exactly, so
    // both rounds expect the same refusal.
    for (bool force : {false, true}) {
      std::vector<std::string> words{"setup", "mcp", "--agent", "cursor", "--json"};
      if (force) words.push_back("--force");
      Outcome o = go(words);
      EXPECT_EQ(o.code, 1) << before;
      auto doc = json::parse(o.out);
      ASSERT_TRUE(doc.ok()) << o.out;
      const json::Value& t = doc->get("targets")->items().at(0);
      EXPECT_EQ(textOf(t, "status"), "failed");
      EXPECT_EQ(textOf(t, "message"),
                cursorConfig() + " is not plain JSON (invalid UTF-8 at byte offset " +
                    std::to_string(offset) +
                    "); add the entry from `tessolvane mcp-config cursor` by hand");
      EXPECT_EQ(read(cursorConfig()), before);
    }
  }
}

TEST_F(SetupMCPTest, CursorFileBehindAByteOrderMarkIsMergedInItsEncoding) {
  // As Windows editors and PowerShell 5.1 save it; the file is written back as it came.
  const std::string before =
      "{\"mcpServers\": {\"other\": {\"url\": \"https://caf\u00e9.test\"}}, \"theme\": "
      "\"dark\"}\r\n";
  const std::string after =
      "{\n  \"mcpServers\": {\n    \"other\": {\n      \"url\": \"https://caf\u00e9.test\"\n    "
      "},\n"
      "    \"tessolvane\": {\n      \"url\": \"" +
      mcpURL() +
      "\",\n      \"headers\": {\n        \"X-API-Key\": \"${env:TESSOLVANE_API_KEY}\"\n      }\n"
      "    }\n  },\n  \"theme\": \"dark\"\n}\n";
  // Each encoding carries a byte order mark, which the merge has to recognise when it reads and
  // put back when it writes. The \r\n at the end of the old text becomes \n, because the document
  // is laid out anew.
  for (base::TextEncoding encoding :
       {base::TextEncoding::utf8Marked, base::TextEncoding::utf16LE, base::TextEncoding::utf16BE}) {
    SCOPED_TRACE(std::string(base::encodingName(encoding)));
    write(cursorConfig(), base::encodeMarkedText(before, encoding), 0600);
    // The first run adds the entry. The second has to read back what the first wrote and find it
    // unchanged, with the bytes staying the same.
    for (const std::string status : {"added", "unchanged"}) {
      Outcome o = go({"setup", "mcp", "--agent", "cursor", "--json"});
      ASSERT_EQ(o.code, 0) << o.out;
      auto doc = json::parse(o.out);
      ASSERT_TRUE(doc.ok()) << o.out;
      EXPECT_EQ(textOf(doc->get("targets")->items().at(0), "status"), status);
      EXPECT_EQ(read(cursorConfig()), base::encodeMarkedText(after, encoding));
    }
  }
  // A check that does not depend on encodeMarkedText: the loop ends with UTF-16BE, so the file
  // starts with the mark FE FF followed by a brace, a newline and a space of two bytes each, eight
  // in total. The explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(read(cursorConfig()).substr(0, 8), std::string("\xFE\xFF\0{\0\n\0 ", 8));

  // Only a mark tells UTF-16; invalid UTF-16 is not read past.
  const std::string utf16 = base::encodeMarkedText(before, base::TextEncoding::utf16LE);
  // Without its two-byte mark the UTF-16 text is read as UTF-8. The zero bytes between the ASCII
  // letters are valid there, so the first fault is the E9 of the accented letter. One extra byte
  // at the end makes the count odd, which UTF-16 cannot have.
  const struct {
    std::string bytes, reason;
  } refused[] = {
      {utf16.substr(2),
       "invalid UTF-8 at byte offset " + std::to_string(utf16.substr(2).find('\xE9'))},
      {utf16 + "x",
       "invalid UTF-16LE text: an odd number of bytes (" + std::to_string(utf16.size() + 1) + ")"},
  };
  for (const auto& c : refused) {
    write(cursorConfig(), c.bytes, 0600);
    Outcome o = go({"setup", "mcp", "--agent", "cursor", "--json"});
    EXPECT_EQ(o.code, 1);
    auto doc = json::parse(o.out);
    ASSERT_TRUE(doc.ok()) << o.out;
    EXPECT_EQ(textOf(doc->get("targets")->items().at(0), "message"),
              cursorConfig() + " is not plain JSON (" + c.reason +
                  "); add the entry from `tessolvane mcp-config cursor` by hand");
    EXPECT_EQ(read(cursorConfig()), c.bytes);
  }
}

TEST_F(SetupMCPTest, CursorMergeKeepsHowKeysAreSpelled) {
  // Escapes in the names of other servers and settings are the user's bytes too.
  const std::string before =
      "{\"caf\\u00e9\": 1, \"mcpServers\": {\"a\\/b\": {\"url\": \"https://x.test\"}, "
      "\"\\u0074essolvane\": {\"url\": \"https://old.test\"}}}";
  write(cursorConfig(), before);
  ASSERT_EQ(go({"setup", "mcp", "--agent", "cursor", "--force"}).code, 0);
  const std::string after = read(cursorConfig());
  // The opening brace and the newline take two bytes, so offset 2 means that the member is still
  // the first one.
  EXPECT_EQ(after.find("  \"caf\\u00e9\": 1,\n"), 2u) << after;
  EXPECT_NE(after.find("    \"a\\/b\": {\n"), std::string::npos) << after;
  // The entry replaced keeps its place and the spelling of its name.
  EXPECT_NE(after.find("    \"\\u0074essolvane\": {\n      \"url\": \"" + mcpURL()),
            std::string::npos)
      << after;
  EXPECT_EQ(after.find("https://old.test"), std::string::npos) << after;
}

// Without --agent, the folders in the home folder decide which agents are set up. Two are found
// here, and the run succeeds although no claude program is there to add the entry, since a skipped
// target is no failure.
TEST_F(SetupMCPTest, AgentsAreDetectedAndFailuresDoNotStopTheOthers) {
  std::filesystem::create_directories(home + "/.codex");
  write(home + "/.cursor", "not a folder");  // a file: not detected
  std::filesystem::create_directories(home + "/.claude");
  Outcome o = go({"setup", "mcp", "--json"});
  ASSERT_EQ(o.code, 0) << o.out;
  auto doc = json::parse(o.out);
  EXPECT_EQ(doc->get("detected")->boolean(), true);
  ASSERT_EQ(doc->get("targets")->size(), 2u);
  // The targets are reported in a fixed order, codex before claude-code.
  EXPECT_EQ(doc->get("targets")->items()[0].get("agent")->text(), "codex");
  EXPECT_EQ(doc->get("targets")->items()[1].get("agent")->text(), "claude-code");

  // Cursor's folder is a file: its target fails, the others are still set up.
  o = go({"setup", "mcp", "--agent", "cursor,codex"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("  Cursor       failed    " + cursorShown() + "\n"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("  Codex        unchanged"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("error: could not register Tessolvane with cursor\n"), std::string::npos);
}

// Wrong usage ends with 2, which keeps it apart from the 1 of a target that failed. The last row
// relies on the home folder being empty, so there is no agent to detect.
TEST_F(SetupMCPTest, UsageFailures) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {{"setup", "mcp", "codex"},
       "error: setup mcp takes no arguments; choose agents with --agent"},
      {{"setup", "mcp", "--agent", "generic"},
       "error: unknown agent \"generic\"; choose from: codex, claude-code, cursor, all"},
      {{"setup", "mcp"},
       "error: no Codex, Claude Code or Cursor configuration was found (looked for ~/.codex, "
       "~/.claude and ~/.cursor)\nhint: Name the agent explicitly, e.g. `tessolvane setup mcp "
       "--agent codex`, or print a configuration with `tessolvane mcp-config`."},
  };
  for (const Case& c : cases) {
    Outcome o = go(c.words);
    EXPECT_EQ(o.code, 2);
    // Only the beginning is compared, so a hint that follows the error does not have to be
    // repeated in each row.
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << o.err;
  }
  Outcome o = go({"setup", "mcp", "--json"});
  EXPECT_NE(o.out.find("\"code\": \"NO_AGENT_FOUND\""), std::string::npos) << o.out;
  // Looking for agents must not create their folders, or the next run would detect an agent that
  // is not there.
  EXPECT_FALSE(exists(home + "/.codex"));
}

TEST_F(SetupMCPTest, TheSavedBaseURLChoosesTheServer) {
  // With the variable gone, the base URL comes from the saved credentials, and /mcp is appended to
  // it.
  vars.erase("TESSOLVANE_BASE_URL");
  writeCredentials(
      R"({"version":1,"auth_type":"api_key","base_url":"https://saved.example.com","api_key":"k","saved_at":"2026-01-01T00:00:00Z"})");
  Outcome o = go({"setup", "mcp", "--agent", "cursor", "--json"});
  ASSERT_EQ(o.code, 0) << o.out;
  EXPECT_EQ(json::parse(o.out)->get("mcp_url")->text(), "https://saved.example.com/mcp");
  // The key is searched for with its quotes, as it would stand as a JSON value. Even with a key
  // saved, the file must hold only the reference to the variable.
  EXPECT_EQ(read(cursorConfig()).find("\"k\""), std::string::npos);
}

}  // namespace
}  // namespace tessolvane
