/*
 * Exercises the saved sign-in from the disk upwards: private JSON files are written and read back,
 * the lock beside them is contended, and a token source refreshes itself against a fake server.
 * The file and lock tests use real files in temporary folders. The token source tests put an
 * in-memory persister in place of the disk and hold the clock at kNow, so expiry is plain
 * arithmetic and not a race with real time. Their starting state holds old-at and old-rt, and the
 * default server answer gives new-at and new-rt, so the token a call returns tells where it came
 * from.
 */
#include "packages/mcpclient/files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "packages/json/json.hpp"
#include "packages/mcpclient/oauth_fixture_test.hpp"
#include "packages/mcpclient/testing/lock_contention.hpp"
#include "packages/mcpclient/testing/temp_folder.hpp"
#include "packages/sys/files.hpp"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::backdate;
using testing::FakeServer;
using testing::Recorded;
using testing::TempDir;

// The build has to define this macro as a value, 0 or 1, on each platform. As a constant instead
// of an #ifdef it keeps both name shapes below compiled everywhere.
constexpr bool kWindows = MCPCLIENT_TEST_WINDOWS;

base::Context bg() {
  return base::Context::background();
}

std::string readFile(const std::string& path) {
  return testing::readWhole(path);
}

// A file only its owner may read and write, as the saved sign-in is.
void writeFile(const std::string& path, const std::string& data) {
  { std::ofstream(path, std::ios::binary) << data; }
  namespace fs = std::filesystem;
  // The stream was a temporary, so the data is flushed and the file closed by now. `replace` also
  // drops the group and other bits that the umask let through, which adding the owner's bits would
  // keep.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// ---- WritePrivateJSON ------------------------------------------------------------------------

TEST(WritePrivateJSONTest, FailedRenameLeavesTargetAndNoTemporary) {
  TempDir dir;
  // A folder that is not empty cannot be replaced by a file.
  const std::string path = dir / "credentials.json";
  ASSERT_TRUE(std::filesystem::create_directory(path));
  writeFile(path + "/keep", "old");
  base::Error err = WritePrivateJSON(bg(), path, json::Value("new"));
  ASSERT_TRUE(err);
  EXPECT_EQ(readFile(path + "/keep"), "old");
  // The temporary is made beside its target, so one left behind would show up here as a second
  // name.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"credentials.json"}));
}

TEST(WritePrivateJSONTest, RemovesOnlyTheTemporariesOfWritersThatDied) {
  // A writer killed mid-write leaves its temporary, with the whole record in it. The next write
  // removes it once no live writer can own it; another writer's file, however old, stays, and
  // so does a user's file whose name only begins as a temporary's does.
  TempDir dir;
  // The writer's random part: six letters or digits from mkstemp, eight lower-case letters or
  // digits on Windows. The other system's shape is not this writer's.
  const auto shaped = [](const std::string& six, const std::string& eight) {
    return ".credentials-" + (kWindows ? eight : six);
  };
  // The ages bracket the limit: 20 seconds still counts as a live writer, 31 does not. The rows
  // that stay at 3600 seconds each break the name's shape in one way: a suffix, the other system's
  // length, a character outside the allowed set, or another prefix.
  const struct {
    std::string name;
    int age;  // seconds
    bool stays;
  } files[] = {
      {shaped("dEad01", "dead0001"), 31, false},
      {shaped("dead02", "dead0002"), 3600, false},
      {shaped("live01", "live0001"), 0, true},
      {shaped("live02", "live0002"), 20, true},
      {shaped("dead03", "dead0003") + ".bak", 3600, true},
      {shaped("dead0004", "dead04"), 3600, true},
      {shaped("dead-5", "DEAD0005"), 3600, true},
      {".credentials-backup.json", 3600, true},
      {".credentials-old", 3600, true},
      {".mcp.json.tmpold001", 3600, true},
      {"credentials.json.bak", 3600, true},
  };
  for (const auto& f : files) {
    writeFile(dir / f.name, R"({"refresh_token":"rt"})");
    // Backdating follows the write, because writing sets the modification time to now.
    if (f.age > 0) backdate(dir / f.name, f.age);
  }
  // An error converts to true, so ASSERT_FALSE demands success. This one write has to do both
  // jobs, saving the record and clearing the dead temporaries.
  ASSERT_FALSE(WritePrivateJSON(bg(), dir / "credentials.json", json::Value(1)));
  for (const auto& f : files) {
    EXPECT_EQ(std::filesystem::exists(dir / f.name), f.stays) << f.name;
  }
  EXPECT_EQ(readFile(dir / "credentials.json"), "1\n");
}

// ---- ReadPrivateJSON -------------------------------------------------------------------------

TEST(ReadPrivateJSONTest, Refusals) {
  TempDir dir;
  json::Value v;

  // A missing file stays recognisable as such through isNotExist, so a caller can tell "never
  // signed in" from a damaged file.
  base::Error err = ReadPrivateJSON(bg(), dir / "missing.json", v);
  ASSERT_TRUE(err);
  EXPECT_TRUE(sys::isNotExist(err)) << err.message();

  err = ReadPrivateJSON(bg(), dir.path(), v);
  EXPECT_EQ(err.message(), dir.path() + " is not a regular file");

  const std::string broken = dir / "broken.json";
  writeFile(broken, "{\"a\":");
  EXPECT_EQ(ReadPrivateJSON(bg(), broken, v).message(), "saved Tessolvane credentials are invalid");
  // The first document is valid by itself; what follows it makes the whole file invalid.
  writeFile(broken, "{} {}");
  EXPECT_EQ(ReadPrivateJSON(bg(), broken, v).message(), "saved Tessolvane credentials are invalid");
  writeFile(broken, "{\"client_id\":3}");
  OAuthState s;
  // Well-formed JSON whose client_id is a number: the decoding callback refuses it, and the caller
  // sees the same text as for a syntax error.
  EXPECT_EQ(ReadPrivateJSON(bg(), broken,
                            [&](const json::Value& doc) { return oauthStateFromJSON(doc, s); })
                .message(),
            "saved Tessolvane credentials are invalid");
}

TEST(ReadPrivateJSONTest, SizeCapIsOneMebibyte) {
  TempDir dir;
  const std::string path = dir / "big.json";
  // Two quotes and 1,048,574 letters make exactly 1,048,576 bytes, the largest file accepted.
  std::string doc = "\"" + std::string((1 << 20) - 2, 'a') + "\"";
  writeFile(path, doc);
  json::Value v;
  ASSERT_FALSE(ReadPrivateJSON(bg(), path, v));
  EXPECT_EQ(v.text().size(), (1u << 20) - 2);

  // A trailing space is legal JSON, so the one byte above the cap is the sole reason for this
  // refusal.
  writeFile(path, doc + " ");
  EXPECT_EQ(ReadPrivateJSON(bg(), path, v).message(), "saved Tessolvane credentials are too large");
}

TEST(ReadPrivateJSONTest, ReadsWhatWritePrivateJSONWrote) {
  TempDir dir;
  // The empty fourth field and the unset expiry have to survive the round trip as well as the
  // filled ones.
  OAuthState s{"https://x/mcp", "cid", "https://x/token", "", "at", "rt", {}};
  ASSERT_FALSE(WritePrivateJSON(bg(), dir / "c.json", oauthStateToJSON(s)));
  OAuthState back;
  ASSERT_FALSE(ReadPrivateJSON(bg(), dir / "c.json",
                               [&](const json::Value& v) { return oauthStateFromJSON(v, back); }));
  EXPECT_EQ(back, s);
}

// ---- LockFile --------------------------------------------------------------------------------

// Waits `limit` for a lock another holds: the wait times out, and not before `limit`.
void expectLockTimesOut(const std::string& path, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  auto waited = LockFile(bg(), path, limit);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(),
            "timed out waiting for another Tessolvane process to update the saved sign-in");
  // Measured on the steady clock, so a change of the system time cannot make the wait look
  // shorter.
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
}

