// Sign-in tests about POSIX itself: folder modes, other owners, processes killed or stopped
// while they hold the credential lock, and a proxy named in the environment.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/auth/login_fixture.hpp"
#include "packages/mcpclient/testing/lock_holder.hpp"

namespace tessolvane {
namespace {

using mcpclient::testing::Reaper;
using standin::Answer;
using testing::apiKeyRecord;
using testing::AuthTest;
using testing::BrowserLoginTest;
using testing::oauthRecord;

TEST_F(AuthTest, LoginClosesAConfigFolderOthersCanWrite) {
  ASSERT_EQ(::mkdir(configDir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(configDir.c_str(), 0777), 0);
  Outcome o = run({"login", "--api-key=k1"});
  ASSERT_EQ(o.code, 0) << o.err;
  struct stat st {};
  ASSERT_EQ(::stat(configDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(credentialsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AuthTest, NoRefreshInASharedConfigFolder) {
  // A scratch folder that everyone may write to (sticky bit): refused before the token endpoint
  // replaces the refresh token, so nothing is lost, and left as it is.
  writeCredentials(oauthRecord(server.url(), "2020-01-01T00:00:00Z"));
  ASSERT_EQ(::chmod(configDir.c_str(), 01777), 0);
  Outcome o = run({"whoami"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find(configDir + " can be written by other users"), std::string::npos) << o.err;
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/token");
  struct stat st {};
  ASSERT_EQ(::stat(configDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_EQ(readCredentials(), oauthRecord(server.url(), "2020-01-01T00:00:00Z"));
}

TEST_F(AuthTest, LoginAsRootKeepsTheUsersCredentialFileTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a credential file owned by another user";
  // `sudo -E tessolvane login --api-key`: root, with the user's configuration folder.
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  writeCredentials(apiKeyRecord(server.url(), "old-key"), 0640);
  ASSERT_EQ(::chmod(configDir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(configDir.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chown(credentialsFile().c_str(), kUser, kGroup), 0);

  Outcome o = run({"login", "--api-key"}, "new-key\n");
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(readCredentials().find(R"("api_key":"new-key")"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(credentialsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_gid, kGroup);
  // Owner-only, as every saved credential: a file the group can read would be refused.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Nothing of root's is left in the user's folder (no lock file, no temporary file).
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(configDir)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"credentials.json"});
}

// A real second process that takes the credential lock the way every command does and keeps
// it until it ends; -1 when it could not take it.
pid_t holdCredentialsLock(const std::string& path) {
  return mcpclient::testing::holdInChild(
      [&path] { return lockCredentials(base::Context::background(), path); });
}

// Cancels the context (an interrupt) once `ready` says so, or after `limit`.
std::thread interruptWhen(const base::Context& ctx, std::function<bool()> ready,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return std::thread([ctx, ready = std::move(ready), limit] {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ctx.cancel();
  });
}

int requestsTo(const standin::Server& server, const std::string& path) {
  int n = 0;
  for (const auto& r : server.requests()) n += r.path == path;
  return n;
}

TEST_F(AuthTest, AnInterruptedLogoutChangesNothing) {
  server.on("POST", "/revoke", [] {
    Answer a = Answer::http(200, "{}");
    a.delay = std::chrono::seconds(30);
    return a;
  }());
  server.on("POST", "/revoke", Answer::http(200, "{}"));  // for the logout run afterwards
  const std::string record = oauthRecord(server.url(), "2030-01-01T00:00:00Z");

  // While another process holds the lock, and while the revocation has not been answered.
  for (bool whileLocked : {true, false}) {
    SCOPED_TRACE(whileLocked ? "waiting for the lock" : "waiting for the revocation");
    server.clearRequests();
    writeCredentials(record);
    Reaper holder{whileLocked ? holdCredentialsLock(credentialsFile()) : 0};
    if (whileLocked) {
      ASSERT_GT(holder.pid, 0);
    }
    const base::Context ctx = base::Context::background().withCancel();
    const auto since = std::chrono::steady_clock::now();
    std::thread interrupt = interruptWhen(ctx, [&] {
      return whileLocked ? std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300)
                         : requestsTo(server, "/revoke") > 0;
    });
    const auto start = std::chrono::steady_clock::now();
    Outcome o = run({"logout", "--json"}, "", false, nullptr, ctx);
    interrupt.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_NE(o.out.find("\"type\": \"canceled\""), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("\"removed\""), std::string::npos) << o.out;
    EXPECT_EQ(readCredentials(), record);
    EXPECT_EQ(requestsTo(server, "/revoke"), whileLocked ? 0 : 1);
  }

  // Nothing was lost: the next logout revokes the grant and removes the file.
  server.clearRequests();
  Outcome again = run({"logout", "--json"});
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_NE(again.out.find("\"revoked\": true"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"removed\": true"), std::string::npos) << again.out;
  ASSERT_EQ(requestsTo(server, "/revoke"), 1);
  EXPECT_NE(server.requests()[0].body.find("token=old-rt"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(credentialsFile()));
}

TEST_F(BrowserLoginTest, ALockWhoseHolderWasKilledNeverBlocks) {
  scriptOAuth();
  writeCredentials(oauthRecord(server.url(), "2020-01-01T00:00:00Z"));
  Reaper holder{holdCredentialsLock(credentialsFile())};
  ASSERT_GT(holder.pid, 0);
  // Killed outright while it holds the lock: its lock file stays behind.
  ASSERT_EQ(::kill(holder.pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder.pid, nullptr, 0), holder.pid);
  holder.pid = 0;
  ASSERT_TRUE(std::filesystem::exists(credentialsFile() + ".lock"));

  const auto start = std::chrono::steady_clock::now();
  Outcome o = run({"whoami"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(requestsTo(server, "/token"), 1);
  EXPECT_NE(readCredentials().find(R"("refresh_token":"new-rt")"), std::string::npos);
}

TEST_F(BrowserLoginTest, AStoppedLockHolderKeepsItsLockAndTheSignIn) {
  scriptOAuth();
  const std::string record = oauthRecord(server.url(), "2020-01-01T00:00:00Z");
  writeCredentials(record);
  Reaper holder{holdCredentialsLock(credentialsFile())};
  ASSERT_GT(holder.pid, 0);
  // Stopped (Ctrl-Z) and, by its lock file's age, long ago: it still uses its refresh token.
  ASSERT_EQ(::kill(holder.pid, SIGSTOP), 0);
  timespec old[2];
  ::clock_gettime(CLOCK_REALTIME, &old[0]);
  old[0].tv_sec -= 60;
  old[1] = old[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, (credentialsFile() + ".lock").c_str(), old, 0), 0);

  const auto start = std::chrono::steady_clock::now();
  Outcome o = run({"whoami"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.err.find("timed out waiting for another Tessolvane process to update the saved "
                       "sign-in"),
            std::string::npos)
      << o.err;
  EXPECT_GE(took, std::chrono::seconds(15));
  EXPECT_LT(took, std::chrono::seconds(25));
  EXPECT_EQ(requestsTo(server, "/token"), 0);
  EXPECT_EQ(readCredentials(), record);
}

}  // namespace
}  // namespace tessolvane
