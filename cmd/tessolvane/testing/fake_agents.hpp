// A whole-program fixture for the agent set-up commands: a temporary home folder, a PATH that
// holds only small fake `codex` and `claude` scripts (run as real child processes, recording
// their arguments), and the stand-in of the service.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"

namespace tessolvane::testing {

class FakeAgentsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    home = path(dir, "home");
    bin = path(dir, "bin");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(bin);
    // The user's home as each system names it: the profile folder on Windows.
    vars["HOME"] = home;
    vars["USERPROFILE"] = home;
    vars["PATH"] = bin;
  }

  std::string mcpURL() const { return server.url() + "/mcp"; }

  // Runs one command line; `stdinTTY` says whether standard input is a terminal.
  Outcome go(const std::vector<std::string>& words, const std::string& stdinText = "",
             bool stdinTTY = false, std::function<void(env&)> adjust = nullptr) {
    return run(words, stdinText, true, [&](env& e) {
      e.stdinTTY = stdinTTY;
      if (adjust) adjust(e);
    });
  }

  // Writes a file, its folder made first; `mode` applies where files have modes.
  static void write(const std::string& path, const std::string& text, unsigned mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f << text;
    }
    std::filesystem::permissions(path, std::filesystem::perms(mode));
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // A FIFO at `path`: opening it to read waits for a writer that never comes.
  static void fifo(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(makeFifo(path));
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  static bool isLink(const std::string& path) { return std::filesystem::is_symlink(path); }
  // A symbolic link at `path` to `target`, its folder made first.
  static void link(const std::string& target, const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::create_symlink(target, path);
  }

  // A fake program on PATH: it appends "name [arg] [arg] ..." to calls.log, then runs `body`, a
  // shell script; on Windows it is the batch file name.cmd, which runs `batch` (cmd.exe runs it,
  // delayed expansion on, and it ends with `exit /b`). Batch lines that write to standard error
  // start with ">&2 echo": Wine's cmd.exe takes "1>&2" there for a command named "1".
  void tool(const std::string& name, const std::string& body, const std::string& batch) {
    if (buildOS == "windows") {
      const std::string text =
          "@echo off\n"
          "setlocal EnableExtensions EnableDelayedExpansion\n"
          "call :record %*\n"
          "goto main\n"
          ":record\n"
          "set \"line=" +
          name +
          "\"\n"
          ":record_next\n"
          "if [%1]==[] goto record_done\n"
          "set \"line=!line! [%~1]\"\n"
          "shift\n"
          "goto record_next\n"
          ":record_done\n"
          ">>\"%HOME%\\..\\calls.log\" echo !line!\n"
          "exit /b 0\n"
          ":main\n" +
          batch + "\n";
      std::string crlf;
      for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      write(path(bin, name + ".cmd"), crlf);
      return;
    }
    write(bin + "/" + name,
          "#!/bin/sh\n"
          "{ printf '%s' '" +
              name +
              "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } "
              ">> \"$HOME/../calls.log\"\n" +
              body,
          0755);
  }

  // A codex that keeps one entry: `mcp add` saves it, `mcp remove` forgets it, and `mcp get`
  // shows it, or else the entry of config.toml's [mcp_servers.tessolvane] table. With a file
  // codex-warns beside the home folder, every command also warns on standard error before and
  // after its own output.
  void fakeCodex() {
    tool("codex", R"sh(state="$HOME/../codex-entry.json"
cfg="${CODEX_HOME:-$HOME/.codex}/config.toml"
if [ -f "$HOME/../codex-warns" ]; then
  echo "WARNING: proceeding, even though we could not update PATH: the home folder is temporary" >&2
  trap 'echo "WARNING: this build of codex is old" >&2' EXIT
fi
case "$1 $2" in
"mcp get")
  if [ -s "$state" ]; then
    while IFS= read -r l; do printf '%s\n' "$l"; done < "$state"
    exit 0
  fi
  url=""; bearer=null; intable=0
  if [ -f "$cfg" ]; then
    while IFS= read -r l; do
      case "$l" in
        "[mcp_servers.tessolvane]") intable=1 ;;
        "["*) intable=0 ;;
        "url = "*) [ $intable = 1 ] && url="${l#url = }" ;;
        "bearer_token_env_var = "*) [ $intable = 1 ] && bearer="${l#bearer_token_env_var = }" ;;
      esac
    done < "$cfg"
  fi
  if [ -n "$url" ]; then
    printf '{"name":"tessolvane","transport":{"type":"streamable_http","url":%s,"bearer_token_env_var":%s}}\n' "$url" "$bearer"
    exit 0
  fi
  echo "Error: No MCP server named 'tessolvane' found." >&2
  exit 1 ;;
