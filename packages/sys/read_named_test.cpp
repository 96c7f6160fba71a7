/*
 * Checks readNamedInput on a regular file at several limits, on a missing path, on a directory and
 * under a cancelled context. One loop runs the table of paths, limits and expected texts; the
 * cancelled case follows on its own and reuses the file the table read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "packages/base/testing/temp_dir.hpp"
#include "packages/sys/files.hpp"

namespace sys {
namespace {

TEST(ReadNamedInputTest, FilesAndFailures) {
  base::testing::TempDir temp{"tessolvane-named-"};
  const std::string dir = temp.path();
  ASSERT_FALSE(dir.empty());
  const base::Context ctx = base::Context::background();
  const std::string file = dir + "/args.json";
  std::ofstream(file, std::ios::binary) << "0123456789";
  struct Case {
    std::string path;
    size_t limit;
    std::string want;  // the bytes read, or the error's message
    bool ok;
  } cases[] = {
      {file, SIZE_MAX, "0123456789", true},
      {file, 10, "0123456789", true},
      {file, 4, "01234", true},  // one byte past the limit tells the caller it was longer
      {dir + "/missing", SIZE_MAX, "open " + dir + "/missing: no such file or directory", false},
      {dir, SIZE_MAX, "read " + dir + ": is a directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = readNamedInput(ctx, c.path, c.limit);
    ASSERT_EQ(got.ok(), c.ok);
    // The assertion above has matched `ok` to the result, so the value is taken only from a
    // success and the message only from a failure.
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want);
  }
  // An ended context reads nothing.
  const base::Context ended = base::Context::background().withCancel();
  ended.cancel();
  auto got = readNamedInput(ended, file);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(base::errCanceled()));
}

}  // namespace
}  // namespace sys
