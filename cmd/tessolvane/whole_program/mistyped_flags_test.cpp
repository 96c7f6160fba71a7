// A mistyped flag through the whole program: the refusal names the flag, never the value typed
// with it (after "=", or as the next word before the command), in text and in the JSON failure,
// and nothing reaches the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

using testing::ServiceTest;

constexpr const char* secret = "sk_live_51HxSECRETvalue";

class MistypedFlagTest : public ServiceTest {
 protected:
  // The words are refused as a usage error with this message, in text and in the JSON failure,
  // and `hidden` is in neither stream.
  void expectRefused(const std::vector<std::string>& words, const std::string& message,
                     const std::string& hidden = secret) {
    Outcome text = run(words);
    EXPECT_EQ(text.code, 2);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err.rfind("error: " + message + "\nhint: usage: ", 0), 0u) << text.err;
    EXPECT_EQ(text.err.find(hidden), std::string::npos) << text.err;

    // Text asked for where JSON would be the default.
    std::vector<std::string> textWords = words;
    textWords.push_back("--json=false");
    Outcome forced = run(textWords, "", /*tty=*/false);
    EXPECT_EQ(forced.code, 2);
    EXPECT_EQ(forced.out, "");
    EXPECT_EQ(forced.err, text.err);

    std::vector<std::string> jsonWords = words;
    jsonWords.push_back("--json");
    Outcome doc = run(jsonWords, "", /*tty=*/false);
    EXPECT_EQ(doc.code, 2);
    EXPECT_EQ(doc.err, "");
    EXPECT_EQ(doc.out.find(hidden), std::string::npos) << doc.out;
    auto v = json::parse(doc.out);
    ASSERT_TRUE(v.ok()) << doc.out;
    EXPECT_EQ(v->get("error")->get("message")->text(), message);
    EXPECT_EQ(v->get("error")->get("type")->text(), "usage_error");
  }
};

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
      // One word with white space in it (a script's "$args"): the flag ends at the white space.
      {{"--api-key " + s, "whoami"}, "unknown flag --api-key"},
      {{"whoami", "--api-key\t" + s}, "unknown flag --api-key"},
      {{"--api-key\u00a0" + s, "whoami"}, "unknown flag --api-key"},
      {{"runs", "list", "--api-key\u2003" + s}, "unknown flag --api-key"},
      // Before the command, the value's own word is taken as the command word.
      {{"--apikey", s, "whoami"}, "unknown flag --apikey"},
      {{"--key", s, "whoami"}, "unknown flag --key"},
      {{"-k", s, "whoami"}, "unknown flag -k"},
      {{"-apikey", s, "whoami"}, "unknown flag -apikey (long flags use two dashes)"},
      {{"--quiet", "--apikey", s, "whoami"}, "unknown flag --apikey"},
      {{"runs", "--apikey", s, "list"}, "unknown flag --apikey"},
      // A flag that some command has, written before the command.
      {{"--country", s, "serp", "shoes"},
       "--country goes after the command: tessolvane <command> ... --country CC"},
      {{"--input", s, "call", "account_info"},
       "--input goes after the command: tessolvane <command> ... --input FILE"},
      {{"--wait-rate-limit", s, "whoami"},
       "--wait-rate-limit takes its value only after \"=\" (--wait-rate-limit=DURATION)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    expectRefused(c.words, c.message);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MistypedFlagTest, AWordAfterAFlagIsStillShownWhenItCannotBeTheFlagsValue) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      // A flag that takes no value: the next word was meant as the command.
      {{"--quiet", "whoamii"},
       "unknown command \"whoamii\"; run `tessolvane --help` for the list of commands"},
      {{"--stored", "domian", "example.com"},
       "unknown command \"domian\"; run `tessolvane --help` for the list of commands"},
      {{"--stored", "runs", "lst"}, "unknown runs command \"lst\"; see `tessolvane runs --help`"},
      {{"--json=false", "whoamii"},
       "unknown command \"whoamii\"; run `tessolvane --help` for the list of commands"},
      // A value given with "=" is the flag's own.
      {{"--country=GB", "serpp", "shoes"},
       "unknown command \"serpp\"; run `tessolvane --help` for the list of commands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    Outcome text = run(c.words);
    EXPECT_EQ(text.code, 2);
    EXPECT_EQ(text.err.rfind("error: " + c.message + "\nhint: usage: ", 0), 0u) << text.err;
  }
}

TEST_F(MistypedFlagTest, GlobalValueFlagsBeforeTheCommandStillTakeTheNextWord) {
  server.setCatalogue(standin::demoCatalogue());
  const std::string key = "sk_test_before_the_command";
  struct Case {
    std::vector<std::string> words;
    std::string baseURLVar;
  } cases[] = {
      {{"--api-key", key, "whoami"}, server.url()},
      // Only the flag's value leads to the stand-in.
      {{"--base-url", server.url(), "--api-key", key, "whoami"}, "http://127.0.0.1:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    vars["TESSOLVANE_BASE_URL"] = c.baseURLVar;
    server.clearRequests();
    Outcome o = run(c.words);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("Signed in:  yes, API key from --api-key"), std::string::npos) << o.out;
    const auto inits = server.calls("initialize");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits.front().header("X-API-Key"), key);
  }
}