TEST(LockFileTest, TakeWaitTimeOutAndRelease) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  // Holder and waiter are both in this process, so the lock has to shut out a second call from the
  // same process too.
  auto unlock = LockFile(bg(), path, 1s);
  ASSERT_TRUE(unlock.ok()) << unlock.error().message();

  // A failed ASSERT inside the helper returns from the helper alone; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(expectLockTimesOut(path, 120ms));

  // Released while another waits: the waiter gets it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(60ms);
    (*unlock)();
  });
  auto third = LockFile(bg(), path, 5s);
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable terminates the program.
  releaser.join();
  ASSERT_TRUE(third.ok()) << third.error().message();
  (*third)();
}

TEST(LockFileTest, CancelEndsTheWait) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  auto held = LockFile(bg(), path, 1s);
  ASSERT_TRUE(held.ok());
  auto ctx = bg().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    ctx.cancel();
  });
  // The limit is far beyond the 30 ms before the cancel, so the wait should end through the
  // context and not by timing out, which gives a different error.
  auto waited = LockFile(ctx, path, 10s);
  canceller.join();
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(waited.error().is(base::errCanceled()));
  (*held)();
}

TEST(LockFileTest, ALockFileWithoutAHolderIsTakenAtOnce) {
  // Left behind by a process that ended without removing it, however long ago.
  for (int age : {0, 29, 31, 3600}) {
    SCOPED_TRACE(age);
    TempDir dir;
    const std::string path = dir / "credentials.json";
    const std::string lock = path + ".lock";
    writeFile(lock, "");
    backdate(lock, age);
    auto start = std::chrono::steady_clock::now();
    // With no time to wait, the first attempt has to succeed. The ages from 0 to 3600 seconds show
    // that how old the file is plays no part, unlike with the temporaries above.
    auto unlock = LockFile(bg(), path, 0s);
    ASSERT_TRUE(unlock.ok()) << unlock.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    (*unlock)();
  }
}

