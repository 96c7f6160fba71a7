// The saved sign-in's files as POSIX systems keep them: permission bits, FIFOs, owners, and
// locks held by other processes, which remove their lock files as they let go.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include "packages/json/json.hpp"
#include "packages/mcpclient/files.hpp"
#include "packages/mcpclient/oauth_fixture_test.hpp"
#include "packages/mcpclient/testing/lock_contention.hpp"
#include "packages/mcpclient/testing/lock_holder.hpp"
#include "packages/mcpclient/testing/temp_folder.hpp"
#include "packages/sys/files.hpp"

// LockFile's moment between opening the lock file and locking it, which no timing reaches every
// run: this program's flock runs a test's step there first, once, then asks the system.
namespace {
std::function<void()> beforeFlock;
}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
  if (beforeFlock) std::exchange(beforeFlock, nullptr)();
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeServer;
using testing::Recorded;

base::Context bg() {
  return base::Context::background();
}

using testing::backdate;
using testing::TempDir;

std::string readFile(const std::string& path) {
  return testing::readWhole(path);
}

void writeFile(const std::string& path, const std::string& data, mode_t mode = 0600) {
  { std::ofstream(path, std::ios::binary) << data; }
  ::chmod(path.c_str(), mode);
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// ---- WritePrivateJSON ------------------------------------------------------------------------

TEST(WritePrivateJSONTest, CreatesOwnerOnlyFolderAndFile) {
  TempDir dir;
  const std::string path = dir / "a/b/credentials.json";
  json::Value v = json::Value::object();
  v.set("version", 1);
  v.set("key", "<v&>");
  ASSERT_FALSE(WritePrivateJSON(bg(), path, v));
  EXPECT_EQ(readFile(path), "{\"version\":1,\"key\":\"<v&>\"}\n");
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_EQ(modeOf(dir / "a/b"), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);

  v.set("version", 2);
  ASSERT_FALSE(WritePrivateJSON(bg(), path, v));
  EXPECT_EQ(readFile(path), "{\"version\":2,\"key\":\"<v&>\"}\n");
  EXPECT_EQ(dir.names("a/b"), (std::vector<std::string>{"credentials.json"}));
}

TEST(WritePrivateJSONTest, AFolderOthersCanWriteIsClosedOrRefused) {
  TempDir dir;
  // The user's own folder that others could write to is closed to them.
  for (mode_t mode : {0777, 0775, 0757, 0722}) {
    const std::string own = dir / "own";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(own.c_str(), mode), 0);
    EXPECT_FALSE(WritePrivateJSON(bg(), own + "/credentials.json", json::Value(1))) << mode;
    EXPECT_EQ(modeOf(own), 0700u) << std::oct << mode;
    EXPECT_EQ(readFile(own + "/credentials.json"), "1\n");
    ASSERT_EQ(std::system(("rm -rf '" + own + "'").c_str()), 0);
  }
  // One that is only readable by others is left as it is.
  const std::string readable = dir / "readable";
  ASSERT_EQ(::mkdir(readable.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(readable.c_str(), 0755), 0);
  EXPECT_FALSE(WritePrivateJSON(bg(), readable + "/credentials.json", json::Value(1)));
  EXPECT_EQ(modeOf(readable), 0755u);

  // A shared scratch folder (sticky bit), and one of another user, are refused untouched.
  std::vector<std::string> shared = {dir / "scratch"};
  ASSERT_EQ(::mkdir(shared[0].c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared[0].c_str(), 01777), 0);
  if (::geteuid() == 0) {
    shared.push_back(dir / "theirs");
    ASSERT_EQ(::mkdir(shared[1].c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared[1].c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(shared[1].c_str(), 0777), 0);
  }
  for (const std::string& folder : shared) {
    const mode_t before = modeOf(folder);
    base::Error err = WritePrivateJSON(bg(), folder + "/credentials.json", json::Value(1));
    ASSERT_TRUE(err) << folder;
    EXPECT_EQ(err.message(), folder +
                                 " can be written by other users and is not a private folder of "
                                 "yours; save the credentials in a folder of your own "
                                 "(TESSOLVANE_CONFIG_DIR)");
    EXPECT_EQ(modeOf(folder), before);
    EXPECT_TRUE(dir.names(folder.substr(dir.path().size() + 1)).empty());
  }
}

TEST(WritePrivateJSONTest, FailedWriteLeavesOldContentAndNoTemporary) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  writeFile(path, "{\"old\":true}\n");
  // In a child, a file-size limit makes the write itself fail.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    base::Error err = WritePrivateJSON(bg(), path, json::Value(std::string(4096, 'x')));
    ::_exit(err && err.message().find("write") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(path), "{\"old\":true}\n");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"credentials.json"}));
}

// ---- ReadPrivateJSON -------------------------------------------------------------------------

