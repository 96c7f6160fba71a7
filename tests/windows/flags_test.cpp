// Whole-program tests of how the Windows program reads its words under Wine, beside the Linux
// program: the flags before a command that the dispatcher refuses, global and mistyped flags
// around help, flag words with white space in them and a group taken as a flag's value. Both
// programs write the same bytes, neither shows the key, and no request reaches the service.
//
// Skipped unless the build names the Windows program (TESSOLVANE_WINDOWS_EXE).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/standin/standin.hpp"
#include "tests/windows/program_fixture.hpp"

namespace windows_program_test {

TEST_F(WindowsProgramTest, TheDispatcherRefusesWhatTheLinuxProgramRefuses) {
  // Flags before the command that would show a typed key, report success with no command run,
  // or run a command nobody named: the same refusal, byte for byte, and no request.
  standin::Server service;
  service.setCatalogue(standin::demoCatalogue());
  const std::string key = "sk_live_51HxWINDOWSsecret";
  const std::vector<std::string> words[] = {
      {"--api-key=", key, "whoami"},
      {"--api-key", "=", key, "whoami"},
      {"--idempotency-key=", key, "serp", "shoes"},
      {"--api-key", "doctor"},
      {"--view", "backlinks", "domain", "example.com"},
      {"--country", "serp", key},
      {"--stored", "domian", key},
  };
  for (const auto& w : words) {
    SCOPED_TRACE(joined(w));
    for (const char* mode : {"--json", "--json=false"}) {
      std::vector<std::string> args = w;
      args.push_back(mode);
      const auto [linux, windows] = runBoth(args, service.url());
      EXPECT_EQ(linux.code, 2) << linux.out << linux.err;
      expectSameWithout(linux, windows, key);
    }
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(WindowsProgramTest, FlagsAroundHelpAndFlagWordsWithWhiteSpaceReadAsOnLinux) {
  // A key given around `help`, with a global flag or a mistyped one, is no word of its topic, nor
  // is the value of a command's flag; a flag word with white space in it is named up to that
  // white space, a group taken as a flag's value is said to be: the same bytes from both
  // programs, the key in neither stream, and no request.
  standin::Server service;
  service.setCatalogue(standin::demoCatalogue());
  const std::string key = "sk_live_51HxWINDOWSsecret";
  const std::string serpHelp = "Usage:\n  tessolvane serp ";
  const std::string keyRefused = "error: unknown flag --api-key\nhint: usage: ";
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string text;  // how the text output (--json=false) begins
  } cases[] = {
      {{"--api-key", key, "help", "serp"}, 0, serpHelp},
      {{"help", "serp", "--api-key", key}, 0, serpHelp},
      {{"--api-key", key, "help"}, 0, "tessolvane - "},
      {{"help", "--timeout", "30s", "serp"}, 0, serpHelp},
      {{"--base-url", service.url(), "help", "serp"}, 0, serpHelp},
      {{"help", "serp", "--apikey", key}, 0, serpHelp},
      {{"help", "--apikey", key, "serp"}, 0, serpHelp},
      {{"help", "serp", "--api_key", key}, 0, serpHelp},
      {{"help", "serp", "-api-key", key}, 0, serpHelp},
      {{"help", "serp", "--country", "GB"}, 0, serpHelp},
      {{"help", "--apikey", key}, 0, "tessolvane - "},
      {{"--api-key " + key, "whoami"}, 2, keyRefused},
      {{"whoami", "--api-key\t" + key}, 2, keyRefused},
      {{"--api-key\u00a0" + key, "whoami"}, 2, keyRefused},
      {{"--api-key", "runs", "list"},
       2,
       "error: unknown command \"list\": \"runs\" was read as the value of --api-key; give "
       "--api-key its value, then the command\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.words));
    for (const char* mode : {"--json", "--json=false"}) {
      std::vector<std::string> args = c.words;
      args.push_back(mode);
      const auto [linux, windows] = runBoth(args, service.url());
      EXPECT_EQ(linux.code, c.code) << linux.out << linux.err;
      if (std::string_view(mode) == "--json=false") {
        EXPECT_EQ((c.code == 0 ? linux.out : linux.err).rfind(c.text, 0), 0u)
            << linux.out << linux.err;
      }
      expectSameWithout(linux, windows, key);
    }
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace windows_program_test
