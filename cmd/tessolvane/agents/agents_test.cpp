/*
 * Checks the agent toolkit from the --agent list through folder detection, program search, child
 * runs and Windows command lines to display paths. Where a function takes the system's name as an
 * argument or from the env, both Windows and POSIX rules are tried on whichever system runs the
 * tests, often as tables of inputs and wanted results. The child runs start real scripts written
 * into the fixture's folder. Fixture tests steer the code through the probe, whose vars answer the
 * lookups of probe.e, so a variable set early in a test still holds in its later steps.
 */
#include "cmd/tessolvane/agents/agents.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/testing/agents_fixture.hpp"
#include "packages/base/quote.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using testing::AgentsTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Parses a list that is expected to be valid. A failure is recorded with its message and turned
// into an empty list, so the value of a failed result is not read.
std::vector<std::string> agentsOf(std::string_view value, const std::vector<std::string>& allowed) {
  auto r = parseAgents(value, allowed);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::vector<std::string>{};
}

TEST(ParseAgents, ListsAliasesAndAll) {
  const auto& skill = skillAgents();
  // Spaces and case do not matter, and duplicates are dropped after aliases are mapped: both
  // spellings of claude become claude-code, which keeps the place of its first appearance.
  EXPECT_THAT(agentsOf(" Claude, codex ,claude", skill), ElementsAre("claude-code", "codex"));
  EXPECT_TRUE(agentsOf("", skill).empty());
  // Blank items are skipped rather than reported as unknown.
  EXPECT_TRUE(agentsOf(" , ,", skill).empty());
  // The result is the allowed list itself, so codex does not appear twice although it was also
  // named.
  EXPECT_EQ(agentsOf("codex,all", skill), skill);
  // An unknown item that follows "all" raises no error.
  EXPECT_EQ(agentsOf("all,bogus", skill), skill);
  EXPECT_EQ(agentsOf("ALL", mcpAgents()), mcpAgents());
  // Five items leave three ids: generic and .agents both map to agents, and claude_code and
  // ClaudeCode both map to claude-code.
  EXPECT_THAT(agentsOf("OpenAI-Codex,generic,.agents,claude_code,ClaudeCode", skill),
              ElementsAre("codex", "agents", "claude-code"));
}

TEST(ParseAgents, UnknownItemIsAUsageFailure) {
  struct Case {
    std::string value;
    // Picks the allowed list. The one for mcp has no agents entry, so generic, an alias of agents,
    // is unknown there and the message offers fewer choices.
    bool mcp;
    // The item is quoted as it was typed, case and spaces included: "codex, Bogus " names " Bogus
    // ". The valid codex before it does not save the list.
    std::string message;
  } cases[] = {
      {"bogus", false,
       "unknown agent \"bogus\"; choose from: codex, claude-code, cursor, agents, all"},
      {"codex, Bogus ", false,
       "unknown agent \" Bogus \"; choose from: codex, claude-code, cursor, agents, all"},
      {"bogus", true, "unknown agent \"bogus\"; choose from: codex, claude-code, cursor, all"},
      {"generic", true, "unknown agent \"generic\"; choose from: codex, claude-code, cursor, all"},
  };
  for (const Case& c : cases) {
    auto r = parseAgents(c.value, c.mcp ? mcpAgents() : skillAgents());
    ASSERT_FALSE(r.ok()) << c.value;
    const failure* f = r.error().as<failure>();
    // Has to stop the test on a null pointer, because the checks below read through it.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Exit, 2);
    EXPECT_EQ(f->Type, "usage_error");
    EXPECT_EQ(f->Code, "");
    EXPECT_EQ(f->Message, c.message);
  }
}

