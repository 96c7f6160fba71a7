// Whole-program tests that run the built executable: a termination request, a closed terminal
// and an interrupt while a refresh of the saved sign-in holds the credential lock, while the
// program waits for standard input at a terminal or on a pipe that stays open, or for a named
// file that never ends; and a second interrupt while a wait outlives the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"

namespace tessolvane {
namespace {

using namespace std::chrono_literals;
using standin::Answer;

// The program's argument and environment lists as execve takes them; `args` and `env` hold the
// texts.
struct CommandLine {
  CommandLine(const std::vector<std::string>& words, const std::vector<std::string>& vars)
      : args{TESSOLVANE_EXE}, env(vars) {
    args.insert(args.end(), words.begin(), words.end());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
};

// The signals that interrupt a run, at their default action in a started program whatever this
// test's starter ignores (a program keeps ignoring what it was started ignoring).
sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// Starts the program with the given words and environment; its output goes to `outPath` (or to
// `stdoutFd` when that is not negative), its standard input is `stdinFd` (/dev/null when
// negative).
pid_t startProgram(const std::vector<std::string>& words, const std::vector<std::string>& vars,
                   const std::string& outPath, int stdinFd = -1, int stdoutFd = -1) {
  CommandLine cl(words, vars);
  std::vector<char*>& argv = cl.argv;
  std::vector<char*>& envp = cl.envp;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  const sigset_t defaults = interruptSignals();
  posix_spawnattr_setsigdefault(&attr, &defaults);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the process to end; the wait status, or nothing when it is still running after
// `limit` (it is then killed).
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// Starts the program on a new pseudo-terminal, which is its controlling terminal and its standard
// input, output and error; `*terminal` is the other side.
pid_t startOnTerminal(const std::vector<std::string>& words, const std::vector<std::string>& vars,
                      int* terminal) {
  CommandLine cl(words, vars);
  const pid_t pid = ::forkpty(terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(cl.argv[0], cl.argv.data(), cl.envp.data());
    ::_exit(127);
  }
  return pid;
}

// Appends what the terminal writes within `waitMs`; false when nothing came.
bool readTerminal(int terminal, std::string& out, int waitMs) {
  pollfd p{terminal, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return false;
  char buf[1024];
  const ssize_t n = ::read(terminal, buf, sizeof buf);
  if (n <= 0) return false;
  out.append(buf, static_cast<size_t>(n));
  return true;
}

// Whether the program has its interrupt handling in place (SIGINT blocked in the main thread)
// and its main thread sleeps: it waits for input (or, with its output unread, to write).
bool waitingForInput(pid_t pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || stat.compare(close, 3, ") S") != 0) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    }
  }
  return false;
}

class SignalTest : public testing::ServiceTest {};

TEST_F(SignalTest, TerminationHangUpAndInterruptLeaveNoLockBehind) {
  // An expired sign-in and a token endpoint that does not answer: the refresh waits while it
  // holds the credential lock.
  server.on("POST", "/token", [] {
    Answer a = Answer::http(200, R"({"access_token":"new-at","expires_in":3600})");
    a.delay = 60s;
    return a;
  }());
  const std::string record =
      R"({"version":1,"auth_type":"oauth","base_url":")" + server.url() +
      R"(","oauth":{"mcp_url":")" + server.mcpURL() + R"(","client_id":"cid","token_endpoint":")" +
      server.url() +
      R"(/token","access_token":"old-at","refresh_token":"old-rt",)"
      R"("expires_at":"2020-01-01T00:00:00Z"},"saved_at":"2026-12-01T00:00:00Z"})"
      "\n";
  const std::string lock = credentialsFile() + ".lock";

  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(::strsignal(sig));
    writeCredentials(record);
    const std::string outPath = dir + "/out.txt";
    pid_t pid =
        startProgram({"whoami"},
                     {"TESSOLVANE_CONFIG_DIR=" + configDir, "TESSOLVANE_BASE_URL=" + server.url(),
                      "HOME=" + dir, "PATH=/usr/bin:/bin"},
                     outPath);
    ASSERT_GT(pid, 0);
    // The lock is there once the refresh has begun.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(lock) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(std::filesystem::exists(lock)) << "the refresh did not start";
    std::this_thread::sleep_for(50ms);  // well inside the wait for the token endpoint

    ASSERT_EQ(::kill(pid, sig), 0);
    std::optional<int> status = waitFor(pid, 10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    std::ifstream f(outPath);
    std::stringstream out;
    out << f.rdbuf();
    EXPECT_NE(out.str().find("canceled"), std::string::npos) << out.str();
    // Nothing left behind: no lock, no temporary file, the saved sign-in unchanged.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(configDir)) {
      left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"credentials.json"});
    EXPECT_EQ(readCredentials(), record);
  }
}

