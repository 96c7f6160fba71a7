/*
 * Runs two tables of message texts through fillMessageInserts and describePathFailure and compares
 * the whole result, so a space or quote left beside a dropped insert fails a case. The texts are
 * written out here, German and Russian ones among them, so the outcome does not hang on the
 * system's language.
 */
#include "packages/sys/system_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sys {
namespace {

// In "'%1' is in use by %2!s!, try" with nothing to fill in, the quotes go with %1, then the space
// before it; %2 goes with its format and the space before the comma. "%11" is insert eleven, not
// the first followed by a 1, so "x" fills the later %1.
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

// "100%%1" holds no insert: "%%" is taken as a pair and gives "%", and the 1 after it is plain
// text. Nothing was filled, so the path goes in front, as it does when the text has just a %2.
TEST(DescribePathFailureTest, NamesThePathOnce) {
  struct Case {
    std::string op, path, text, want;
  } cases[] = {
      {"fork/exec", "C:\\x\\codex.exe", "%1 is not a valid Win32 application.\r\n",
       "fork/exec: C:\\x\\codex.exe is not a valid Win32 application."},
      {"fork/exec", "C:\\Tööls\\codex.exe", "Fehlerhaftes EXE-Format für %1.\r\n",
       "fork/exec: Fehlerhaftes EXE-Format für C:\\Tööls\\codex.exe."},
      {"fork/exec", "C:\\x\\codex.exe", "%1 не является приложением Win32.\r\n",
       "fork/exec: C:\\x\\codex.exe не является приложением Win32."},
      // No place for the path in the text: it goes in front.
      {"fork/exec", "C:\\x\\codex.exe", "The system cannot find the file specified.\r\n",
       "fork/exec C:\\x\\codex.exe: The system cannot find the file specified."},
      {"open", "C:\\a", "Cannot reach %2.", "open C:\\a: Cannot reach."},
      {"open", "C:\\a", "Only 100%%1 left.", "open C:\\a: Only 100%1 left."},
      {"exec:", "tool", "%1 is not a valid Win32 application.",
       "exec: tool is not a valid Win32 application."},
      {"exec:", "tool", "Access is denied.", "exec: tool: Access is denied."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describePathFailure(c.op, c.path, c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace sys
