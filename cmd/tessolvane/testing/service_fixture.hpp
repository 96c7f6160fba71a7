// A whole-program fixture: the stand-in of the service, a private configuration folder and an
// env of string streams, for running commands through the dispatcher in-process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/commands.hpp"
#include "cmd/tessolvane/testing/probe_env.hpp"
#include "packages/base/context.hpp"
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

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessolvane-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    configDir = dir + "/config";
    vars["TESSOLVANE_CONFIG_DIR"] = configDir;
    vars["TESSOLVANE_BASE_URL"] = server.url();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string credentialsFile() const { return configDir + "/credentials.json"; }

  void writeCredentials(const std::string& text, mode_t mode = 0600) {
    std::filesystem::create_directories(configDir);
    {
      std::ofstream f(credentialsFile(), std::ios::binary | std::ios::trunc);
      f << text;
    }
    ::chmod(credentialsFile().c_str(), mode);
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