"mcp add")
  if [ -f "$HOME/../codex-add-fails" ]; then echo "sign-in window closed" >&2; exit 1; fi
  bearer=null
  if [ "$6" = "--bearer-token-env-var" ]; then bearer="\"$7\""; fi
  printf '{"name":"tessolvane","transport":{"type":"streamable_http","url":"%s","bearer_token_env_var":%s}}\n' "$5" "$bearer" > "$state"
  echo "Added global MCP server 'tessolvane'."
  [ "$6" = "--bearer-token-env-var" ] || echo "Successfully logged in."
  exit 0 ;;
"mcp remove")
  : > "$state"
  echo "Removed global MCP server 'tessolvane'."
  exit 0 ;;
esac
exit 2
)sh",
         R"cmd(set "state=%HOME%\..\codex-entry.json"
if defined CODEX_HOME (set "cfg=%CODEX_HOME%\config.toml") else (set "cfg=%HOME%\.codex\config.toml")
set warns=0
if exist "%HOME%\..\codex-warns" set warns=1
if %warns%==1 >&2 echo WARNING: proceeding, even though we could not update PATH: the home folder is temporary
set rc=2
if "%~1 %~2"=="mcp get" goto get
if "%~1 %~2"=="mcp add" goto add
if "%~1 %~2"=="mcp remove" goto remove
goto finish
:get
set rc=0
set size=0
if exist "%state%" for %%f in ("%state%") do set size=%%~zf
if !size! GTR 0 (
  type "%state%"
  goto finish
)
set "url="
set bearer=null
set intable=0
if exist "%cfg%" for /f "usebackq tokens=1,* delims== " %%a in ("%cfg%") do (
  set "key=%%a"
  if "!key:~0,1!"=="[" set intable=0
  if "!key!"=="[mcp_servers.tessolvane]" set intable=1
  if !intable!==1 if "!key!"=="url" set "url=%%b"
  if !intable!==1 if "!key!"=="bearer_token_env_var" set "bearer=%%b"
)
if defined url (
  echo {"name":"tessolvane","transport":{"type":"streamable_http","url":!url!,"bearer_token_env_var":!bearer!}}
  goto finish
)
>&2 echo Error: No MCP server named 'tessolvane' found.
set rc=1
goto finish
:add
if exist "%HOME%\..\codex-add-fails" (
  >&2 echo sign-in window closed
  set rc=1
  goto finish
)
set bearer=null
if "%~6"=="--bearer-token-env-var" set "bearer="%~7""
>"%state%" echo {"name":"tessolvane","transport":{"type":"streamable_http","url":"%~5","bearer_token_env_var":!bearer!}}
echo Added global MCP server 'tessolvane'.
if not "%~6"=="--bearer-token-env-var" echo Successfully logged in.
set rc=0
goto finish
:remove
type nul >"%state%"
echo Removed global MCP server 'tessolvane'.
set rc=0
:finish
if %warns%==1 >&2 echo WARNING: this build of codex is old
exit /b %rc%
)cmd");
  }
  // Saves an entry that the fake codex then shows.
  void codexHas(const std::string& url, const std::string& bearer = "") {
    write(dir + "/codex-entry.json",
          R"({"name":"tessolvane","transport":{"type":"streamable_http","url":")" + url +
              R"(","bearer_token_env_var":)" + (bearer.empty() ? "null" : "\"" + bearer + "\"") +
              "}}\n");
  }

  // A claude that succeeds, except for the commands named in files claude-fails-<word>.
  void fakeClaude() {
    tool("claude",
         R"sh(if [ -f "$HOME/../claude-fails-$2" ]; then echo "Error: cannot $2" >&2; exit 1; fi
echo "ok: $2"
exit 0
)sh",
         R"cmd(if exist "%HOME%\..\claude-fails-%~2" (
  >&2 echo Error: cannot %~2
  exit /b 1
)
echo ok: %~2
exit /b 0
)cmd");
  }

  // A fake program's name as a report shows the command that ran it: the file found on PATH.
  static std::string ran(std::string_view name) {
    return std::string(name) + (buildOS == "windows" ? ".cmd" : "");
  }

  // The recorded calls, one line each.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read(dir + "/calls.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.ends_with('\r')) line.pop_back();  // a batch file's echo ends lines in CR LF
      lines.push_back(line);
    }
    return lines;
  }

  std::string home, bin;
};

}  // namespace tessolvane::testing