TEST_F(AgentsTest, FoldersAndDetection) {
  const env& e = probe.e;
  EXPECT_TRUE(detectAgents(e, home, skillAgents()).empty());

  // Lies outside the home folder, so only CODEX_HOME can lead to it.
  const std::string outside = path(dir, "elsewhere/codex");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(home + "/.cursor");
  std::filesystem::create_directories(home + "/.agents");
  // Detection asks for a folder, so a plain file of the right name must not make claude-code
  // appear below.
  write(home + "/.claude", "a file, not a folder");
  // The spaces around the value are trimmed before it is used as a path.
  probe.vars["CODEX_HOME"] = " " + outside + " ";
  EXPECT_EQ(agentHome(e, home, "codex"), outside);
  EXPECT_THAT(detectAgents(e, home, skillAgents()), ElementsAre("codex", "cursor", "agents"));
  // The .agents folder still exists, but detection only looks at the ids it is given.
  EXPECT_THAT(detectAgents(e, home, mcpAgents()), ElementsAre("codex", "cursor"));

  // A value of spaces counts as unset. The path falls back to .codex under home, which was not
  // created here, so codex drops out of the detected ids.
  probe.vars["CODEX_HOME"] = "   ";
  EXPECT_EQ(codexHome(e, home), path(home, ".codex"));
  EXPECT_THAT(detectAgents(e, home, skillAgents()), ElementsAre("cursor", "agents"));

  // The variable now leads to a real folder, so the plain file at .claude no longer stands in the
  // way.
  probe.vars["CLAUDE_CONFIG_DIR"] = outside;
  EXPECT_EQ(claudeConfigDir(e, home), outside);
  EXPECT_THAT(detectAgents(e, home, {"claude-code"}), ElementsAre("claude-code"));
  EXPECT_EQ(agentHome(e, home, "anything"), path(home, ".agents"));
}

