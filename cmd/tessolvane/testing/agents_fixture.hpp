// A temporary home folder and an in-process run of the program against it, for the agent set-up
// commands.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tessolvane/commands.hpp"
#include "cmd/tessolvane/testing/probe_env.hpp"
#include "cmd/tessolvane/testing/shown_paths.hpp"
#include "cmd/tessolvane/testing/temp_folder.hpp"
#include "packages/json/json.hpp"

namespace tessolvane::testing {

class AgentsTest : public ::testing::Test, protected ShownPaths {
 protected:
  void SetUp() override {
    dir = makeTempFolder("tessolvane-agents");
    ASSERT_FALSE(dir.empty());
    home = path(dir, "home");
    std::filesystem::create_directories(home);
    // The user's home as each system names it: the profile folder on Windows.
    probe.vars["HOME"] = home;
    probe.vars["USERPROFILE"] = home;
    probe.vars["TESSOLVANE_CONFIG_DIR"] = path(dir, "config");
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
  // Writes a file, its folder made first; `mode` applies where files have modes.
  static void write(const std::string& path, const std::string& text, unsigned mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f << text;
    }
    std::filesystem::permissions(path, std::filesystem::perms(mode));
  }
  // Whether files have modes here (they do not on Windows).
  static constexpr bool kModes = buildOS != "windows";
  static unsigned modeOf(const std::string& path) {
    std::error_code ec;
    const auto perms = std::filesystem::status(path, ec).permissions();
    return ec ? 0 : static_cast<unsigned>(perms) & 0777u;
  }

  ProbeEnv probe;
  std::string dir;
  std::string home;
};

}  // namespace tessolvane::testing