TEST(ReadPrivateJSONTest, RefusesAFIFOAndAFileOthersCanRead) {
  TempDir dir;
  json::Value v;
  base::Error err;

  // Nobody writes to the FIFO: reading it must not wait.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  err = ReadPrivateJSON(bg(), fifo, v);
  EXPECT_EQ(err.message(), fifo + " is not a regular file");

  const std::string shared = dir / "shared.json";
  for (mode_t mode : {0644, 0640, 0604, 0620}) {
    writeFile(shared, "{}", mode);
    err = ReadPrivateJSON(bg(), shared, v);
    ASSERT_TRUE(err) << std::oct << mode;
    EXPECT_TRUE(err.is(ErrCredentialsNotPrivate()));
    EXPECT_EQ(err.message().rfind("saved Tessolvane credentials are not private", 0), 0u);
    EXPECT_NE(err.message().find("chmod 600 " + shared), std::string::npos) << err.message();
  }
}

// ---- LockFile --------------------------------------------------------------------------------

// Waits `limit` for a lock another holds: the wait times out, and not before `limit`.
void expectLockTimesOut(const std::string& path, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  auto waited = LockFile(bg(), path, limit);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(),
            "timed out waiting for another Tessolvane process to update the saved sign-in");
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
}

TEST(LockFileTest, TheLockFileIsPrivateAndGoesWithItsHolder) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  auto unlock = LockFile(bg(), path, 1s);
  ASSERT_TRUE(unlock.ok()) << unlock.error().message();
  EXPECT_EQ(modeOf(path + ".lock"), 0600u);
  (*unlock)();
  EXPECT_TRUE(dir.names().empty());

  // One left behind by a process that ended without removing it goes too.
  writeFile(path + ".lock", "");
  backdate(path + ".lock", 3600);
  unlock = LockFile(bg(), path, 0s);
  ASSERT_TRUE(unlock.ok()) << unlock.error().message();
  (*unlock)();
  EXPECT_TRUE(dir.names().empty());
}

// A real second process that takes the lock through LockFile and keeps it until it ends; -1
// when it could not take it.
pid_t holdLockInChild(const std::string& path) {
  return testing::holdInChild([&path] { return LockFile(base::Context::background(), path, 5s); });
}

TEST(LockFileTest, AKilledHolderNeverBlocks) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  const pid_t holder = holdLockInChild(path);
  ASSERT_GT(holder, 0);
  EXPECT_FALSE(LockFile(bg(), path, 60ms).ok());

  // Killed outright: it removes nothing, and the system ends its lock.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"credentials.json.lock"}));
  auto start = std::chrono::steady_clock::now();
  auto unlock = LockFile(bg(), path, 0s);
  ASSERT_TRUE(unlock.ok()) << unlock.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  (*unlock)();
}

TEST(LockFileTest, ALockFileRootLeftBehindDoesNotLockTheUserOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a lock taken by root in a user's folder";
  constexpr uid_t kUser = 65534;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), kUser, kUser), 0);
  const std::string path = dir / "credentials.json";
  const pid_t holder = holdLockInChild(path);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  struct stat st {};
  ASSERT_EQ(::stat((path + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The user takes the lock at once.
  const pid_t user = ::fork();
  if (user == 0) {
    if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(2);
    auto unlock = LockFile(base::Context::background(), path, 0s);
    ::_exit(unlock.ok() ? 0 : 1);
  }
  ASSERT_GT(user, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(user, &status, 0), user);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LockFileTest, AStoppedHolderKeepsItsLockHoweverOld) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  const testing::Reaper holder{holdLockInChild(path)};
  ASSERT_GT(holder.pid, 0);
  ASSERT_EQ(::kill(holder.pid, SIGSTOP), 0);
  // The lock file looks a minute old, as it would after a long Ctrl-Z.
  backdate(path + ".lock", 60);

  ASSERT_NO_FATAL_FAILURE(expectLockTimesOut(path, 200ms));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"credentials.json.lock"}));
}

TEST(LockFileTest, AChildProgramDoesNotInheritTheLock) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  auto unlock = LockFile(bg(), path, 1s);
  ASSERT_TRUE(unlock.ok());
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  // Once the child runs the other program, none of its descriptors is the lock file.
  const std::string fds = "/proc/" + std::to_string(child) + "/fd";
  bool execed = false;
  for (int i = 0; i < 200 && !execed; ++i) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    comm >> name;
    execed = name == "sleep";
    if (!execed) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(execed);
  std::vector<std::string> open;
  if (DIR* d = ::opendir(fds.c_str())) {
    while (dirent* e = ::readdir(d)) {
      char target[4096];
      const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n > 0) open.emplace_back(target, static_cast<size_t>(n));
    }
    ::closedir(d);
  }
  for (const auto& t : open) EXPECT_EQ(t.find(".lock"), std::string::npos) << t;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  (*unlock)();
}