TEST_F(AgentsTest, HomeDir) {
  // On Windows the profile folder, whatever HOME says (an MSYS2 or Cygwin shell sets its own);
  // elsewhere HOME.
  const struct {
    // The chosen value loses its outer spaces: "  /h/me " gives "/h/me". On Linux a filled
    // USERPROFILE changes nothing.
    std::string goos, home, profile, want;
  } cases[] = {
      {"linux", "  /h/me ", "", "/h/me"},
      {"linux", "/h/me", "/profile", "/h/me"},
      {"windows", " ", "C:\\Users\\me", "C:\\Users\\me"},
      {"windows", "/home/me", " C:\\Users\\José ", "C:\\Users\\José"},
      {"windows", "C:\\msys64\\home\\me", "C:\\Users\\me", "C:\\Users\\me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goos + " HOME=" + c.home + " USERPROFILE=" + c.profile);
    // The rule follows the env's system name, not the build's, so the Windows rows also run
    // elsewhere.
    probe.e.goos = c.goos;
    probe.vars["HOME"] = c.home;
    probe.vars["USERPROFILE"] = c.profile;
    auto h = homeDir(probe.e);
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(*h, c.want);
  }

  // Without them, the system's own record of the user answers; Windows keeps none beyond
  // USERPROFILE, and HOME does not stand in for it there.
  probe.vars["USERPROFILE"] = "";
  // The table leaves the name at "windows". From here on the real system is asked, so the name has
  // to fit it again; "linux" serves for every build that is not Windows.
  probe.e.goos = buildOS == "windows" ? "windows" : "linux";
  // On Windows HOME is filled to show that it is passed over; elsewhere it is emptied so that the
  // fallback is reached.
  probe.vars["HOME"] = buildOS == "windows" ? "C:\\msys64\\home\\me" : "";
  auto h = homeDir(probe.e);
  if (buildOS == "windows") {
    ASSERT_FALSE(h.ok()) << *h;
    EXPECT_EQ(h.error().message(), "locate the home directory: %userprofile% is not defined");
    return;
  }
  ASSERT_TRUE(h.ok()) << h.error().message();
  // The folder depends on the account that runs the test, so only its presence can be checked.
  EXPECT_FALSE(h->empty());
}

TEST(LookPath, ExtensionsAndSearchOrder) {
  // An empty PATHEXT gives the default extensions. The empty one at the end stands for the bare
  // name and comes last, so a file with an extension wins.
  EXPECT_THAT(pathExtensions("windows", ""), ElementsAre(".exe", ".cmd", ".bat", ""));
  EXPECT_THAT(pathExtensions("windows", ".COM;.EXE"), ElementsAre(".com", ".exe", ""));
  EXPECT_THAT(pathExtensions("linux", ".EXE"), ElementsAre(""));
  // The semicolon inside the double quotes belongs to the folder name, the quotes themselves are
  // removed, and the empty entry between two separators is kept.
  EXPECT_THAT(splitPathList("windows", "C:\\a;\"C:\\b;c\";;D:\\"),
              ElementsAre("C:\\a", "C:\\b;c", "", "D:\\"));
  EXPECT_THAT(splitPathList("linux", "/a::/b"), ElementsAre("/a", "", "/b"));
  // An empty list has no entries at all, not one empty entry.
  EXPECT_TRUE(splitPathList("linux", "").empty());

  // The values of each file are whether it exists, whether it is a folder, and its mode. The
  // Windows files carry 0644 because executable bits play no part there.
  std::map<std::string, sys::FileInfo> files = {
      {"C:\\b\\codex", {true, false, 0644}},    {"C:\\b\\codex.cmd", {true, false, 0644}},
      {"C:\\a\\codex.exe", {true, true, 0755}},  // a folder
      {"/usr/bin/claude", {true, false, 0644}},  // not executable
      {"/opt/bin/claude", {true, false, 0750}}, {"/opt/bin/codex", {true, true, 0755}},
  };
  // A path that is not in the map gets the default FileInfo, which the search takes as not there.
  const statFunc stat = [&](const std::string& p) {
    auto it = files.find(p);
    return it == files.end() ? sys::FileInfo{} : it->second;
  };
  struct Case {
    // In the first row codex.exe in C:\a is a folder and is passed over; in C:\b the extension
    // .cmd is tried before the bare name, so codex.cmd wins. In the second, PATHEXT has no .cmd,
    // so only the bare codex is left to find. On Linux, /usr/bin/claude is skipped for its mode
    // and the search goes on to /opt/bin.
    std::string goos, path, pathext, name, want;
  } cases[] = {
      {"windows", "C:\\a;C:\\b", "", "codex", "C:\\b\\codex.cmd"},
      {"windows", ";C:\\b", ".COM;.EXE", "codex", "C:\\b\\codex"},
      {"windows", "C:\\a", "", "codex", ""},
      {"linux", "/usr/bin:/opt/bin", "", "claude", "/opt/bin/claude"},
      {"linux", "/opt/bin", "", "codex", ""},
      {"linux", "", "", "claude", ""},
  };
  for (const Case& c : cases) {
    auto got = lookPathIn(c.goos, c.path, c.pathext, c.name, stat);
    // An empty want stands for no match.
    EXPECT_EQ(got.value_or(""), c.want) << c.goos << " " << c.path << " " << c.name;
  }
}

TEST_F(AgentsTest, ChildEnvPutsTheLookupsFirst) {
  probe.vars["PATH"] = "/agents/bin";
  probe.vars["CODEX_HOME"] = "/codex-home";
  const auto list = childEnv(probe.e);
  std::vector<std::string> paths, homes;
  // Gathers every match instead of stopping at the first, so an inherited PATH or HOME left beside
  // the env's own value would show up as a second element.
  for (const std::string& v : list) {
    if (v.rfind("PATH=", 0) == 0) paths.push_back(v);
    if (v.rfind("HOME=", 0) == 0) homes.push_back(v);
    // A variable that the lookup gives as empty must not be passed on as an empty assignment.
    EXPECT_NE(v, "CLAUDE_CONFIG_DIR=");
  }
  EXPECT_THAT(paths, ElementsAre("PATH=/agents/bin"));
  EXPECT_THAT(homes, ElementsAre("HOME=" + home));
  EXPECT_NE(std::find(list.begin(), list.end(), "CODEX_HOME=/codex-home"), list.end());
}

// ---- running programs ----------------------------------------------------------------------

TEST_F(AgentsTest, BatchFileRefusalRunsNothing) {
  // Makes the run take the batch file route on any system. The percent sign is refused while the
  // command line is built, so the file need not exist.
  probe.e.goos = "windows";
  externalRun r = runExternal(base::Context::background(), probe.e, false, "C:\\tools\\codex.cmd",
                              {"mcp", "add", "100%"});
  // No process was started, so there is no status to report; the command is filled in all the
  // same.
  EXPECT_EQ(r.result.exitCode, -1);
  EXPECT_THAT(r.result.command, ElementsAre("codex.cmd", "mcp", "add", "100%"));
  EXPECT_EQ(r.err.message(),
            "run codex.cmd: cannot pass \"100%\" to the batch file codex.cmd safely through "
            "cmd.exe; run the command by hand");
}

// Agent tools run as real child processes: shell scripts here, batch files run by cmd.exe on
// Windows.
class RunExternalTest : public AgentsTest {
 protected:
  // Follows the real system and not probe.e.goos, because these scripts are really run.
  static constexpr bool kWindows = buildOS == "windows";
  // The end of a line the tool echoes.
  const std::string nl = kWindows ? "\r\n" : "\n";
  // A tool's file name: `name` with the extension of a script on this system.
  static std::string named(const std::string& name) { return name + (kWindows ? ".cmd" : ".sh"); }
  // Writes the tool: `sh` as a shell script, or on Windows `batch` as a batch file (echo off,
  // delayed expansion on).
  std::string script(const std::string& name, const std::string& sh, const std::string& batch) {
    const std::string file = path(dir, "bin/" + named(name));
    if (!kWindows) {
      write(file, "#!/bin/sh\n" + sh + "\n", 0755);
      return file;
    }
    std::string text;
    // Turns each line feed of the batch text into a carriage return and line feed and copies the
    // other characters as they are.
    for (char c : "@echo off\nsetlocal EnableDelayedExpansion\n" + batch + "\n") {
      text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    write(file, text);
    return file;
  }
  externalRun runIt(const std::string& file, std::vector<std::string> args = {},
                    bool interactive = false,
                    const base::Context& ctx = base::Context::background()) {
    return runExternal(ctx, probe.e, interactive, file, args);
  }
  // A batch line that writes `n` x's (n a multiple of 1000) and no line end.
  static std::string batchXs(int n) {
    // Starts with ten x's, and each of the next two lines makes them tenfold, so x holds 1000. The
    // loop prints it n / 1000 times: five rounds for 5000. The prompt of set /p ends without a
    // line end, and input from nul keeps it from waiting.
    return "set x=xxxxxxxxxx\n"
           "set x=!x!!x!!x!!x!!x!!x!!x!!x!!x!!x!\n"
           "set x=!x!!x!!x!!x!!x!!x!!x!!x!!x!!x!\n"
           "for /l %%i in (1,1," +
           std::to_string(n / 1000) + ") do <nul set /p \"=!x!\"";
  }
  // Batch lines that wait about `seconds` seconds.
  static std::string batchWait(int seconds) {
    // ping pauses about a second between requests, so it takes one request more than the seconds
    // wanted: 21 for a wait of 20.
    return "\"%SystemRoot%\\system32\\ping.exe\" -n " + std::to_string(seconds + 1) +
           " 127.0.0.1 >nul";
  }
};

TEST_F(RunExternalTest, SuccessCapturesBothStreams) {
  probe.vars["CODEX_HOME"] = "/the/codex/home";
  // The tool reads its standard input to the end: it gets none.
  const std::string tool =
      script("tool", "echo \"out $1\"\necho \"home $CODEX_HOME\"\ncat\necho err >&2",
             "echo out %~1\necho home %CODEX_HOME%\nset /p \"line=\"\nif defined line echo "
             "!line!\n>&2 echo err\nexit /b 0");
  externalRun r = runIt(tool, {"a", "b"});
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_THAT(r.result.command, ElementsAre(named("tool"), "a", "b"));
  EXPECT_EQ(r.result.exitCode, 0);
  const std::string output = "out a" + nl + "home /the/codex/home" + nl + "err";
  // The combined output is trimmed, so the line end after "err" is gone.
  EXPECT_EQ(r.result.output, output);
  // Standard output alone leaves out "err" and keeps its last line end, since callers read it as
  // data.
  EXPECT_EQ(r.standardOutput, "out a" + nl + "home /the/codex/home" + nl);
  // A run that is not interactive shows nothing on the program's own standard error.
  EXPECT_EQ(err(), "");
  EXPECT_EQ(json::write(externalResultJSON(r.result)),
            R"({"command":[")" + named("tool") + R"(","a","b"],"exit_code":0,"output":")" +
                inJSON(output) + R"("})");
}

