// A whole-program fixture: the stand-in of the service, a private configuration folder and an
// env of string streams, for running commands through the dispatcher in-process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/commands.hpp"
#include "cmd/tessolvane/testing/probe_env.hpp"
#include "cmd/tessolvane/testing/shown_paths.hpp"
#include "cmd/tessolvane/testing/temp_folder.hpp"
#include "packages/base/context.hpp"
#include "packages/json/json.hpp"
#include "packages/sys/socket.hpp"
#include "tests/standin/standin.hpp"

namespace tessolvane::testing {

// A stream buffer that other threads may read while the command writes to it.
class SharedBuf : public std::streambuf {
 public:
  std::string str() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      std::lock_guard<std::mutex> lock(mu_);
      text_ += static_cast<char>(c);
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// A loopback port that was free a moment ago, for a callback server the test does not start
// itself; 0 when none could be had.
inline int freePort() {
  auto s = sys::listenTCP("127.0.0.1", 0);
  if (!s.ok()) return 0;
  const auto local = sys::localEndpoint(*s);
  sys::closeSocket(*s);
  return local ? local->port : 0;
}

class ServiceTest : public ::testing::Test, protected ShownPaths {
 protected:
  void SetUp() override {
    dir = makeTempFolder("tessolvane-test");
    ASSERT_FALSE(dir.empty());
    configDir = path(dir, "config");
    vars["TESSOLVANE_CONFIG_DIR"] = configDir;
    vars["TESSOLVANE_BASE_URL"] = server.url();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string credentialsFile() const { return path(configDir, "credentials.json"); }

  // Writes the credential file; `mode` applies where files have modes.
  void writeCredentials(const std::string& text, unsigned mode = 0600) {
    std::filesystem::create_directories(configDir);
    {
      std::ofstream f(credentialsFile(), std::ios::binary | std::ios::trunc);
      f << text;
    }
    std::filesystem::permissions(credentialsFile(), std::filesystem::perms(mode));
  }

  // Whether files have modes here (they do not on Windows).
  static constexpr bool kModes = buildOS != "windows";
  static unsigned modeOf(const std::string& path) {
    std::error_code ec;
    const auto perms = std::filesystem::status(path, ec).permissions();
    return ec ? 0 : static_cast<unsigned>(perms) & 0777u;
  }

  std::string readCredentials() const {
    std::ifstream f(credentialsFile(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  struct Outcome {
    int code = 0;
    std::string out, err;
  };

  // Runs one command line under `ctx` (cancelling it is an interrupt); `stdinText` is standard
  // input, `tty` says whether standard output is a console (text mode by default).
  Outcome run(const std::vector<std::string>& words, const std::string& stdinText = "",
              bool tty = true, std::function<void(env&)> adjust = nullptr,
              const base::Context& ctx = base::Context::background()) {
    ProbeEnv p;
    p.vars = vars;
    p.in.str(stdinText);
    p.e.stdoutTTY = tty;
    p.e.sleep = [](const base::Context& ctx, base::Duration) { return ctx.err(); };
    if (adjust) adjust(p.e);
    Outcome o;
    o.code = p.run(words, commandTable(), ctx);
    o.out = p.out.str();
    o.err = p.err.str();
    return o;
  }

  standin::Server server;
  std::string dir, configDir;
  std::map<std::string, std::string> vars;
};

}  // namespace tessolvane::testing
