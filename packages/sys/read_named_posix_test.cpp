// Named input that POSIX systems give: FIFOs, pipes named through /proc and devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "packages/sys/files.hpp"

namespace sys {
namespace {

using namespace std::chrono_literals;

class PosixNamedInputTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessolvane-named-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string dir, fifo;
};

TEST_F(PosixNamedInputTest, AWaitThatNeverEndsEndsWithTheContext) {
  // A FIFO that no writer opens, one whose writer sends nothing, and an open pipe named through
  // /proc (as /dev/stdin names one): each waits until the context ends, then gives its error.
  int pipeFds[2] = {-1, -1};
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const std::string openPipe = "/proc/self/fd/" + std::to_string(pipeFds[0]);
  struct Case {
    std::string name, path;
    bool writer;    // a writer holds the FIFO open without writing
    bool deadline;  // the context ends by its deadline instead of a cancel
  } cases[] = {
      {"FIFO without a writer", fifo, false, false},
      {"FIFO with a silent writer", fifo, true, false},
      {"pipe that stays open", openPipe, false, false},
      {"FIFO without a writer, deadline", fifo, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Context ctx = c.deadline ? base::Context::background().withTimeout(200ms)
                                   : base::Context::background().withCancel();
    auto reading = std::async(std::launch::async, [&] { return readNamedInput(ctx, c.path); });
    int writer = -1;
    if (c.writer) writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
    EXPECT_EQ(reading.wait_for(150ms), std::future_status::timeout)
        << "the read ended without input (an empty file would)";
    if (!c.deadline) ctx.cancel();
    if (reading.wait_for(2s) != std::future_status::ready) {
      ADD_FAILURE() << "the read did not end";
      // Give a blocked read its end, so the test fails instead of hanging.
      if (writer >= 0) ::close(writer);
      writer = -1;
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (pipeFds[1] >= 0) ::close(pipeFds[1]);
      pipeFds[1] = -1;
    }
    auto got = reading.get();
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(c.deadline ? base::errDeadlineExceeded() : base::errCanceled()))
        << got.error().message();
    if (writer >= 0) ::close(writer);
  }
  ::close(pipeFds[0]);
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
}

TEST_F(PosixNamedInputTest, AFIFOIsReadToItsEndOnceItsWriterCloses) {
  const base::Context ctx = base::Context::background();
  auto reading = std::async(std::launch::async, [&] { return readNamedInput(ctx, fifo); });
  std::this_thread::sleep_for(50ms);  // the reader usually opens first; either order works
  {
    std::ofstream w(fifo);
    w << "{\"keyword\":\"shoes\"}\n";
  }
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
  auto got = reading.get();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "{\"keyword\":\"shoes\"}\n");
}

TEST_F(PosixNamedInputTest, Devices) {
  const base::Context ctx = base::Context::background();
  struct Case {
    std::string path;
    size_t limit;
    std::string want;
  } cases[] = {
      {"/dev/zero", 3, std::string(4, '\0')},
      {"/dev/null", SIZE_MAX, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = readNamedInput(ctx, c.path, c.limit);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace sys
