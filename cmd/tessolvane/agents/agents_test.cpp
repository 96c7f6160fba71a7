#include "cmd/tessolvane/agents/agents.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

std::vector<std::string> agentsOf(std::string_view value, const std::vector<std::string>& allowed) {
  auto r = parseAgents(value, allowed);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::vector<std::string>{};
}

TEST(ParseAgents, ListsAliasesAndAll) {
  const auto& skill = skillAgents();
  EXPECT_THAT(agentsOf(" Claude, codex ,claude", skill), ElementsAre("claude-code", "codex"));
  EXPECT_TRUE(agentsOf("", skill).empty());
  EXPECT_TRUE(agentsOf(" , ,", skill).empty());
  EXPECT_EQ(agentsOf("codex,all", skill), skill);
  EXPECT_EQ(agentsOf("all,bogus", skill), skill);
  EXPECT_EQ(agentsOf("ALL", mcpAgents()), mcpAgents());
  EXPECT_THAT(agentsOf("OpenAI-Codex,generic,.agents,claude_code,ClaudeCode", skill),
              ElementsAre("codex", "agents", "claude-code"));
}

TEST(ParseAgents, UnknownItemIsAUsageFailure) {
  struct Case {
    std::string value;
    bool mcp;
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

  const std::string outside = path(dir, "elsewhere/codex");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(home + "/.cursor");
  std::filesystem::create_directories(home + "/.agents");
  write(home + "/.claude", "a file, not a folder");
  probe.vars["CODEX_HOME"] = " " + outside + " ";
  EXPECT_EQ(agentHome(e, home, "codex"), outside);
  EXPECT_THAT(detectAgents(e, home, skillAgents()), ElementsAre("codex", "cursor", "agents"));
  EXPECT_THAT(detectAgents(e, home, mcpAgents()), ElementsAre("codex", "cursor"));

  probe.vars["CODEX_HOME"] = "   ";
  EXPECT_EQ(codexHome(e, home), path(home, ".codex"));
  EXPECT_THAT(detectAgents(e, home, skillAgents()), ElementsAre("cursor", "agents"));

  probe.vars["CLAUDE_CONFIG_DIR"] = outside;
  EXPECT_EQ(claudeConfigDir(e, home), outside);
  EXPECT_THAT(detectAgents(e, home, {"claude-code"}), ElementsAre("claude-code"));
  EXPECT_EQ(agentHome(e, home, "anything"), path(home, ".agents"));
}

TEST_F(AgentsTest, HomeDir) {
  probe.vars["HOME"] = "  /h/me ";
  EXPECT_EQ(*homeDir(probe.e), "/h/me");

  probe.e.goos = "windows";
  probe.vars["HOME"] = " ";
  probe.vars["USERPROFILE"] = "C:\\Users\\me";
  EXPECT_EQ(*homeDir(probe.e), "C:\\Users\\me");

  // Without either, the system's own record of the user answers; Windows keeps none beyond
  // USERPROFILE.
  probe.e.goos = "linux";
  auto h = homeDir(probe.e);
  if (buildOS == "windows") {
    ASSERT_FALSE(h.ok()) << *h;
    EXPECT_EQ(h.error().message(), "locate the home directory: %userprofile% is not defined");
    return;
  }
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_FALSE(h->empty());
}

TEST(LookPath, ExtensionsAndSearchOrder) {
  EXPECT_THAT(pathExtensions("windows", ""), ElementsAre(".exe", ".cmd", ".bat", ""));
  EXPECT_THAT(pathExtensions("windows", ".COM;.EXE"), ElementsAre(".com", ".exe", ""));
  EXPECT_THAT(pathExtensions("linux", ".EXE"), ElementsAre(""));
  EXPECT_THAT(splitPathList("windows", "C:\\a;\"C:\\b;c\";;D:\\"),
              ElementsAre("C:\\a", "C:\\b;c", "", "D:\\"));
  EXPECT_THAT(splitPathList("linux", "/a::/b"), ElementsAre("/a", "", "/b"));
  EXPECT_TRUE(splitPathList("linux", "").empty());

  std::map<std::string, sys::FileInfo> files = {
      {"C:\\b\\codex", {true, false, 0644}},    {"C:\\b\\codex.cmd", {true, false, 0644}},
      {"C:\\a\\codex.exe", {true, true, 0755}},  // a folder
      {"/usr/bin/claude", {true, false, 0644}},  // not executable
      {"/opt/bin/claude", {true, false, 0750}}, {"/opt/bin/codex", {true, true, 0755}},
  };
  const statFunc stat = [&](const std::string& p) {
    auto it = files.find(p);
    return it == files.end() ? sys::FileInfo{} : it->second;
  };
  struct Case {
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
    EXPECT_EQ(got.value_or(""), c.want) << c.goos << " " << c.path << " " << c.name;
  }
}

TEST_F(AgentsTest, ChildEnvPutsTheLookupsFirst) {
  probe.vars["PATH"] = "/agents/bin";
  probe.vars["CODEX_HOME"] = "/codex-home";
  const auto list = childEnv(probe.e);
  std::vector<std::string> paths, homes;
  for (const std::string& v : list) {
    if (v.rfind("PATH=", 0) == 0) paths.push_back(v);
    if (v.rfind("HOME=", 0) == 0) homes.push_back(v);
    EXPECT_NE(v, "CLAUDE_CONFIG_DIR=");
  }
  EXPECT_THAT(paths, ElementsAre("PATH=/agents/bin"));
  EXPECT_THAT(homes, ElementsAre("HOME=" + home));
  EXPECT_NE(std::find(list.begin(), list.end(), "CODEX_HOME=/codex-home"), list.end());
}

// ---- running programs ----------------------------------------------------------------------

TEST_F(AgentsTest, BatchFileRefusalRunsNothing) {
  probe.e.goos = "windows";
  externalRun r = runExternal(base::Context::background(), probe.e, false, "C:\\tools\\codex.cmd",
                              {"mcp", "add", "100%"});
  EXPECT_EQ(r.result.exitCode, -1);
  EXPECT_THAT(r.result.command, ElementsAre("codex.cmd", "mcp", "add", "100%"));
  EXPECT_EQ(r.err.message(),
            "run codex.cmd: cannot pass \"100%\" to the batch file codex.cmd safely through "
            "cmd.exe; run the command by hand");
}

// ---- Windows command lines -----------------------------------------------------------------

TEST(WindowsCommandLine, BatchFiles) {
  auto line = batchCommandLine("C:\\Windows\\System32\\cmd.exe", "C:\\bin\\codex.cmd",
                               {"mcp", "get", "tessolvane", "--json"});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(
      *line,
      R"("C:\Windows\System32\cmd.exe" /d /s /c ""C:\bin\codex.cmd" "mcp" "get" "tessolvane" "--json"")");

  auto slash = batchCommandLine("cmd.exe", "C:\\b\\x.bat", {"C:\\dir\\", "a b", "C:\\x"});
  ASSERT_TRUE(slash.ok());
  EXPECT_EQ(*slash, R"("cmd.exe" /d /s /c ""C:\b\x.bat" "C:\dir\\" "a b" "C:\x"")");

  for (const std::string& bad : std::vector<std::string>{"say \"hi\"", "50%", "wow!", "a\rb",
                                                         "a\nb", std::string("a\0b", 3)}) {
    auto r = batchCommandLine("cmd.exe", "C:\\b\\x.bat", {"ok", bad});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "cannot pass " + base::quote(bad) +
                                       " to the batch file x.bat safely through cmd.exe; run the "
                                       "command by hand");
  }
  auto badPath = batchCommandLine("cmd.exe", "C:\\100%\\x.bat", {});
  EXPECT_FALSE(badPath.ok());
  EXPECT_EQ(batchCommandLine("cmd.exe", "", {}).error().message(), "empty batch file path");
}

