// A temporary folder for the tests of the saved sign-in's files: paths inside it, its entries,
// whole-file reads and file times.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "packages/base/testing/temp_dir.hpp"

namespace mcpclient::testing {

class TempDir {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return path() + "/" + name; }

  // The entries of the folder (or of a folder inside it), sorted.
  std::vector<std::string> names(const std::string& sub = "") const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(sub.empty() ? path() : path() + "/" + sub, ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  base::testing::TempDir dir_{"mcpclient-files-"};
};

// Sets the file's modification time `seconds` into the past.
inline void backdate(const std::string& path, int seconds) {
  std::error_code ec;
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds), ec);
  ASSERT_FALSE(ec) << ec.message();
}

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace mcpclient::testing