TEST_F(MistypedFlagTest, TheWordAfterAFlagGivenNoValueIsNeverShown) {
  const std::string s = secret;
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--api-key=", s, "whoami"},
       "--api-key was given no value; write the value right after \"=\" (--api-key=KEY)"},
      {{"--api-key", "=", s, "whoami"},
       "--api-key was given no value; write the value right after \"=\" (--api-key=KEY)"},
      {{"--api-key", "", s, "whoami"},
       "--api-key was given no value; write the value right after \"=\" (--api-key=KEY)"},
      {{"--base-url=", s, "whoami"},
       "--base-url was given no value; write the value right after \"=\" (--base-url=URL)"},
      {{"--idempotency-key=", s, "serp", "shoes"},
       "--idempotency-key was given no value; write the value right after \"=\" "
       "(--idempotency-key=KEY)"},
      {{"--wait-rate-limit=", s, "whoami"},
       "--wait-rate-limit was given no value; write the value right after \"=\" "
       "(--wait-rate-limit=DURATION)"},
      {{"--country=", s, "serp", "shoes"},
       "--country was given no value; write the value right after \"=\" (--country=CC)"},
      {{"--apikey=", s, "whoami"}, "unknown flag --apikey"},
      {{"runs", "--api-key=", s},
       "--api-key was given no value; write the value right after "
       "\"=\" (--api-key=KEY)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words[1]);
    expectRefused(c.words, c.message);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MistypedFlagTest, AGlobalFlagThatTookTheCommandAsItsValueIsNoSuccess) {
  // `--api-key $KEY doctor --json` with an empty variable.
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--api-key", "doctor"},
       "no command given: \"doctor\" was read as the value of --api-key; give --api-key its "
       "value, then the command"},
      {{"--base-url", "runs", "--quiet"},
       "no command given: \"runs\" was read as the value of --base-url; give --base-url its "
       "value, then the command"},
      {{"--quiet", "--timeout", "help"},
       "no command given: \"help\" was read as the value of --timeout; give --timeout its "
       "value, then the command"},
      // The group became the value and its subcommand the command.
      {{"--api-key", "runs", "list"},
       "unknown command \"list\": \"runs\" was read as the value of --api-key; give --api-key "
       "its value, then the command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    expectRefused(c.words, c.message);
  }
  EXPECT_TRUE(server.requests().empty());

  // Without such a value the root help is still the answer to no command.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{}, {"--json"}, {"--help"}, {"--api-key", "sk_x"}}) {
    Outcome o = run(words, "", /*tty=*/false);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out.rfind("tessolvane", 0), 0u) << o.out;
  }
}

TEST_F(MistypedFlagTest, HelpSkipsTheGlobalFlagsAndTheValuesTheyTake) {
  // `tv help serp` with `tv='tessolvane --api-key $KEY'`: the key is no word of the topic.
  const std::string s = secret;
  struct Case {
    std::vector<std::string> words, same;
  } cases[] = {
      {{"--api-key", s, "help", "serp"}, {"help", "serp"}},
      {{"help", "serp", "--api-key", s}, {"help", "serp"}},
      {{"--api-key", s, "help"}, {"help"}},
      {{"help", "--timeout", "30s", "serp"}, {"help", "serp"}},
      {{"--base-url", server.url(), "help", "serp"}, {"help", "serp"}},
      {{"--quiet", "help", "runs", "--idempotency-key", s, "list"}, {"help", "runs", "list"}},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"--json", "--json=false"}) {
      SCOPED_TRACE(c.words.front() + " " + c.words[1] + " " + mode);
      std::vector<std::string> words = c.words, same = c.same;
      words.push_back(mode);
      same.push_back(mode);
      const Outcome want = run(same, "", /*tty=*/false);
      ASSERT_EQ(want.code, 0) << want.err;
      // The topic's own help, or the root help (or the reference) when there is none.
      const std::string topic = base::join({c.same.begin() + 1, c.same.end()}, " ");
      if (!topic.empty()) {
        EXPECT_EQ(want.out.rfind("Usage:\n  tessolvane " + topic + " ", 0), 0u) << want.out;
      }
      const Outcome got = run(words, "", /*tty=*/false);
      EXPECT_EQ(got.code, 0) << got.err;
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.out.find(secret), std::string::npos);
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MistypedFlagTest, ACommandsValueFlagBeforeTheCommandRunsNothing) {
  server.setCatalogue(standin::demoCatalogue());
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      // Parsing would run `backlinks` with `--view domain`: a paid call nobody named.
      {{"--view", "backlinks", "domain", "example.com"},
       "--view goes after the command: tessolvane <command> ... --view VIEW"},
      // A tool argument would take the query as its value.
      {{"--country", "serp", "shoes"},
       "--country goes after the command: tessolvane <command> ... --country CC"},
      {{"--location", "serp", "shoes"},
       "--location goes after the command: tessolvane <command> ... --location PLACE"},
      {{"runs", "--tool", "list", "serp"},
       "--tool goes after the command: tessolvane <command> ... --tool TOOL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    expectRefused(c.words, c.message, "\"domain\"");
  }
  EXPECT_TRUE(server.requests().empty());

  // With "=" the value is the flag's own, and the command runs as typed.
  Outcome o = run({"--country=GB", "serp", "shoes", "--api-key", "sk_test_x"}, "", false);
  EXPECT_EQ(o.code, 0) << o.err;
  const auto calls = server.calls("tools/call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls.front().body.find(R"("country":"GB")"), std::string::npos) << calls.front().body;
  EXPECT_NE(calls.front().body.find(R"("keyword":"shoes")"), std::string::npos)
      << calls.front().body;
}

}  // namespace
}  // namespace tessolvane
