// Answers a loopback callback from a process of another local user, the way anyone on a shared
// machine could: tests of the sign-in's callback server use it to check that such answers change
// nothing.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace mcpclient::testing {

// Sends each request on its own connection to 127.0.0.1:port from a child process running as
// `uid`, and returns what each got back (empty when it reset its connection right after sending,
// without waiting for an answer). Only system calls in the child: the test process has threads.
inline std::vector<std::string> requestsAsUser(
    uid_t uid, int port, const std::vector<std::pair<std::string, bool>>& requests) {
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

// A loopback port that was free a moment ago, for a callback server the test does not start
// itself.
inline int freePort() {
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

}  // namespace mcpclient::testing
