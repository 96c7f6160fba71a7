// This process and the programs it starts: its environment and executable, a child whose output
// is captured until it ends (or the context does), and a program started and left to run. The
// system calls behind them live in process-posix.cpp and process-win32.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace sys {

// The process to start for a program and its arguments.
struct Launch {
  std::string program;
  std::vector<std::string> args;  // without the program
  // Windows batch files run through the command interpreter with this command line, verbatim.
  bool rawCommandLine = false;
  // On Windows the child's whole command line (the words quoted by the caller); unused elsewhere.
  std::string commandLine;
};

// What happened to one child process.
struct ChildOutcome {
  base::Error startErr;  // it could not be started or waited for
  int exitCode = -1;     // -1 when it ended without a status (a signal)
  // The context ended while it ran, and it was ended: whatever its status, it did not finish.
  bool ended = false;
};

// The child's output stream a piece of its output came from.
enum class ChildStream { standardOutput, standardError };

// Receives the child's output as it comes, piece by piece, each with its stream. The pieces of
// both streams come in the order they arrived; when both streams hold output at once, the
// standard output that was there before the standard error is passed on first.
using OutputSink = std::function<void(ChildStream, const char*, size_t)>;

// Runs the program with exactly the environment `envList` ("NAME=value" entries) and waits for
// it. The child runs in a process group of its own. An interactive child reads this process's
// standard input; when that is the terminal and this process is in its foreground, the child's
// group gets the foreground while it runs (so Ctrl-C and Ctrl-Z typed there reach the child, as
// with a shell's job), and afterwards the terminal comes back with the mode it had before the
// child started. A child interrupted there by Ctrl-C passes the interrupt on to this process. A
// child that is not interactive reads nothing. Its standard output and standard error are
// captured apart, so a caller can read the one as data and still show both. When the context
// ends, the child's group is ended as a shell ends a job: SIGTERM, about two seconds' grace,
// then SIGKILL. The child starts with no blocked signals, default signal actions and no
// descriptors of this process but its three standard streams.
ChildOutcome runChild(const base::Context& ctx, const Launch& launch,
                      const std::vector<std::string>& envList, bool interactive,
                      const OutputSink& sink);

// Starts the program (on Windows its full path, the only place looked at; elsewhere looked up on
// PATH) with exactly the environment `envList`, its output thrown away and no descriptors of this
// process but its standard input, and does not wait for it; "exec: <program>: <reason>" when it
// cannot be started.
base::Error startDetached(const Launch& launch, const std::vector<std::string>& envList);

// The program startDetached starts for one of the system's own commands, such as "rundll32": on
// Windows the full path of its .exe in the system folder; elsewhere the name, looked up on PATH.
base::Result<std::string> systemProgram(std::string_view name);

// This process's environment as "NAME=value" entries.
std::vector<std::string> environment();

// The operating system's record of the running program's path.
base::Result<std::string> executablePath();

// Whether a user id (as the socket tables give it) is the user running this process, or root.
// Windows tells no such ids, and none are asked for there.
bool isThisUserOrRoot(uint32_t uid);

// The home folder in the system's record of the user (not the environment); "$HOME is not
// defined" (POSIX) or "%userprofile% is not defined" (Windows) when there is none.
base::Result<std::string> userHomeDir();

}  // namespace sys