TEST(LockFileTest, StaysExclusiveAmongThreads) {
  TempDir dir;
  const testing::LockContention c = testing::contendBesideAnOldLockFile(dir / "credentials.json");
  // Counted along with the overlaps, since zero overlaps would also come out if no thread ever got
  // the lock.
  EXPECT_EQ(c.taken, 100);
  EXPECT_EQ(c.overlaps, 0);
}

// ---- TokenSource -----------------------------------------------------------------------------

const base::Time kNow = base::Time(std::chrono::seconds(1'767'225'600));  // 2026-01-01

// The tokens are spliced in without escaping, so they must hold no quote or backslash. The
// lifetime is 64 bits wide so that a test can send the largest one.
std::string tokens(const std::string& access, const std::string& refresh, int64_t expiresIn) {
  return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
         R"(","token_type":"Bearer","expires_in":)" + std::to_string(expiresIn) + "}";
}

// Keeps the saved state in memory and counts what the token source does with it.
class MemoryPersister : public Persister {
 public:
  base::Result<OAuthState> Load(const base::Context&) override {
    ++loads;
    if (loadErr) return loadErr;
    return saved;
  }
  base::Result<std::function<void()>> Lock(const base::Context&) override {
    // A refused lock is not counted, so `unlocks == locks` holds exactly when each lock that was
    // granted has been released.
    if (lockErr) return lockErr;
    ++locks;
    // The returned function points back at this object, so the persister has to outlive it.
    return std::function<void()>([this] { ++unlocks; });
  }
  base::Error Save(const base::Context& ctx, const OAuthState& s) override {
    ++saves;
    // Noted before saveErr is looked at, so it describes the latest attempt, failed or not.
    savedAfterTheContextEnded = static_cast<bool>(ctx.err());
    if (saveErr) return saveErr;
    saved = s;
    return {};
  }

