// A sign-in whose callback another user of the machine answers first: POSIX systems tell the
// user behind a loopback connection.
#include <unistd.h>

#include "packages/mcpclient/login_fixture_test.hpp"
#include "packages/mcpclient/testing/callback_as_user.hpp"

namespace mcpclient {
namespace {

using testing::requestsAsUser;

// The state is on the command line that opened the browser, where every local user can read it.
// Another user's process that answers the callback with it, with a code of its own account, a
// refusal, or a request it resets at once, changes nothing; the user's own browser then signs in.
TEST_F(LoginTest, CallbackFromAnotherUserChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's process runs as nobody";
  std::vector<std::string> theirs;
  LoginConfig cfg = config();
  cfg.Present = present([&](const std::string& state) {
    const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    auto get = [&state](const std::string& query) {
      return "GET /callback?" + query + "&state=" + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    };
    theirs = requestsAsUser(65534, port,
                            {{get("code=their-code"), false},
                             {get("error=access_denied"), false},
                             {get("code=their-code"), true},
                             {get("error=access_denied"), true}});
    auto res = callback("/callback?code=good-code&state=" + state);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, kSuccess);
  });
  auto got = Login(bg(), cfg);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->AccessToken, "at");
  ASSERT_EQ(theirs.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(theirs[i].substr(0, 15), "HTTP/1.1 200 OK") << theirs[i];
    EXPECT_TRUE(theirs[i].ends_with("\r\n\r\n" + kFailure)) << theirs[i];
  }
  EXPECT_EQ(server.count("/token"), 1u);
}

}  // namespace
}  // namespace mcpclient
