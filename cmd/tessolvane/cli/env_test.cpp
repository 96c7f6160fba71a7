/*
 * The tests cover language codes, the env hooks with their fallbacks, the secret prompt, echo
 * switching and the quoting of browser commands. The prompt tests hand readSecretFrom the ends of
 * Pipe objects in place of a terminal: input is written to one pipe beforehand and the prompt text
 * is read back from the other. The echo test uses a consoleAPI made of lambdas over a local
 * variable, so it changes no real console.
 */
#include "cmd/tessolvane/cli/env.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "cmd/tessolvane/cli/console.hpp"
#include "cmd/tessolvane/testing/temp_folder.hpp"

namespace tessolvane {
namespace {

TEST(Env, ValidLanguage) {
  for (const char* ok : {"en", "EN", "en-GB", "EN-gb", "fil", "iw", "hmn", "zu"}) {
    EXPECT_TRUE(validLanguage(ok)) << ok;
  }
  for (const char* bad : {"english", "pt_BR", "", " en", "xx", "-en"}) {
    EXPECT_FALSE(validLanguage(bad)) << bad;
  }
}

TEST(Env, WaitUsesTheHookOrTheContext) {
  env e;
  base::Context ctx = base::Context::background().withCancel();
  EXPECT_TRUE(e.wait(ctx, base::Duration(0)).ok());
  // No sleep hook is set yet, so the one-hour wait goes through the context and must return at
  // once with its cancellation.
  ctx.cancel();
  EXPECT_TRUE(e.wait(ctx, std::chrono::hours(1)).is(base::errCanceled()));
  base::Duration slept{};
  e.sleep = [&](const base::Context&, base::Duration d) {
    slept = d;
    return base::Error();
  };
  EXPECT_TRUE(e.wait(base::Context::background(), std::chrono::seconds(7)).ok());
  EXPECT_EQ(slept, std::chrono::seconds(7));
  // The fallback is random, so repeated draws check the range from zero up to but not including
  // one second.
  for (int i = 0; i < 100; ++i) {
    base::Duration j = e.randomJitter();
    EXPECT_GE(j.count(), 0);
    EXPECT_LT(j, std::chrono::seconds(1));
  }
  e.jitter = [] { return base::Duration(42); };
  EXPECT_EQ(e.randomJitter().count(), 42);
}

// Owns both ends of a pipe. fds[1] is -1 once the write end is closed, which keeps the destructor
// from closing it again.
struct Pipe {
  int fds[2];
  Pipe() { EXPECT_TRUE(testing::makePipe(fds)); }
  ~Pipe() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void write(const std::string& s) {
    ASSERT_EQ(::write(fds[1], s.data(), s.size()), (ssize_t)s.size());
  }
  void closeWrite() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  std::string readAll() {
    // read returns 0 only after the last write end is closed; with it open the loop would block.
    closeWrite();
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
};

TEST(Console, ReadSecret) {
  bool restored = false;
  auto echoOff = [&]() -> base::Result<std::function<void()>> {
    return std::function<void()>([&] { restored = true; });
  };
  {
    Pipe in, err;
    // The blanks around the key must be trimmed, and the text after the line feed must not reach
    // the result.
    in.write("  sk_live_123 \nrest");
    auto r =
        readSecretFrom(base::Context::background(), in.fds[0], err.fds[1], "API key: ", echoOff);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "sk_live_123");
    EXPECT_TRUE(restored);
    EXPECT_EQ(err.readAll(), "API key: \n");
  }
  {
    Pipe in, err;
    in.write("last-line-without-end");
    in.closeWrite();
    EXPECT_EQ(*readSecretFrom(base::Context::background(), in.fds[0], err.fds[1], "", echoOff),
              "last-line-without-end");
  }
  {
    Pipe in, err;
    // An overlong line must fail as a whole instead of coming back cut short.
    in.write(std::string(5000, 'k'));
    in.closeWrite();
    EXPECT_FALSE(
        readSecretFrom(base::Context::background(), in.fds[0], err.fds[1], "", echoOff).ok());
  }
  {
    Pipe in, err;
    auto noConsole = []() -> base::Result<std::function<void()>> {
      return base::newError("The handle is invalid.");
    };
    auto r =
        readSecretFrom(base::Context::background(), in.fds[0], err.fds[1], "API key: ", noConsole);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "could not hide input (The handle is invalid.); pipe the key on stdin or set "
              "TESSOLVANE_API_KEY instead");
    EXPECT_EQ(err.readAll(), "API key: ");
  }
}

TEST(Console, DisableEchoClearsOnlyTheEchoBit) {
  // The echo bit is 0x4: 0x1f7 without it is 0x1f3, and restoring must bring back 0x1f7.
  uint32_t mode = 0x1f7;
  consoleAPI api;
  api.getMode = [&](uint32_t* m) {
    *m = mode;
    return true;
  };
  api.setMode = [&](uint32_t m) {
    mode = m;
    return true;
  };
  api.lastError = [] { return std::string("denied"); };
  auto restore = disableEchoWith(api);
  ASSERT_TRUE(restore.ok());
  EXPECT_EQ(mode, 0x1f3u);
  (*restore)();
  EXPECT_EQ(mode, 0x1f7u);
  api.setMode = [](uint32_t) { return false; };
  EXPECT_EQ(disableEchoWith(api).error().message(), "denied");
}

TEST(Console, BrowserCommandKeepsTheURLOneArgument) {
  const std::string url = "https://h/a?b=1&c=\"x y\"";
  EXPECT_EQ(browserCommand("windows", url),
            (std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler", url}));
  EXPECT_EQ(browserCommand("linux", url), (std::vector<std::string>{"xdg-open", url}));
  EXPECT_EQ(quoteWindowsArg("url.dll,FileProtocolHandler"), "url.dll,FileProtocolHandler");
  // The last backslash is doubled because it stands before the closing quote and would otherwise
  // escape it.
  EXPECT_EQ(quoteWindowsArg("a \"b\" c\\"), "\"a \\\"b\\\" c\\\\\"");
  EXPECT_EQ(quoteWindowsArg(""), "\"\"");
}

}  // namespace
}  // namespace tessolvane