TEST_F(RunExternalTest, FailuresNameTheStatusAndLastLine) {
  const std::string tool = named("tool");
  // A case without a batch version is one that only POSIX systems have.
  struct Case {
    std::string sh, batch;
    int code;
    // Trimming touches only the ends of the whole output, so the two spaces before "last" stay in
    // both the output and the error. Output of nothing but white space becomes empty and reads "no
    // output". A process killed by a signal has no exit status, hence -1.
    std::string output, error;
  } cases[] = {
      {"echo first\necho '  last  ' >&2\nexit 3", "echo first\n>&2 echo   last  \nexit /b 3", 3,
       "first" + nl + "  last", tool + " x exited with status 3:   last"},
      {"printf '  \\n\\t \\n'\nexit 1", "echo.\necho.\nexit /b 1", 1, "",
       tool + " x exited with status 1: no output"},
      {"kill -9 $$", "", -1, "", tool + " x exited with status -1: no output"},
  };
  for (const Case& c : cases) {
    if (kWindows && c.batch.empty()) continue;
    externalRun r = runIt(script("tool", c.sh, c.batch), {"x"});
    EXPECT_EQ(r.result.exitCode, c.code) << c.sh;
    EXPECT_EQ(r.result.output, c.output) << c.sh;
    EXPECT_EQ(r.err.message(), c.error) << c.sh;
  }
  // With no output the JSON has no "output" member, rather than an empty one.
  externalRun quiet = runIt(script("tool", "exit 1", "exit /b 1"));
  EXPECT_EQ(json::write(externalResultJSON(quiet.result)),
            R"({"command":[")" + tool + R"("],"exit_code":1})");
}