  // Changed by a Save that succeeds, or by the test itself. Left empty, it is an incomplete state,
  // which the token source passes over in favour of its own.
  OAuthState saved;
  base::Error loadErr, lockErr, saveErr;
  // Plain counters without a lock: the test that calls Token from several threads runs without a
  // persister.
  int loads = 0, locks = 0, unlocks = 0, saves = 0;
  bool savedAfterTheContextEnded = false;
};

class TokenSourceTest : public ::testing::Test {
 protected:
  // The default answer; a test that needs another one registers it again for the same path.
  void SetUp() override { server.answer("POST", "/token", 200, tokens("new-at", "new-rt", 3600)); }

  // `left` is the access token's remaining life at kNow; a negative value gives one that has
  // already expired.
  OAuthState state(base::Duration left) {
    return OAuthState{mcp, "cid", server.url() + "/token", "", "old-at", "old-rt", kNow + left};
  }
  // Without a persister the state lives in memory alone, with no lock taken and nothing saved.
  std::shared_ptr<TokenSource> source(OAuthState s, std::shared_ptr<Persister> p = nullptr) {
    auto ts = NewTokenSource(std::move(s), std::move(p), "tessolvane login");
    ts->SetHTTPClient(HTTPClient(curlTransport(), 10s));
    ts->setClock([] { return kNow; });
    return ts;
  }

  FakeServer server;
  // Serves as a name to compare and as the `resource` parameter; the requests themselves go to the
  // fake server's /token.
  const std::string mcp = "https://tessolvane.com/mcp";
};

TEST_F(TokenSourceTest, UsableUntilSixtySecondsBeforeExpiry) {
  // A token needs more than 60 seconds left: 61 is handed out as it is, and exactly 60 already
  // causes a refresh.
  auto ts = source(state(61s));
  auto tok = ts->Token(bg(), mcp);
  ASSERT_TRUE(tok.ok()) << tok.error().message();
  EXPECT_EQ(*tok, "old-at");
  EXPECT_EQ(server.count("/token"), 0u);

  ts = source(state(60s));
  // The second round has to be served from memory, as the new token has 3600 seconds left; hence
  // one request for two calls.
  for (int i = 0; i < 2; ++i) {
    tok = ts->Token(bg(), mcp);
    ASSERT_TRUE(tok.ok()) << tok.error().message();
    EXPECT_EQ(*tok, "new-at");
  }
  EXPECT_EQ(server.count("/token"), 1u);
  // The whole body is compared, so the order of the parameters and the percent-encoding of the
  // address count too.
  EXPECT_EQ(server.requests()[0].body,
            "client_id=cid&grant_type=refresh_token&refresh_token=old-rt&resource=https%3A%2F%"
            "2Ftessolvane.com%2Fmcp");
  OAuthState now = ts->State();
  EXPECT_EQ(now.RefreshToken, "new-rt");
  EXPECT_EQ(now.ExpiresAt, kNow + 3600s);
}

TEST_F(TokenSourceTest, InvalidateForcesARefresh) {
  auto ts = source(state(3h));
  // Neither an empty token nor one that is not current may drop the good one. Otherwise a caller
  // reporting a token that has since been replaced would cause a needless refresh.
  ts->Invalidate("");
  ts->Invalidate("someone-else");
  EXPECT_EQ(*ts->Token(bg(), mcp), "old-at");
  EXPECT_EQ(server.count("/token"), 0u);

  ts->Invalidate("old-at");
  EXPECT_EQ(*ts->Token(bg(), mcp), "new-at");
  EXPECT_EQ(server.count("/token"), 1u);
  // The refresh uses up the invalidation, so the new token is handed out again without another
  // request.
  EXPECT_EQ(*ts->Token(bg(), mcp), "new-at");
  EXPECT_EQ(server.count("/token"), 1u);
}

