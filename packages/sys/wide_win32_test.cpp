// What only a Windows system can show of the Windows parts of sys: the system's own messages.
// CTest runs these once more under a German and a Russian system language.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "packages/base/unicode.hpp"
#include "packages/sys/wide-win32.hpp"

namespace sys {
namespace {

TEST(SystemMessageTest, TheUsersLanguageInUTF8WithTheInsertFilled) {
  const std::string program = "C:\\Tööls und mehr\\codex.exe";
  const std::string bad = systemMessage(ERROR_BAD_EXE_FORMAT, program);
  const std::string missing = systemMessage(ERROR_FILE_NOT_FOUND);
  for (const std::string& text : {bad, missing}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(base::validUTF8(text));
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD
    EXPECT_EQ(text.find('%'), std::string::npos);
    EXPECT_EQ(text, base::trimSpace(text));  // no line end
  }
  const size_t at = bad.find(program);
  ASSERT_NE(at, std::string::npos) << bad;
  // Another language than English writes letters outside ASCII in these texts.
  if (PRIMARYLANGID(::GetUserDefaultUILanguage()) != LANG_ENGLISH) {
    const std::string words = bad.substr(0, at) + bad.substr(at + program.size()) + missing;
    EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        << bad << " / " << missing;
  }
  // The path once: in the text where it has a place for it, else before it.
  EXPECT_EQ(windowsError("fork/exec", program, ERROR_BAD_EXE_FORMAT).message(),
            "fork/exec: " + bad);
  EXPECT_EQ(windowsError("fork/exec", program, ERROR_FILE_NOT_FOUND).message(),
            "fork/exec " + program + ": " + missing);
}

}  // namespace
}  // namespace sys
