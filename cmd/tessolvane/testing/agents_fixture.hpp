// A temporary home folder and an in-process run of the program against it, for the agent set-up
// commands.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/commands.hpp"
#include "cmd/tessolvane/testing/probe_env.hpp"

namespace tessolvane::testing {

class AgentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessolvane-agents-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    home = dir + "/home";
    std::filesystem::create_directories(home);
    probe.vars["HOME"] = home;
    probe.vars["TESSOLVANE_CONFIG_DIR"] = dir + "/config";
    probe.e.stdoutTTY = true;  // text unless --json
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs the program with fresh output streams.
  int run(const std::vector<std::string>& words) {
    probe.out.str("");
    probe.out.clear();
    probe.err.str("");
    probe.err.clear();
    return probe.run(words, commandTable());
  }
  std::string out() const { return probe.out.str(); }
  std::string err() const { return probe.err.str(); }

  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f << text;
    }
    ::chmod(path.c_str(), mode);
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<unsigned>(st.st_mode) & 0777u;
  }

  ProbeEnv probe;
  std::string dir;
  std::string home;
};

}  // namespace tessolvane::testing