TEST(LockFileTest, StaysExclusiveWhileHoldersRemoveTheFile) {
  TempDir dir;
  const testing::LockContention c = testing::contendBesideAnOldLockFile(dir / "credentials.json");
  EXPECT_EQ(c.taken, 100);
  EXPECT_EQ(c.overlaps, 0);
  EXPECT_TRUE(dir.names().empty());
}

TEST(LockFileTest, AWaiterWhoseLockFileWasReplacedStartsOver) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  auto before = LockFile(bg(), path, 1s);
  ASSERT_TRUE(before.ok()) << before.error().message();
  // Once the waiter has the file open, the holder before it lets go, removing the file, and a
  // third takes the lock on a new one: the file the waiter then locks is no lock at all.
  std::function<void()> third;
  struct Reset {
    ~Reset() { beforeFlock = nullptr; }
  } reset;
  beforeFlock = [&] {
    (*before)();
    auto taken = LockFile(bg(), path, 0s);
    ASSERT_TRUE(taken.ok()) << taken.error().message();
    third = *taken;
  };
  ASSERT_NO_FATAL_FAILURE(expectLockTimesOut(path, 60ms));
  ASSERT_TRUE(third);
  third();
  auto after = LockFile(bg(), path, 0s);
  ASSERT_TRUE(after.ok()) << after.error().message();
  (*after)();
  EXPECT_TRUE(dir.names().empty());
}

TEST(LockFileTest, UnlockRemovesOnlyItsOwnLockFile) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  const std::string lock = path + ".lock";
  auto unlock = LockFile(bg(), path, 1s);
  ASSERT_TRUE(unlock.ok());
  // The path was made to name another file meanwhile (by hand, or by an older version that took
  // ours for stale): that file is not ours to remove.
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  writeFile(lock, "");
  (*unlock)();
  EXPECT_EQ(::access(lock.c_str(), F_OK), 0);
}

std::string tokens(const std::string& access, const std::string& refresh, int64_t expiresIn) {
  return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
         R"(","token_type":"Bearer","expires_in":)" + std::to_string(expiresIn) + "}";
}

// ---- across processes ------------------------------------------------------------------------

// The saved sign-in in one file, guarded by the lock file beside it.
class FilePersister : public Persister {
 public:
  explicit FilePersister(std::string path) : path_(std::move(path)) {}
  base::Result<OAuthState> Load(const base::Context&) override {
    OAuthState s;
    if (auto err = ReadPrivateJSON(
            bg(), path_, [&](const json::Value& v) { return oauthStateFromJSON(v, s); })) {
      return err;
    }
    return s;
  }
  base::Result<std::function<void()>> Lock(const base::Context& ctx) override {
    return LockFile(ctx, path_, 10s);
  }
  base::Error Save(const base::Context&, const OAuthState& s) override {
    return WritePrivateJSON(bg(), path_, oauthStateToJSON(s));
  }

 private:
  std::string path_;
};

TEST(TokenSourceProcessesTest, ExactlyOneRefreshAcrossProcesses) {
  FakeServer server;
  std::atomic<int> accepted{0};
  server.on("POST", "/token", [&](const Recorded& r) {
    std::this_thread::sleep_for(20ms);  // keep the refresh in flight while others queue
    if (r.body.find("refresh_token=old-rt") != std::string::npos && accepted++ == 0) {
      return Answer{200, tokens("new-at", "new-rt", 3600)};
    }
    return Answer{400, R"({"error":"invalid_grant"})"};
  });

  TempDir dir;
  const std::string path = dir / "credentials.json";
  const std::string mcp = "https://tessolvane.com/mcp";
  const auto now =
      std::chrono::time_point_cast<base::Time::duration>(std::chrono::system_clock::now());
  OAuthState expired{mcp, "cid", server.url() + "/token", "", "old-at", "old-rt", now - 1h};
  ASSERT_FALSE(WritePrivateJSON(bg(), path, oauthStateToJSON(expired)));

  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char b;
      (void)::read(gate[0], &b, 1);  // all start together once the gate closes
      auto ts = NewTokenSource(expired, std::make_shared<FilePersister>(path), "tessolvane login");
      ts->SetHTTPClient(HTTPClient(curlTransport(), 10s));
      auto tok = ts->Token(bg(), mcp);
      if (!tok.ok()) std::fprintf(stderr, "child: %s\n", tok.error().message().c_str());
      ::_exit(tok.ok() && *tok == "new-at" && ts->State().RefreshToken == "new-rt" ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
  }

  EXPECT_EQ(server.count("/token"), 1u);
  OAuthState saved;
  ASSERT_FALSE(ReadPrivateJSON(bg(), path,
                               [&](const json::Value& v) { return oauthStateFromJSON(v, saved); }));
  EXPECT_EQ(saved.AccessToken, "new-at");
  EXPECT_EQ(saved.RefreshToken, "new-rt");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"credentials.json"}));
}

}  // namespace
}  // namespace mcpclient
