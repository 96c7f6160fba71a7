// A mistyped flag through the whole program: the refusal names the flag, never the value typed
// with it, in text and in the JSON failure, and nothing reaches the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using testing::ServiceTest;

constexpr const char* secret = "sk_live_51HxSECRETvalue";

class MistypedFlagTest : public ServiceTest {};

TEST_F(MistypedFlagTest, TheValueTypedWithAnUnknownFlagIsNeverShown) {
  const std::string s = secret;
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"whoami", "--key=" + s}, "unknown flag --key"},
      {{"whoami", "--apikey=" + s}, "unknown flag --apikey"},
      {{"whoami", "--api-key:" + s}, "unknown flag --api-key"},
      {{"whoami", "--api_key=" + s + "=x"}, "unknown flag --api_key"},
      {{"--key=" + s, "whoami"}, "unknown flag --key"},
      {{"whoami", "-key=" + s}, "unknown flag -key (long flags use two dashes)"},
      {{"whoami", "-api-key=" + s}, "unknown flag -api-key"},
      {{"whoami", "-k:" + s}, "unknown flag -k (long flags use two dashes)"},
      {{"login", "--api-key:" + s}, "unknown flag --api-key"},
      {{"--api-key:" + s}, "unknown flag --api-key"},
      // Not a flag name at all: the word stays as typed up to its value.
      {{"whoami", "--clé=" + s}, "unknown flag --clé"},
      // A command that takes tool arguments adds its hint, still without the value.
      {{"brief", "shoes", "--api-key:" + s},
       "unknown flag --api-key; pass tool arguments as key=value (country=GB) or as --name VALUE "
       "for country, language, location, device, depth and the like"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    Outcome text = run(c.words);
    EXPECT_EQ(text.code, 2);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err.rfind("error: " + c.message + "\nhint: usage: ", 0), 0u) << text.err;
    EXPECT_EQ(text.err.find(s), std::string::npos) << text.err;

    std::vector<std::string> words = c.words;
    words.push_back("--json");
    Outcome doc = run(words, "", /*tty=*/false);
    EXPECT_EQ(doc.code, 2);
    EXPECT_EQ(doc.err, "");
    EXPECT_EQ(doc.out.find(s), std::string::npos) << doc.out;
    auto v = json::parse(doc.out);
    ASSERT_TRUE(v.ok()) << doc.out;
    EXPECT_EQ(v->get("error")->get("message")->text(), c.message);
    EXPECT_EQ(v->get("error")->get("type")->text(), "usage_error");
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tessolvane