TEST_F(RunExternalTest, LongOutputIsCut) {
  externalRun r = runIt(script("chatty", "head -c 5000 /dev/zero | tr '\\0' 'x'", batchXs(5000)));
  EXPECT_FALSE(r.err);
  // Of 5000 bytes the first 4000 are kept, and the mark is added on top of them.
  EXPECT_EQ(r.result.output, std::string(4000, 'x') + " ...");

  externalRun exact = runIt(
      script("chatty", "head -c 4000 /dev/zero | tr '\\0' 'x'; echo", batchXs(4000) + "\necho."));
  // The tool wrote 4000 x's and a line end, which is over the limit until it is trimmed. Trimming
  // comes before measuring, so nothing is cut and no mark is added.
  EXPECT_EQ(exact.result.output, std::string(4000, 'x'));
}

TEST_F(RunExternalTest, StartFailure) {
  // Nothing is written at this path, so the start itself fails.
  const std::string missing = path(dir, "bin/nope");
  externalRun r = runIt(missing, {"mcp"});
  EXPECT_EQ(r.result.exitCode, -1);
  EXPECT_THAT(r.result.command, ElementsAre("nope", "mcp"));
  const std::string prefix = "run nope: fork/exec " + missing + ": ";
  if (!kWindows) {
    EXPECT_EQ(r.err.message(), prefix + "no such file or directory");
    return;
  }
  // Windows gives the reason in its own words, which differ between its versions.
  EXPECT_TRUE(r.err.message().starts_with(prefix)) << r.err.message();
  // Some reason has to follow the prefix, whatever its wording.
  EXPECT_GT(r.err.message().size(), prefix.size());
}

TEST_F(RunExternalTest, DeadlineEndsTheChildAndWhatItStarted) {
  const std::string tool = script("slow", "echo started\nsleep 20\necho never",
                                  "echo started\n" + batchWait(20) + "\necho never");
  const base::Context ctx = base::Context::background().withTimeout(std::chrono::milliseconds(200));
  const auto begin = std::chrono::steady_clock::now();
  externalRun r = runIt(tool, {}, false, ctx);
  // Ten seconds is half of the script's wait, so a run that sat it out would fail here, while a
  // slow machine still has room.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  // Windows ends a process with a status of its own choosing; a POSIX signal leaves none.
  if (kWindows) {
    EXPECT_NE(r.result.exitCode, 0);
  } else {
    EXPECT_EQ(r.result.exitCode, -1);
  }
  EXPECT_EQ(r.result.output, "started");
  // The caller's deadline ended it, not the tool's own limit of 1m30s.
  EXPECT_EQ(r.err.message(), named("slow") + ": context deadline exceeded");
  // The tool's name in front of the message must not hide the kind of error from callers that test
  // for it.
  EXPECT_TRUE(r.err.is(base::errDeadlineExceeded()));

  // An interrupt while the child runs is a cancellation.
  const base::Context interrupted = base::Context::background().withCancel();
  // The thread uses the context by reference, so it has to be joined before the context goes out
  // of scope.
  std::thread interrupt([&] {
    // Gives the child time to start. A cancellation before the start is a different case with a
    // different message, checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    interrupted.cancel();
  });
  externalRun stopped = runIt(tool, {}, false, interrupted);
  interrupt.join();
  EXPECT_EQ(stopped.err.message(), named("slow") + ": context canceled");
  EXPECT_TRUE(stopped.err.is(base::errCanceled()));

  base::Context cancelled = base::Context::background().withCancel();
  // Cancelled before the run begins: no status is known, and the message takes the "run ..." form
  // of a start failure.
  cancelled.cancel();
  externalRun early = runIt(tool, {}, true, cancelled);
  EXPECT_EQ(early.result.exitCode, -1);
  EXPECT_EQ(early.err.message(), "run " + named("slow") + ": context canceled");
}