TEST(WindowsCommandLine, ShellBatchDetectionAndQuoting) {
  testing::ProbeEnv p;
  EXPECT_EQ(windowsShell(p.e), "C:\\Windows\\System32\\cmd.exe");
  p.vars["SystemRoot"] = " D:\\Win\\\\ ";
  EXPECT_EQ(windowsShell(p.e), "D:\\Win\\System32\\cmd.exe");
  p.vars["ComSpec"] = " E:\\cmd.exe ";
  EXPECT_EQ(windowsShell(p.e), "E:\\cmd.exe");

  std::map<std::string, bool> batch = {
      {"C:\\x\\codex.CMD", true},  {"codex.bat", true},       {"a/b.Cmd", true},
      {"C:\\x.cmd\\codex", false}, {"codex", false},          {"codex.exe", false},
      {"codex.cmd.exe", false},    {"C:\\d.bat/tool", false},
  };
  for (const auto& [path, want] : batch) EXPECT_EQ(isBatchFile(path), want) << path;

  std::map<std::string, std::string> quoted = {
      {"", R"("")"},           {"abc", "abc"},
      {"a b", R"("a b")"},     {"a\"b", R"(a\"b)"},
      {"a\\b", R"(a\b)"},      {"a b\\", R"("a b\\")"},
      {"a\\\"b", R"(a\\\"b)"}, {"C:\\Program Files\\x", R"("C:\Program Files\x")"},
  };
  for (const auto& [arg, want] : quoted) EXPECT_EQ(windowsQuoteArg(arg), want) << arg;

  p.e.goos = "windows";
  auto plain = externalCommand(p.e, "C:\\Program Files\\codex.exe", {"mcp", "a b"});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->rawCommandLine);
  EXPECT_EQ(plain->commandLine, R"("C:\Program Files\codex.exe" mcp "a b")");
  auto viaShell = externalCommand(p.e, "C:\\npm\\codex.cmd", {"mcp"});
  ASSERT_TRUE(viaShell.ok());
  EXPECT_TRUE(viaShell->rawCommandLine);
  EXPECT_EQ(viaShell->program, "E:\\cmd.exe");
  EXPECT_EQ(viaShell->commandLine, R"("E:\cmd.exe" /d /s /c ""C:\npm\codex.cmd" "mcp"")");
}

// ---- texts and paths -----------------------------------------------------------------------

TEST(LastLine, Table) {
  std::map<std::string, std::string> cases = {
      {"", "no output"}, {" \n\t", "no output"}, {"one", "one"},
      {"a\nb\n", "b"},   {"a\r\nb  \r\n", "b"},  {"x\n\n  \n", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lastLine(in), want) << base::quote(in);
}

TEST(DisplayPath, Table) {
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
    EXPECT_EQ(displayPath(c.home, c.path, c.goos), c.want) << c.goos << " " << c.path;
  }
}

}  // namespace
}  // namespace tessolvane
