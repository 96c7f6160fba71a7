// The toolkit of the agent set-up commands: agent ids and their folders, the --agent list,
// detection, finding and running an agent's own command-line tool, and paths.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/env.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/sys/files.hpp"
#include "packages/sys/process.hpp"

namespace json {
class Value;
}

namespace tessolvane {

// ---- agents --------------------------------------------------------------------------------

inline constexpr std::string_view agentCodex = "codex";
inline constexpr std::string_view agentClaudeCode = "claude-code";
inline constexpr std::string_view agentCursor = "cursor";
inline constexpr std::string_view agentOthers = "agents";

// Id to the label the reports print.
const std::map<std::string, std::string, std::less<>>& agentLabels();
// The label of an id, or the id itself when it has none (such as "custom").
std::string agentLabel(std::string_view id);
// codex, claude-code, cursor, agents: what init and setup skills accept.
const std::vector<std::string>& skillAgents();
// codex, claude-code, cursor: what setup mcp accepts.
const std::vector<std::string>& mcpAgents();

// The folder the agents keep their files under: on Windows USERPROFILE (HOME plays no part
// there), elsewhere HOME; else the system's record of the user; or
// "locate the home directory: ...".
base::Result<std::string> homeDir(const env& e);
// CODEX_HOME when not blank, else <home>/.codex.
std::string codexHome(const env& e, const std::string& home);
// CLAUDE_CONFIG_DIR when not blank, else <home>/.claude.
std::string claudeConfigDir(const env& e, const std::string& home);
// The configuration folder of an agent id; unknown ids get <home>/.agents.
std::string agentHome(const env& e, const std::string& home, std::string_view id);
// Whether the path is a folder (links followed); any error is false.
bool isDir(const std::string& path);
// The ids, in their order, whose configuration folder exists.
std::vector<std::string> detectAgents(const env& e, const std::string& home,
                                      const std::vector<std::string>& ids);
// The --agent list against the allowed ids (aliases mapped, "all" for every one, each id once),
// or the usage failure naming the unknown item. An empty value gives an empty list.
base::Result<std::vector<std::string>> parseAgents(std::string_view value,
                                                   const std::vector<std::string>& allowed);

// ---- finding programs ----------------------------------------------------------------------

// What a candidate path is (sys::statPath on the real system).
using statFunc = std::function<sys::FileInfo(const std::string&)>;

// The extensions tried after a name: on Windows PATHEXT (lower-cased) or .exe .cmd .bat, then
// none; elsewhere none.
std::vector<std::string> pathExtensions(std::string_view goos, std::string_view pathext);
// Splits a search list: at ":" elsewhere, at ";" on Windows where double quotes group.
std::vector<std::string> splitPathList(std::string_view goos, std::string_view list);
// The search itself over a given PATH and PATHEXT; `stat` tells what a candidate is.
std::optional<std::string> lookPathIn(std::string_view goos, std::string_view pathList,
                                      std::string_view pathext, std::string_view name,
                                      const statFunc& stat);
// The full path of an executable on the env's PATH.
std::optional<std::string> lookPath(const env& e, std::string_view name);

// ---- running programs ----------------------------------------------------------------------

// What one run of an agent's tool gave, as reported inside the set-up results.
struct externalResult {
  std::vector<std::string> command;  // the program's file name, then the arguments
  int exitCode = 0;                  // -1 when none is known
  std::string output;                // trimmed, at most 4000 bytes plus " ..."
};
// {"command": [...], "exit_code": N, "output": "..."} (output left out when empty).
json::Value externalResultJSON(const externalResult& r);

struct externalRun {
  externalResult result;  // its output holds both streams, in the order they came
  // The standard output alone, untrimmed (at most 1 MiB), for the callers that read it as data.
  std::string standardOutput;
  base::Error err;
};

// The environment of every child: the inherited one with HOME, USERPROFILE, PATH, CODEX_HOME and
// CLAUDE_CONFIG_DIR from the env's lookup (when not empty) in place of the inherited values.
std::vector<std::string> childEnv(const env& e);

// The process to start for a program and its arguments.
base::Result<sys::Launch> externalCommand(const env& e, const std::string& path,
                                          const std::vector<std::string>& args);

// Runs the program (90 seconds; 600 and attached to the terminal when interactive). The result
// is filled in also when there is an error.
externalRun runExternal(const base::Context& ctx, const env& e, bool interactive,
                        const std::string& path, const std::vector<std::string>& args);

// The last line of the trimmed text, or "no output".
std::string lastLine(std::string_view text);

// ---- Windows command lines (pure, so they are tested everywhere) ------------------------------

// Whether the last path element ends in .cmd or .bat (any case).
bool isBatchFile(std::string_view path);
// ComSpec, else %SystemRoot%\System32\cmd.exe, else C:\Windows\System32\cmd.exe.
std::string windowsShell(const env& e);
// "<shell>" /d /s /c ""<batch>" "<arg>" ..."; refuses words cmd.exe cannot carry safely.
base::Result<std::string> batchCommandLine(std::string_view shell, std::string_view batch,
                                           const std::vector<std::string>& args);
// The standard Windows quoting of one argument and of a whole argument list.
std::string windowsQuoteArg(std::string_view arg);
std::string windowsCommandLine(const std::vector<std::string>& words);

// ---- paths and files -----------------------------------------------------------------------

// "~" plus the path relative to home when the path lies inside it, else the path unchanged.
std::string displayPath(std::string_view home, std::string_view path,
                        std::string_view goos = buildOS);
// Lexical clean-up of a path (".", "..", repeated separators), as the system's rules for goos.
std::string cleanPath(std::string_view path, std::string_view goos = buildOS);

}  // namespace tessolvane