TEST_F(RunExternalTest, AChildThatLeavesSomethingRunningStillReturns) {
  // The program left running in the background keeps the output pipe open after the tool has
  // exited.
  externalRun r = runIt(script("daemon", "sleep 3 &\necho ok",
                               "start /b \"\" " + batchWait(3) + "\necho ok\nexit /b 0"));
  // The tool's own status of 0 decides; a program it left behind does not turn the run into a
  // failure.
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.result.output, "ok");
}

TEST_F(RunExternalTest, InteractiveShowsOutputOnStandardError) {
  externalRun r = runIt(script("login", "echo 'Successfully logged in'\necho note >&2",
                               "echo Successfully logged in\n>&2 echo note\nexit /b 0"),
                        {}, true);
  EXPECT_FALSE(r.err);
  // Being shown does not keep the output from being captured: the result holds both streams,
  // trimmed as usual.
  EXPECT_EQ(r.result.output, "Successfully logged in" + nl + "note");
  // What is shown is not trimmed, so the last line end is still there.
  EXPECT_EQ(err(), "Successfully logged in" + nl + "note" + nl);
}

// ---- Windows command lines -----------------------------------------------------------------

TEST(WindowsCommandLine, BatchFiles) {
  // With /s, cmd.exe strips the first and the last quote after /c and runs the rest as it stands.
  // The extra outer pair is there to be stripped, so that the quotes around each word survive.
  auto line = batchCommandLine("C:\\Windows\\System32\\cmd.exe", "C:\\bin\\codex.cmd",
                               {"mcp", "get", "tessolvane", "--json"});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(
      *line,
      R"("C:\Windows\System32\cmd.exe" /d /s /c ""C:\bin\codex.cmd" "mcp" "get" "tessolvane" "--json"")");

  // A backslash at the end of a word is doubled, because a single one would turn the closing quote
  // into a literal quote. The backslash inside C:\x stays single.
  auto slash = batchCommandLine("cmd.exe", "C:\\b\\x.bat", {"C:\\dir\\", "a b", "C:\\x"});
  ASSERT_TRUE(slash.ok());
  EXPECT_EQ(*slash, R"("cmd.exe" /d /s /c ""C:\b\x.bat" "C:\dir\\" "a b" "C:\x"")");

  // A quote would end the quoting, percent and exclamation marks can expand variables even inside
  // quotes, and a line end or a zero byte would cut the command short. The last string needs its
  // length given, or it would stop at the zero byte.
  for (const std::string& bad : std::vector<std::string>{"say \"hi\"", "50%", "wow!", "a\rb",
                                                         "a\nb", std::string("a\0b", 3)}) {
    auto r = batchCommandLine("cmd.exe", "C:\\b\\x.bat", {"ok", bad});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "cannot pass " + base::quote(bad) +
                                       " to the batch file x.bat safely through cmd.exe; run the "
                                       "command by hand");
  }
  // The path of the batch file is held to the same rules as the arguments.
  auto badPath = batchCommandLine("cmd.exe", "C:\\100%\\x.bat", {});
  EXPECT_FALSE(badPath.ok());
  EXPECT_EQ(batchCommandLine("cmd.exe", "", {}).error().message(), "empty batch file path");
}

