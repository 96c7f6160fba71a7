// Whole-program tests that run the built executable: a termination request, a closed terminal
// and an interrupt while a refresh of the saved sign-in holds the credential lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

// Starts the program with the given words and environment; its output goes to `outPath`.
pid_t startProgram(const std::vector<std::string>& words, const std::vector<std::string>& vars,
                   const std::string& outPath) {
  std::vector<std::string> args = {TESSOLVANE_EXE};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = vars;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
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

}  // namespace
}  // namespace tessolvane
