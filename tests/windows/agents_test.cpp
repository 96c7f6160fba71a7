// Whole-program tests of the Windows program's agent set-up, doctor and uninstall under Wine: an
// uninstall that leaves the running program's file to the user, an agent's .cmd tool started
// through the command interpreter with each word quoted, doctor's check of its own copy in a
// folder named outside ASCII or on PATH in two spellings, an agent tool that is no program
// reported in the system's language, and Cursor's file written under the profile folder whatever
// HOME says.
//
// Skipped unless the build names the Windows program (TESSOLVANE_WINDOWS_EXE).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/json_field.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "tests/standin/standin.hpp"
#include "tests/windows/program_fixture.hpp"

namespace windows_program_test {

using tessolvane::testing::textOf;

TEST_F(WindowsProgramTest, UninstallLeavesTheRunningProgramToTheUser) {
  // A copy of the program first on PATH, as the installer leaves it; Windows does not let the
  // file of a running program be deleted.
  const std::string bin = dir + "/bin", home = dir + "/home";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(home);
  const std::string exe = bin + "/tessolvane.exe";
  std::filesystem::copy_file(windowsExe, exe);
  const Outcome o =
      runWine({"cmd", "/c",
               "set USERPROFILE=" + windowsPath(home) + "&& set APPDATA=" + windowsPath(home) +
                   "\\AppData&& set PATH=" + windowsPath(bin) + ";%PATH%&& " + windowsPath(exe) +
                   " uninstall -y --json"});
  EXPECT_EQ(o.code, 1) << o.out << o.err;
  auto report = json::parse(o.out);
  ASSERT_TRUE(report.ok()) << o.out << o.err;
  const json::Value* items = report->get("items");
  ASSERT_TRUE(items != nullptr && items->size() == 1) << o.out;
  const json::Value& item = items->items()[0];
  EXPECT_EQ(textOf(item, "kind"), "binary");
  EXPECT_EQ(textOf(item, "path"), windowsPath(exe));
  EXPECT_EQ(textOf(item, "status"), "failed");
  const std::string note = textOf(item, "note");
  EXPECT_TRUE(note.ends_with(" (Windows cannot delete a running program: delete " +
                             windowsPath(exe) + " after this command exits)"))
      << note;
  const json::Value* error = report->get("error");
  ASSERT_NE(error, nullptr) << o.out;
  EXPECT_EQ(textOf(*error, "type"), "uninstall_failed");
  EXPECT_TRUE(std::filesystem::exists(exe));
}

// Wine's command interpreter leaves %CMDCMDLINE% unset, so the interpreter's command line is
// read from Wine's trace of each process start; the batch file records the words it was given.
TEST_F(WindowsProgramTest, ACmdToolIsRunThroughTheInterpreterWithItsWordsQuoted) {
  const std::string bin = dir + "/bin";
  std::filesystem::create_directories(bin);
  const std::string calls = dir + "/calls.txt";
  // Codex without a tessolvane entry, whose `mcp add` succeeds.
  writeFile(bin + "/codex.cmd",
            "@echo off\r\n"
            ">>\"" +
                windowsPath(calls) +
                "\" echo %0 %*\r\n"
                "if \"%~2\"==\"get\" (\r\n"
                "  echo Error: No MCP server named 'tessolvane' found. 1>&2\r\n"
                "  exit /b 1\r\n"
                ")\r\n"
                "exit /b 0\r\n");
  const std::string codexHome = dir + "/codex-home";
  std::filesystem::create_directories(codexHome);
  const Outcome o = runWindows(
      {"setup", "mcp", "--agent", "codex", "--api-key-env", "--base-url", "http://127.0.0.1:9/x",
       "--json"},
      {"WINEPATH=" + windowsPath(bin), "CODEX_HOME=" + windowsPath(codexHome),
       "TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir), "WINEDEBUG=-all,trace+process"});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  auto report = json::parse(o.out);
  ASSERT_TRUE(report.ok()) << o.out;
  ASSERT_EQ(report->get("targets")->items().size(), 1u) << o.out;
  EXPECT_EQ(report->get("targets")->items()[0].get("status")->text(), "added") << o.out;

  const std::string batch = windowsPath(bin) + "\\codex.cmd";
  const std::string get = R"("mcp" "get" "tessolvane" "--json")";
  const std::string add = R"("mcp" "add" "tessolvane" "--url" "http://127.0.0.1:9/x/mcp" )"
                          R"("--bearer-token-env-var" "TESSOLVANE_API_KEY")";
  // What the batch file was given: its own path in quotes, then each word in its own quotes.
  EXPECT_EQ(readFile(calls), "\"" + batch + "\" " + get + "\r\n\"" + batch + "\" " + add + "\r\n");

  // The command lines the program started: "<interpreter>" /d /s /c ""<batch>" "<word>" ...".
  const std::vector<Started> started = startedCommandLines(o.err);
  ASSERT_EQ(started.size(), 2u) << o.err;
  const std::regex interpreter(R"re("([A-Za-z]:\\[^"]*\\cmd\.exe)" /d /s /c "(.*)")re",
                               std::regex::icase);
  const std::string words[] = {get, add};
  for (size_t i = 0; i < 2; ++i) {
    std::smatch m;
    ASSERT_FALSE(started[i].cut) << "a shorter temporary folder (TMPDIR) keeps the line whole";
    ASSERT_TRUE(std::regex_match(started[i].line, m, interpreter)) << started[i].line;
    EXPECT_EQ(m[2].str(), "\"" + batch + "\" " + words[i]) << started[i].line;
  }
}

// ---- A Windows that is not English, with names outside ASCII -------------------------------
// Paths and the system's messages cross into and out of Windows as UTF-16 whatever the system's
// language and code pages are (Wine takes them from LANG and LC_ALL).

namespace {

// The "install" check of `doctor --json`; empty when the report has none.
struct InstallReport {
  bool ok = false;
  std::string detail;
};

std::optional<InstallReport> installCheckOf(const std::string& out) {
  auto report = json::parse(out);
  if (!report.ok() || report->get("checks") == nullptr) return std::nullopt;
  for (const json::Value& c : report->get("checks")->items()) {
    if (textOf(c, "name") == "install") {
      return InstallReport{json::write(*c.get("ok")) == "true", textOf(c, "detail")};
    }
  }
  return std::nullopt;
}

// The path's last element in capitals: another spelling of the same folder on Windows.
std::string shouted(std::string path) {
  for (size_t i = path.find_last_of('\\') + 1; i < path.size(); ++i) {
    path[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[i])));
  }
  return path;
}

}  // namespace

TEST_F(WindowsProgramTest, DoctorSeesItsCopyWhateverTheFolderIsCalledOrSpelled) {
  standin::Server service;
  standin::addDemoRoutes(service);
  const std::string accented = dir + "/Tööls und Zubehör", plain = dir + "/Tools";
  const std::string plainWin = windowsPath(plain), lowerDrive = "z" + plainWin.substr(1);
  const struct {
    std::string name, folder, pathList, first;
  } cases[] = {
      {"a folder named with letters outside ASCII and spaces", accented, windowsPath(accented),
       windowsPath(accented) + "\\tessolvane.exe"},
      // The copy that runs is reached through the second spelling first.
      {"one folder twice on PATH in two letter cases", plain, shouted(lowerDrive) + ";" + plainWin,
       shouted(lowerDrive) + "\\tessolvane.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(c.folder);
    const std::string exe = c.folder + "/tessolvane.exe";
    std::filesystem::copy_file(windowsExe, exe, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> vars = windowsConfig();
    vars.push_back("WINEPATH=" + c.pathList);
    const Outcome o =
        runWine({exe, "doctor", "--json", "--base-url", service.url(), "--api-key", "k"}, vars);
    const std::optional<InstallReport> install = installCheckOf(o.out);
    ASSERT_TRUE(install.has_value()) << o.out << o.err;
    EXPECT_TRUE(install->ok) << install->detail;
    EXPECT_EQ(install->detail, c.first);
  }
}

TEST_F(WindowsProgramTest, AnAgentToolThatIsNoProgramIsReportedInTheSystemsLanguage) {
  const std::string bin = dir + "/bin", codexHome = dir + "/codex-home";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(codexHome);
  writeFile(bin + "/codex.exe", "not a program\n");
  const std::string tool = windowsPath(bin) + "\\codex.exe";
  const struct {
    std::string locale;
    char32_t letter;  // one of the language's own letters, as the system's text has them
  } cases[] = {{"de_DE.UTF-8", U'\u00fc'}, {"ru_RU.UTF-8", U'\u0444'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const Outcome o =
        runWindows({"setup", "mcp", "--agent", "codex", "--api-key-env", "--base-url",
                    "http://127.0.0.1:9/x", "--json"},
                   {"WINEPATH=" + windowsPath(bin), "CODEX_HOME=" + windowsPath(codexHome),
                    "TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir), "LANG=" + c.locale,
                    "LC_ALL=" + c.locale});
    auto report = json::parse(o.out);
    ASSERT_TRUE(report.ok()) << o.out << o.err;
    ASSERT_EQ(report->get("targets")->items().size(), 1u) << o.out;
    const std::string message = textOf(report->get("targets")->items()[0], "message");
    SCOPED_TRACE(message);
    // The JSON report would carry bytes of another code page as U+FFFD.
    EXPECT_TRUE(base::validUTF8(o.out + o.err));
    EXPECT_EQ(message.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(message.find("%1"), std::string::npos);
    const size_t at = message.find(tool);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(message.find(tool, at + 1), std::string::npos) << "the path more than once";
    std::string letter;
    base::appendUTF8(letter, c.letter);
    const std::string words = message.substr(0, at) + message.substr(at + tool.size());
    EXPECT_NE(words.find(letter), std::string::npos);
  }
}

TEST_F(WindowsProgramTest, SetupMcpWritesUnderTheProfileFolderWhateverHomeSays) {
  // An MSYS2 or Cygwin shell passes a HOME of its own; Wine drops HOME itself, so the command
  // interpreter sets it for the one run.
  const std::string home = dir + "/msys-home", profile = dir + "/Profil von José";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(profile);
  const Outcome o = runWine(
      {"cmd", "/c",
       "set HOME=" + windowsPath(home) + "&& set USERPROFILE=" + windowsPath(profile) +
           "&& set TESSOLVANE_CONFIG_DIR=" + windowsPath(configDir) + "&& " +
           windowsPath(windowsExe) +
           " setup mcp --agent cursor --api-key-env --base-url http://127.0.0.1:9/x --json"});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  const std::string config = readFile(profile + "/.cursor/mcp.json");
  EXPECT_NE(config.find("http://127.0.0.1:9/x/mcp"), std::string::npos) << config << o.out;
  EXPECT_TRUE(std::filesystem::is_empty(home)) << "something was made under HOME";
}

}  // namespace windows_program_test