TEST_F(TokenSourceTest, OtherEndpointIsRefusedWithoutARequest) {
  // This state is due for a refresh, so the absence of a request shows that the endpoint is
  // checked first.
  auto ts = source(state(60s));
  auto tok = ts->Token(bg(), "https://other.example/mcp");
  ASSERT_FALSE(tok.ok());
  EXPECT_TRUE(tok.error().is(ErrSignInOtherEndpoint()));
  EXPECT_EQ(tok.error().message(),
            "saved Tessolvane sign-in belongs to a different MCP endpoint; run tessolvane login "
            "again for that endpoint");
  EXPECT_EQ(server.count("/token"), 0u);

  ts = source(state(2h));
  // Trailing slashes and surrounding white space do not make it a different endpoint.
  for (const std::string& same : {mcp + "/", " " + mcp + "//\n"}) {
    tok = ts->Token(bg(), same);
    ASSERT_TRUE(tok.ok()) << same << ": " << tok.error().message();
  }
}

TEST_F(TokenSourceTest, RefreshFailures) {
  const std::string expired = "Tessolvane sign-in expired; run tessolvane login again";
  struct Case {
    int status;
    std::string body;
    std::string want;
    bool signInExpired;
  };
  // The third row is a success that brings no new refresh token; it counts as an expired sign-in
  // too. A server error does not, since the saved sign-in may still be good.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"used"})", expired, true},
      {401, R"({"error":"invalid_client"})", expired, true},
      {200, R"({"access_token":"a","token_type":"Bearer","expires_in":60})", expired, true},
      {500, "{}",
       "refresh Tessolvane sign-in: exchange Tessolvane authorization: server returned HTTP 500",
       false},
  };
  for (const auto& c : cases) {
    server.answer("POST", "/token", c.status, c.body);
    auto mem = std::make_shared<MemoryPersister>();
    auto ts = source(state(10s), mem);
    auto tok = ts->Token(bg(), mcp);
    ASSERT_FALSE(tok.ok()) << c.body;
    EXPECT_EQ(tok.error().message(), c.want);
    EXPECT_EQ(tok.error().is(ErrSignInExpired()), c.signInExpired);
    if (c.status == 500) {
      // The HTTP status stays reachable as a typed error beneath the added context.
      ASSERT_NE(tok.error().as<OAuthError>(), nullptr);
      EXPECT_EQ(tok.error().as<OAuthError>()->StatusCode, 500);
    }
    // A failed refresh leaves the state as it was and saves nothing, so a later call can try again
    // with the same refresh token.
    EXPECT_EQ(ts->State(), state(10s)) << c.body;
    EXPECT_EQ(mem->saves, 0);
    EXPECT_EQ(mem->unlocks, mem->locks);
  }
}

TEST_F(TokenSourceTest, AdoptsAStateAnotherProcessSaved) {
  auto mem = std::make_shared<MemoryPersister>();
  mem->saved = state(2h);
  mem->saved.AccessToken = "theirs-at";
  mem->saved.RefreshToken = "theirs-rt";
  // Our own token ran out an hour ago while the saved one has two hours left. The lock is taken,
  // the saved state is adopted, and no request spends a refresh token.
  auto ts = source(state(-1h), mem);
  auto tok = ts->Token(bg(), mcp);
  ASSERT_TRUE(tok.ok()) << tok.error().message();
  EXPECT_EQ(*tok, "theirs-at");
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(mem->locks, 1);
  EXPECT_EQ(mem->unlocks, 1);
  EXPECT_EQ(mem->saves, 0);
  EXPECT_EQ(ts->State().RefreshToken, "theirs-rt");
}

