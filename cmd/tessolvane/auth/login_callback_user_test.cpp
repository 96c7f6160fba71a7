// `tessolvane login` while another local user answers its loopback callback.
#include <httplib.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <thread>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "cmd/tessolvane/testing/sign_in.hpp"
#include "packages/base/url.hpp"
#include "packages/mcpclient/testing/callback_as_user.hpp"

namespace tessolvane {
namespace {

using mcpclient::testing::freePort;
using mcpclient::testing::requestsAsUser;
using standin::Answer;
using testing::ServiceTest;

const std::string kFailurePage =
    "<!doctype html><title>Tessolvane sign-in failed</title><p>Sign-in was not completed. You "
    "can close this tab.</p>";

class LoginCallbackUserTest : public ServiceTest {};

// The state travels on the command line that opens the browser, which every local user can read.
// Another user's process answers the callback with it first (a code of its own account, a
// refusal, and both again on connections it resets at once): each changes nothing. The user's own
// browser then answers and the sign-in completes with the user's code.
TEST_F(LoginCallbackUserTest, AnotherUsersAnswerIsRefusedAndTheOwnOneSignsIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's process runs as nobody";
  const std::string base = server.url();
  testing::answerSignInDiscovery(server);
  server.on("POST", "/token",
            Answer::http(200, R"({"access_token":"new-at","refresh_token":"new-rt",)"
                              R"("token_type":"Bearer","expires_in":3600})"));

  const int port = freePort();
  auto errBuf = std::make_shared<testing::SharedBuf>();
  auto errStream = std::make_shared<std::ostream>(errBuf.get());
  std::vector<std::string> theirs;
  std::thread browsers([&] {
    const std::regex address(R"(\n  (http://\S+/authorize\?\S+)\n)");
    for (int i = 0; i < 500; ++i) {
      std::smatch m;
      const std::string text = errBuf->str();
      if (!std::regex_search(text, m, address)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      std::string state;
      for (const auto& [k, v] : base::parseQuery(base::parseURL(m[1].str())->rawQuery)) {
        if (k == "state") state = v;
      }
      auto get = [&state](const std::string& query) {
        return "GET /callback?" + query + "&state=" + state +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      };
      theirs = requestsAsUser(65534, port,
                              {{get("code=their-code"), false},
                               {get("error=access_denied"), false},
                               {get("code=their-code"), true},
                               {get("error=access_denied"), true}});
      httplib::Client own("127.0.0.1", port);
      auto res = own.Get(("/callback?code=own-code&state=" + state).c_str());
      EXPECT_TRUE(res && res->status == 200);
      return;
    }
    ADD_FAILURE() << "no sign-in address printed";
  });
  Outcome o = run({"login", "--no-browser", "--port", std::to_string(port)}, "", true,
                  [&](env& e) { e.err = errStream.get(); });
  browsers.join();
  ASSERT_EQ(o.code, 0) << errBuf->str();
  EXPECT_EQ(o.out, "Signed in to " + base + ".\n");
  ASSERT_EQ(theirs.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(theirs[i].ends_with("\r\n\r\n" + kFailurePage)) << theirs[i];
  }
  std::vector<std::string> exchanged;
  for (const auto& r : server.requests()) {
    if (r.path == "/token") exchanged.push_back(r.body);
  }
  ASSERT_EQ(exchanged.size(), 1u);
  EXPECT_NE(exchanged[0].find("code=own-code&"), std::string::npos) << exchanged[0];
  EXPECT_NE(readCredentials().find(R"("access_token":"new-at")"), std::string::npos);
}

}  // namespace
}  // namespace tessolvane
