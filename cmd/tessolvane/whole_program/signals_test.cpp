// Whole-program tests that run the built executable: a termination request, a closed terminal
// and an interrupt while a refresh of the saved sign-in holds the credential lock, while the
// program waits for standard input at a terminal or on a pipe that stays open, or for a named
// file that never ends, or for the service while whoami and doctor read the account; and a second
// interrupt while a wait outlives the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "cmd/tessolvane/testing/terminal.hpp"

namespace tessolvane {
namespace {

using namespace std::chrono_literals;
using standin::Answer;

using testing::awaitPrompt;
using testing::finish;
using testing::waitFor;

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
    pid_t pid = testing::startProgram(
        TESSOLVANE_EXE, {"whoami"},
        {"TESSOLVANE_CONFIG_DIR=" + configDir, "TESSOLVANE_BASE_URL=" + server.url(), "HOME=" + dir,
         "PATH=/usr/bin:/bin"},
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
      pid = testing::startOnTerminal(TESSOLVANE_EXE, c.words, vars, &terminal);
    } else {
      // Input that stops short of its end: the pipe stays open until the program has ended.
      ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
      ASSERT_EQ(::write(pipeFds[1], "{\"keyword\":", 11), 11);
      pid = testing::startProgram(TESSOLVANE_EXE, c.words, vars, outPath, pipeFds[0]);
      ::close(pipeFds[0]);
    }
    ASSERT_GT(pid, 0);

    std::string out;
    EXPECT_TRUE(awaitPrompt(pid, terminal, out, c.prompt, 10s))
        << "the program does not wait for input: " << out;

    if (atTerminal) {
      ASSERT_EQ(::write(terminal, "\x03", 1), 1);  // the terminal turns it into SIGINT
    } else {
      ASSERT_EQ(::kill(pid, c.signal), 0);
    }
    std::optional<int> status = finish(pid, terminal, out, 10s);
    if (atTerminal) {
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
        pid = testing::startOnTerminal(TESSOLVANE_EXE, c.words, vars, &terminal);
      } else if (c.source == Source::openPipe) {
        // Input that stops short of its end: the pipe stays open until the program has ended.
        int pipeFds[2] = {-1, -1};
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        ASSERT_EQ(::write(pipeFds[1], "{\"keyword\":", 11), 11);
        writer = pipeFds[1];
        pid = testing::startProgram(TESSOLVANE_EXE, c.words, vars, outPath, pipeFds[0]);
        ::close(pipeFds[0]);
      } else {
        // A writer that holds the FIFO open and sends nothing (opened for reading too, so the
        // open does not wait for the program).
        if (c.source == Source::silentFifo) writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        pid = testing::startProgram(TESSOLVANE_EXE, c.words, vars, outPath);
      }
      ASSERT_GT(pid, 0);

      std::string out;
      EXPECT_TRUE(awaitPrompt(pid, terminal, out, "", 10s))
          << "the program does not wait for input: " << out;

      const auto sent = std::chrono::steady_clock::now();
      if (terminal >= 0 && sig == SIGINT) {
        ASSERT_EQ(::write(terminal, "\x03", 1), 1);  // Ctrl-C typed at the terminal
      } else {
        ASSERT_EQ(::kill(pid, sig), 0);
      }
      std::optional<int> status = finish(pid, terminal, out, 10s);
      const auto took = std::chrono::steady_clock::now() - sent;
      if (terminal >= 0) {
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

TEST_F(SignalTest, AnInterruptWhileTheServiceIsReadEndsInCanceledNotInAFinding) {
  // An answer that does not come while the program runs.
  const auto never = [](Answer a) {
    a.delay = 60s;
    return a;
  };
  const auto asked = [](const standin::Server& s, std::string_view path, std::string_view tool) {
    for (const auto& r : s.requests()) {
      if (r.path == path && (tool.empty() || r.tool == tool)) return true;
    }
    return false;
  };
  struct Case {
    std::string name, command;
    std::function<void(standin::Server&)> script;
    std::function<bool(const standin::Server&)> waiting;  // for the answer that does not come
  } cases[] = {
      {"whoami, usage figures", "whoami",
       [&](auto& s) { s.on("GET", "/api/v1/auth/usage", never(Answer::http(200, "{}"))); },
       [&](const auto& s) { return asked(s, "/api/v1/auth/usage", ""); }},
      {"whoami, account_info", "whoami",
       [&](auto& s) { s.onTool("account_info", never(Answer::toolJSON("{}"))); },
       [&](const auto& s) { return asked(s, "/mcp", "account_info"); }},
      {"doctor, initialize", "doctor",
       [&](auto& s) { s.onMethod("initialize", never(Answer::result("{}"))); },
       [&](const auto& s) { return !s.calls("initialize").empty(); }},
      {"doctor, account_info", "doctor",
       [&](auto& s) { s.onTool("account_info", never(Answer::toolJSON("{}"))); },
       [&](const auto& s) { return asked(s, "/mcp", "account_info"); }},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"--json=false", "--json"}) {
      SCOPED_TRACE(c.name + ", " + mode);
      standin::Server service;
      service.setCatalogue(standin::demoCatalogue());
      c.script(service);
      const std::string outPath = dir + "/out.txt";
      const pid_t pid = testing::startProgram(
          TESSOLVANE_EXE, {c.command, mode},
          {"TESSOLVANE_CONFIG_DIR=" + configDir, "TESSOLVANE_BASE_URL=" + service.url(),
           "TESSOLVANE_API_KEY=sk_test_1", "HOME=" + dir, "PATH=/usr/bin:/bin"},
          outPath);
      ASSERT_GT(pid, 0);
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (!c.waiting(service) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(c.waiting(service)) << "the program did not ask";

      const auto sent = std::chrono::steady_clock::now();
      ASSERT_EQ(::kill(pid, SIGINT), 0);
      // Well before the answer would come.
      std::optional<int> status = waitFor(pid, 10s);
      ASSERT_TRUE(status.has_value()) << "the program did not end";
      EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s)
          << "a second is plenty for an interrupt to end the wait";
      std::ifstream f(outPath);
      const std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(WIFEXITED(*status)) << "ended by a signal";
      EXPECT_EQ(WEXITSTATUS(*status), 1) << out;
      EXPECT_NE(out.find("canceled"), std::string::npos) << out;
      // Nothing said about what the interrupted read would have found.
      for (const char* claim : {"not available", "could not be read", "\"ok\": true", "FAIL",
                                "unavailable", "Credits:"}) {
        EXPECT_EQ(out.find(claim), std::string::npos) << claim << " in " << out;
      }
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
    const pid_t pid =
        testing::startProgram(TESSOLVANE_EXE, {"reference", "--json"}, vars, "", -1, out[1]);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    std::string unread;  // no terminal: nothing is read
    EXPECT_TRUE(awaitPrompt(pid, -1, unread, "", 10s)) << "the program does not wait to write";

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