TEST_F(TokenSourceTest, SavedStateOfAnotherEndpointOrIncompleteIsIgnored) {
  // The variants are a state for another endpoint, one without a refresh token, and a load that
  // fails. In each the token source refreshes from its own state and overwrites what was saved;
  // the load error does not reach the caller.
  for (int variant = 0; variant < 3; ++variant) {
    server.answer("POST", "/token", 200, tokens("new-at", "new-rt", 3600));
    auto mem = std::make_shared<MemoryPersister>();
    mem->saved = state(2h);
    mem->saved.AccessToken = "theirs-at";
    if (variant == 0) mem->saved.MCPURL = "https://other.example/mcp";
    if (variant == 1) mem->saved.RefreshToken = "";
    if (variant == 2) mem->loadErr = base::newError("no saved OAuth sign-in");
    auto ts = source(state(-1h), mem);
    auto tok = ts->Token(bg(), mcp);
    ASSERT_TRUE(tok.ok()) << tok.error().message();
    EXPECT_EQ(*tok, "new-at") << variant;
    EXPECT_EQ(mem->saves, 1);
    EXPECT_EQ(mem->saved.RefreshToken, "new-rt");
    EXPECT_EQ(mem->saved.MCPURL, mcp);
  }
  // Refreshes went out with our own refresh token each time.
  for (const auto& r : server.requests()) {
    EXPECT_NE(r.body.find("refresh_token=old-rt"), std::string::npos);
  }
}

TEST_F(TokenSourceTest, LockAndSaveFailures) {
  auto mem = std::make_shared<MemoryPersister>();
  mem->lockErr = base::newError("timed out waiting");
  auto ts = source(state(0s), mem);
  auto tok = ts->Token(bg(), mcp);
  ASSERT_FALSE(tok.ok());
  // The lock's error comes back unchanged, and no refresh is sent without the lock, as another
  // process could be spending the same refresh token.
  EXPECT_EQ(tok.error(), mem->lockErr);
  EXPECT_EQ(server.count("/token"), 0u);

  mem->lockErr = {};
  mem->saveErr = base::newError("disk full");
  tok = ts->Token(bg(), mcp);
  ASSERT_FALSE(tok.ok());
  EXPECT_EQ(tok.error().message(), "save refreshed Tessolvane sign-in: disk full");
  // The new tokens are kept in memory although the save failed, because the old refresh token is
  // already spent.
  EXPECT_EQ(ts->State().AccessToken, "new-at");
  EXPECT_EQ(mem->unlocks, mem->locks);

  // The service spent the saved refresh token: a file that stayed in use may cost the sign-in.
  mem->saveErr = base::make<sys::InUseError>("C:\\Users\\me\\credentials.json");
  // new-at still has 3600 seconds left in memory; dropping it makes the next call refresh and
  // reach the failing save again.
  ts->Invalidate("new-at");
  tok = ts->Token(bg(), mcp);
  ASSERT_FALSE(tok.ok());
  // The hint about signing in again comes with a file in use; the "disk full" error above has
  // none.
  EXPECT_EQ(tok.error().message(),
            "save refreshed Tessolvane sign-in: C:\\Users\\me\\credentials.json is in use: "
            "another program has it open; close that program or wait a moment, then run the "
            "command again; the sign-in may need tessolvane login again");
  EXPECT_TRUE(tok.error().as<sys::InUseError>());
}

// The token endpoint's transport, which hands on its answer only once `ctx` has ended: an
// interrupt (it cancels `ctx`) or a deadline (it waits for it) that comes after the service has
// answered.
class EndsAfterTheAnswer : public Transport {
 public:
  // `ctx` is the caller's context, not the one a request runs under. With `cancel` false it needs
  // a deadline, or roundTrip would wait for ever.
  EndsAfterTheAnswer(base::Context ctx, bool cancel) : ctx_(std::move(ctx)), cancel_(cancel) {}
  base::Result<Response> roundTrip(const base::Context& ctx, const Request& req) override {
    // The real exchange finishes before the context is ended, so the server has answered and the
    // answer is still handed on.
    auto answer = curl_->roundTrip(ctx, req);
    if (cancel_) ctx_.cancel();
    while (!ctx_.done()) std::this_thread::sleep_for(5ms);
    return answer;
  }

