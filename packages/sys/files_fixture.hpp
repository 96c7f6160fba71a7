// The sys file tests' fixture: a fresh folder of the test's own, and whole-file reads and writes
// that go around the code under test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "packages/base/testing/temp_dir.hpp"

namespace sys::testing {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Makes the folders on the way.
  static void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }

  base::testing::TempDir temp{"tessolvane-sys-"};
  const std::string dir = temp.path();
};

}  // namespace sys::testing
