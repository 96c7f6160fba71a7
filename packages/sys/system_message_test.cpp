#include "packages/sys/system_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sys {
namespace {

TEST(FillMessageInsertsTest, FillsTheFirstInsertAndDropsTheRest) {
  struct Case {
    std::string text, first, want;
  } cases[] = {
      {"%1 is not a valid Win32 application.\r\n", "C:\\x\\codex.exe",
       "C:\\x\\codex.exe is not a valid Win32 application."},
      {"%1 is not a valid Win32 application.\r\n", "", "is not a valid Win32 application."},
      {"Fehlerhaftes EXE-Format für %1.\r\n", "C:\\Tööls\\codex.exe",
       "Fehlerhaftes EXE-Format für C:\\Tööls\\codex.exe."},
      {"Fehlerhaftes EXE-Format für %1.\r\n", "", "Fehlerhaftes EXE-Format für."},
      {"The file '%1' is in use by %2!s!, try again.", "", "The file is in use by, try again."},
      {"Copy %1 to %2 failed.", "a", "Copy a to failed."},
      {"%11 is not %1", "x", "is not x"},
      {"100%% done%0 ignored", "", "100% done"},
      {"one%ntwo%tthree%.", "", "one\ntwo\tthree."},
      {"ends in %", "", "ends in %"},
      {"Zugriff verweigert.\r\n", "C:\\x", "Zugriff verweigert."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fillMessageInserts(c.text, c.first), c.want) << c.text;
  }
}

}  // namespace
}  // namespace sys