 private:
  base::Context ctx_;
  bool cancel_;
  std::shared_ptr<Transport> curl_ = curlTransport();
};

TEST_F(TokenSourceTest, ARefreshedStateIsSavedWhenTheContextEndsMeanwhile) {
  // The service has spent the old refresh token: the new one is saved with a context that is
  // still live, and the caller gets the context's error afterwards.
  const struct {
    std::string name;
    // Made together with the table, so the one-second deadline is already running while the
    // interrupt case, which comes first, is tested.
    base::Context ctx;
    bool cancel;
    base::Error want;
  } cases[] = {
      {"an interrupt", bg().withCancel(), true, base::errCanceled()},
      {"a deadline", bg().withTimeout(1s), false, base::errDeadlineExceeded()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mem = std::make_shared<MemoryPersister>();
    auto ts = source(state(0s), mem);
    // Replaces the client that source() set. The transport and the Token call share one context,
    // so ending it in the transport is what the token source sees.
    ts->SetHTTPClient(HTTPClient(std::make_shared<EndsAfterTheAnswer>(c.ctx, c.cancel), 10s));
    auto tok = ts->Token(c.ctx, mcp);
    ASSERT_FALSE(tok.ok());
    EXPECT_TRUE(tok.error().is(c.want)) << tok.error().message();
    EXPECT_EQ(mem->saves, 1);
    EXPECT_FALSE(mem->savedAfterTheContextEnded);
    EXPECT_EQ(mem->saved.RefreshToken, "new-rt");
    EXPECT_EQ(mem->unlocks, mem->locks);
  }

  // A save that fails all the same is what the caller hears of, not the interrupt.
  auto mem = std::make_shared<MemoryPersister>();
  mem->saveErr = base::make<sys::InUseError>("C:\\Users\\me\\credentials.json");
  const base::Context interrupted = bg().withCancel();
  auto ts = source(state(0s), mem);
  ts->SetHTTPClient(HTTPClient(std::make_shared<EndsAfterTheAnswer>(interrupted, true), 10s));
  auto tok = ts->Token(interrupted, mcp);
  ASSERT_FALSE(tok.ok());
  EXPECT_TRUE(tok.error().as<sys::InUseError>()) << tok.error().message();
  EXPECT_TRUE(tok.error().message().ends_with("; the sign-in may need tessolvane login again"))
      << tok.error().message();
}

TEST_F(TokenSourceTest, HugeLifetimeDoesNotWrapAround) {
  // The largest 64-bit number of seconds: added to kNow without a bound it would overflow, and an
  // expiry that wrapped into the past would make each call refresh.
  server.answer("POST", "/token", 200, tokens("new-at", "new-rt", 9'223'372'036'854'775'807));
  auto ts = source(state(0s));
  ASSERT_EQ(*ts->Token(bg(), mcp), "new-at");
  // A year is a loose lower bound, which leaves the exact cap open.
  EXPECT_GT(ts->State().ExpiresAt, kNow + std::chrono::hours(24 * 365));
  ASSERT_EQ(*ts->Token(bg(), mcp), "new-at");
  EXPECT_EQ(server.count("/token"), 1u);
}

TEST_F(TokenSourceTest, ConcurrentCallsRefreshOnce) {
  // There is no persister here, so the token source itself has to hold the other callers back
  // until the first refresh is done. A second request would present old-rt after it was spent.
  auto ts = source(state(0s));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto tok = ts->Token(bg(), mcp);
      if (tok.ok() && *tok == "new-at") ++good;
    });
  }
  // Joining first makes both the count and the server's record final before they are checked.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
  EXPECT_EQ(server.count("/token"), 1u);
}

}  // namespace
}  // namespace mcpclient