TEST_F(SignalTest, AnInterruptEndsEveryWaitForStandardInput) {
  // The program's own link on PATH: the binary that `uninstall` plans to remove.
  const std::string bin = dir + "/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(TESSOLVANE_EXE, bin + "/tessolvane");
  const std::vector<std::string> vars = {"TESSOLVANE_CONFIG_DIR=" + configDir,
                                         "TESSOLVANE_BASE_URL=" + server.url(), "HOME=" + dir,
                                         "PATH=" + bin};
  const std::vector<std::string> callInput = {"call", "google_serp_scrape", "--input",
                                              "-",    "--api-key",          "sk_test_1"};
  struct Case {
    std::string name;
    std::vector<std::string> words;
    int signal;          // sent to the program; 0: Ctrl-C typed at its terminal
    std::string prompt;  // what the terminal shows before the program waits
  } cases[] = {
      {"hidden API-key prompt", {"login", "--api-key"}, 0, "Tessolvane API key: "},
      {"--input - at a terminal", callInput, 0, ""},
      {"uninstall question", {"uninstall"}, 0, "Continue? [y/N] "},
      {"--input - on an open pipe", callInput, SIGINT, ""},
      {"API key on an open pipe", {"login", "--api-key"}, SIGTERM, ""},
      {"--draft - on an open pipe",
       {"brief", "shoes", "--draft", "-", "--api-key", "k"},
       SIGHUP,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool atTerminal = c.signal == 0;
    int terminal = -1;
    int pipeFds[2] = {-1, -1};
    const std::string outPath = dir + "/out.txt";
    pid_t pid = -1;
    if (atTerminal) {
      pid = startOnTerminal(c.words, vars, &terminal);
    } else {
      // Input that stops short of its end: the pipe stays open until the program has ended.
      ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
      ASSERT_EQ(::write(pipeFds[1], "{\"keyword\":", 11), 11);
      pid = startProgram(c.words, vars, outPath, pipeFds[0]);
      ::close(pipeFds[0]);
    }
    ASSERT_GT(pid, 0);

    std::string out;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while ((out.find(c.prompt) == std::string::npos || !waitingForInput(pid)) &&
           std::chrono::steady_clock::now() < until) {
      if (atTerminal) {
        readTerminal(terminal, out, 10);
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    EXPECT_TRUE(waitingForInput(pid)) << "the program does not wait for input: " << out;

    if (atTerminal) {
      ASSERT_EQ(::write(terminal, "\x03", 1), 1);  // the terminal turns it into SIGINT
    } else {
      ASSERT_EQ(::kill(pid, c.signal), 0);
    }
    std::optional<int> status = waitFor(pid, 10s);
    if (atTerminal) {
      while (readTerminal(terminal, out, 0)) {
      }
      termios mode{};
      ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
      EXPECT_NE(mode.c_lflag & ECHO, 0u) << "echo is still off";
      ::close(terminal);
    } else {
      ::close(pipeFds[1]);
      std::ifstream f(outPath);
      out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (!status.has_value()) {
      ADD_FAILURE() << "the program did not end: " << out;
      continue;
    }
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(*status), 1) << out;
    EXPECT_NE(out.find("canceled"), std::string::npos) << out;
    if (!c.prompt.empty()) {
      // The failure starts on a line of its own (the hidden prompt echoes nothing, the question
      // shows the terminal's "^C").
      EXPECT_NE(out.find("\r\nerror: canceled"), std::string::npos) << out;
    }
    // Nothing saved, sent or removed.
    EXPECT_FALSE(std::filesystem::exists(credentialsFile()));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(std::filesystem::is_symlink(bin + "/tessolvane"));
  }
}

TEST_F(SignalTest, AnInterruptEndsEveryReadOfANamedFile) {
  const std::vector<std::string> vars = {"TESSOLVANE_CONFIG_DIR=" + configDir,
                                         "TESSOLVANE_BASE_URL=" + server.url(), "HOME=" + dir,
                                         "PATH=/usr/bin:/bin"};
  const std::string fifo = dir + "/arguments";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto call = [](const std::string& path) {
    return std::vector<std::string>{"call", "google_serp_scrape", "--input",
                                    path,   "--api-key",          "sk_test_1"};
  };
  enum class Source { fifo, silentFifo, openPipe, terminal };
  struct Case {
    std::string name;
    std::vector<std::string> words;
    Source source;
  } cases[] = {
      {"--input FIFO without a writer", call(fifo), Source::fifo},
      {"--input FIFO whose writer sends nothing", call(fifo), Source::silentFifo},
      {"--draft FIFO without a writer",
       {"brief", "shoes", "--draft", fifo, "--api-key", "k"},
       Source::fifo},
      {"--input /dev/stdin on an open pipe", call("/dev/stdin"), Source::openPipe},
      {"--input /dev/stdin at a terminal", call("/dev/stdin"), Source::terminal},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(c.name + ", " + ::strsignal(sig));
      const std::string outPath = dir + "/out.txt";
      int terminal = -1;
      int writer = -1;
      pid_t pid = -1;
      if (c.source == Source::terminal) {
        pid = startOnTerminal(c.words, vars, &terminal);
      } else if (c.source == Source::openPipe) {
        // Input that stops short of its end: the pipe stays open until the program has ended.
        int pipeFds[2] = {-1, -1};
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        ASSERT_EQ(::write(pipeFds[1], "{\"keyword\":", 11), 11);
        writer = pipeFds[1];
        pid = startProgram(c.words, vars, outPath, pipeFds[0]);
        ::close(pipeFds[0]);
      } else {
        // A writer that holds the FIFO open and sends nothing (opened for reading too, so the
        // open does not wait for the program).
        if (c.source == Source::silentFifo) writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        pid = startProgram(c.words, vars, outPath);
      }
      ASSERT_GT(pid, 0);

      std::string out;
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (!waitingForInput(pid) && std::chrono::steady_clock::now() < until) {
        if (terminal >= 0) {
          readTerminal(terminal, out, 10);
        } else {
          std::this_thread::sleep_for(10ms);
        }
      }
      EXPECT_TRUE(waitingForInput(pid)) << "the program does not wait for input: " << out;

      const auto sent = std::chrono::steady_clock::now();
      if (terminal >= 0 && sig == SIGINT) {
        ASSERT_EQ(::write(terminal, "\x03", 1), 1);  // Ctrl-C typed at the terminal
      } else {
        ASSERT_EQ(::kill(pid, sig), 0);
      }
      std::optional<int> status = waitFor(pid, 10s);
      const auto took = std::chrono::steady_clock::now() - sent;
      if (terminal >= 0) {
        while (readTerminal(terminal, out, 0)) {
        }
        ::close(terminal);
      } else {
        std::ifstream f(outPath);
        out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      }
      if (writer >= 0) ::close(writer);
      if (!status.has_value()) {
        ADD_FAILURE() << "the program did not end: " << out;
        continue;
      }
      EXPECT_LT(took, 2s) << "a second is plenty for an interrupt to end the read";
      EXPECT_TRUE(WIFEXITED(*status)) << "ended by a signal";
      EXPECT_EQ(WEXITSTATUS(*status), 1) << out;
      EXPECT_NE(out.find("canceled"), std::string::npos) << out;
      EXPECT_EQ(out.find("read --"), std::string::npos) << "reported as a bad file: " << out;
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST_F(SignalTest, ASecondInterruptEndsAWaitThatTheFirstCannot) {
  // Output to a pipe that nobody reads: the program waits in write(), which no cancellation
  // reaches. The first interrupt cancels the run but leaves that wait; the second ends the
  // process at once, by the signal's own default action, so whoever started it (a shell running
  // a loop) sees death by that signal.
  const std::vector<std::string> vars = {"TESSOLVANE_CONFIG_DIR=" + configDir, "HOME=" + dir,
                                         "PATH=/usr/bin:/bin"};
  const std::pair<int, int> cases[] = {
      {SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGHUP, SIGINT}, {SIGINT, SIGHUP}};
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(std::string(::strsignal(first)) + ", then " + ::strsignal(second));
    int out[2] = {-1, -1};
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);  // far less than the reference document
    const pid_t pid = startProgram({"reference", "--json"}, vars, "", -1, out[1]);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!waitingForInput(pid) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(waitingForInput(pid)) << "the program does not wait to write";

    ASSERT_EQ(::kill(pid, first), 0);
    std::this_thread::sleep_for(200ms);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0)
        << "the first interrupt ended the program: this wait no longer shows the second";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, second), 0);
    std::optional<int> ended = waitFor(pid, 10s);
    const auto took = std::chrono::steady_clock::now() - sent;
    ::close(out[0]);
    ASSERT_TRUE(ended.has_value()) << "the second interrupt did not end the program";
    EXPECT_LT(took, 2s);
    ASSERT_TRUE(WIFSIGNALED(*ended)) << "exit status " << WEXITSTATUS(*ended);
    EXPECT_EQ(WTERMSIG(*ended), second);
  }
}

}  // namespace
}  // namespace tessolvane