TEST(WindowsCommandLine, ShellBatchDetectionAndQuoting) {
  testing::ProbeEnv p;
  EXPECT_EQ(windowsShell(p.e), "C:\\Windows\\System32\\cmd.exe");
  // Spaces and trailing backslashes are removed before the rest of the path is added, so no
  // doubled separator is left.
  p.vars["SystemRoot"] = " D:\\Win\\\\ ";
  EXPECT_EQ(windowsShell(p.e), "D:\\Win\\System32\\cmd.exe");
  // Wins over SystemRoot, which is still set. It also stays set for the externalCommand checks
  // further down.
  p.vars["ComSpec"] = " E:\\cmd.exe ";
  EXPECT_EQ(windowsShell(p.e), "E:\\cmd.exe");

  // Only the end of the last path element counts, with either kind of slash as separator: a folder
  // named x.cmd does not make codex a batch file, and codex.cmd.exe is an ordinary program.
  std::map<std::string, bool> batch = {
      {"C:\\x\\codex.CMD", true},  {"codex.bat", true},       {"a/b.Cmd", true},
      {"C:\\x.cmd\\codex", false}, {"codex", false},          {"codex.exe", false},
      {"codex.cmd.exe", false},    {"C:\\d.bat/tool", false},
  };
  for (const auto& [path, want] : batch) EXPECT_EQ(isBatchFile(path), want) << path;

  // Empty words and words with spaces are wrapped in quotes; a quote alone is only escaped.
  // Backslashes double only before a quote or the closing quote: in a\"b the one backslash becomes
  // two, and a third escapes the quote.
  std::map<std::string, std::string> quoted = {
      {"", R"("")"},           {"abc", "abc"},
      {"a b", R"("a b")"},     {"a\"b", R"(a\"b)"},
      {"a\\b", R"(a\b)"},      {"a b\\", R"("a b\\")"},
      {"a\\\"b", R"(a\\\"b)"}, {"C:\\Program Files\\x", R"("C:\Program Files\x")"},
  };
  for (const auto& [arg, want] : quoted) EXPECT_EQ(windowsQuoteArg(arg), want) << arg;

  p.e.goos = "windows";
  // An ordinary program gets the standard quoting, so mcp stays bare and only the words with
  // spaces are wrapped.
  auto plain = externalCommand(p.e, "C:\\Program Files\\codex.exe", {"mcp", "a b"});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->rawCommandLine);
  EXPECT_EQ(plain->commandLine, R"("C:\Program Files\codex.exe" mcp "a b")");
  // For a batch file the program to start is the shell, and the file moves into its command line,
  // which is marked raw.
  auto viaShell = externalCommand(p.e, "C:\\npm\\codex.cmd", {"mcp"});
  ASSERT_TRUE(viaShell.ok());
  EXPECT_TRUE(viaShell->rawCommandLine);
  EXPECT_EQ(viaShell->program, "E:\\cmd.exe");
  EXPECT_EQ(viaShell->commandLine, R"("E:\cmd.exe" /d /s /c ""C:\npm\codex.cmd" "mcp"")");
}

// ---- texts and paths -----------------------------------------------------------------------

TEST(LastLine, Table) {
  // The text is trimmed before its last line is taken, so blank lines at the end do not count, and
  // carriage returns do not end up in the result.
  std::map<std::string, std::string> cases = {
      {"", "no output"}, {" \n\t", "no output"}, {"one", "one"},
      {"a\nb\n", "b"},   {"a\r\nb  \r\n", "b"},  {"x\n\n  \n", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lastLine(in), want) << base::quote(in);
}

TEST(DisplayPath, Table) {
  // Paths are cleaned before they are compared, so "/home/u/./a//b" becomes "~/a/b". The home
  // folder itself is not shortened, and /home/user2 is not inside /home/u although it starts with
  // the same letters. Windows ignores case in the comparison but keeps the spelling of the
  // remainder.
  struct Case {
    std::string goos, home, path, want;
  } cases[] = {
      {"linux", "/home/u", "/home/u/.codex/config.toml", "~/.codex/config.toml"},
      {"linux", "/home/u/", "/home/u/./a//b", "~/a/b"},
      {"linux", "/home/u", "/home/u", "/home/u"},
      {"linux", "/home/u", "/home/u/", "/home/u/"},
      {"linux", "/home/u", "/home/user2/x", "/home/user2/x"},
      {"linux", "/home/u", "/etc/x", "/etc/x"},
      {"linux", "/home/u", "/home/u/..hidden", "/home/u/..hidden"},
      {"linux", "", "/home/u/x", "/home/u/x"},
      {"linux", "/home/u", "rel/x", "rel/x"},
      {"windows", "C:\\Users\\U", "c:\\users\\u\\.codex\\config.toml", "~\\.codex\\config.toml"},
      {"windows", "C:\\Users\\U", "D:\\Users\\U\\x", "D:\\Users\\U\\x"},
  };
  for (const Case& c : cases) {
    // The home folder comes first in the call, while the system name leads each row.
    EXPECT_EQ(displayPath(c.home, c.path, c.goos), c.want) << c.goos << " " << c.path;
  }
}

}  // namespace
}  // namespace tessolvane
