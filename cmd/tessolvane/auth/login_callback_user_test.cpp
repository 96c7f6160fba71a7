// `tessolvane login` while another local user answers its loopback callback.
#include <fcntl.h>
#include <grp.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/base/url.hpp"

namespace tessolvane {
namespace {

using standin::Answer;
using testing::ServiceTest;

// Sends each request on its own connection to 127.0.0.1:port from a child process running as
// `uid`; `reset` drops the connection right after sending, without waiting for the answer. Returns
// the answers, empty for the reset ones. Only system calls in the child: this process has threads.
std::vector<std::string> requestsAsUser(uid_t uid, int port,
                                        const std::vector<std::pair<std::string, bool>>& requests) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    for (const auto& [request, reset] : requests) {
      int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      timeval limit{5, 0};
      ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
      if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
        ::_exit(4);
      }
      if (reset) {
        linger l{1, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      } else {
        char buf[4096];
        for (ssize_t n; (n = ::recv(sock, buf, sizeof buf, 0)) > 0;) {
          if (::write(out[1], buf, static_cast<size_t>(n)) != n) ::_exit(5);
        }
      }
      ::close(sock);
      if (::write(out[1], "\0", 1) != 1) ::_exit(5);  // ends one answer
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string all;
  char buf[4096];
  for (ssize_t n; pid > 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) all.append(buf, n);
  ::close(out[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> answers;
  for (size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos; at = end + 1) {
    answers.push_back(all.substr(at, end - at));
  }
  return answers;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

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
  server.on("GET", "/.well-known/oauth-protected-resource/mcp",
            Answer::http(200, R"({"authorization_servers":[")" + base + "\"]}"));
  server.on(
      "GET", "/.well-known/oauth-authorization-server",
      Answer::http(200, R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base +
                            R"(/authorize","token_endpoint":")" + base +
                            R"(/token","registration_endpoint":")" + base + R"(/register"})"));
  server.on("POST", "/register", Answer::http(201, R"({"client_id":"cid"})"));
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
