// A loopback HTTP/1.1 server for tests of what crosses the wire when a connection breaks. It
// reads whole requests off plain sockets, keeps each connection open for the next request (as
// a real service does), records every request with the connection it came on, and does what
// the test's script says: answer, close the connection without a word, or reset it.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "packages/mcpclient/http.hpp"

namespace mcpclient::testing {

struct RawRequest {
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
  std::string method;
  std::string target;
  Headers headers;
  std::string body;

  // Case-insensitive; the first value or "".
  std::string header(std::string_view name) const { return headerValue(headers, name); }
};

struct RawReply {
  enum class Kind { answer, close, reset };
  Kind kind = Kind::answer;
  int status = 200;
  std::string body;  // sent as application/json
  // Close the connection right behind the answer, without a "Connection: close" header; the
  // end of the connection travels in the same packet as the answer's last byte.
  bool closeAfter = false;

  static RawReply json(std::string body, int status = 200) {
    RawReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  // The whole request was read; the connection ends without an answer.
  static RawReply close() {
    RawReply r;
    r.kind = Kind::close;
    return r;
  }
  // The whole request was read; the connection is reset.
  static RawReply reset() {
    RawReply r;
    r.kind = Kind::reset;
    return r;
  }
};

// Replies kept in order under a key (a path, a tool, ...): each is given once, then the last one
// repeats. The server's threads may take replies while the test sets them.
class ReplyQueues {
 public:
  // The replies under `key`, given from the first one again.
  void set(const std::string& key, std::vector<RawReply> replies) {
    std::lock_guard<std::mutex> lock(mu_);
    queues_[key] = {std::move(replies), 0};
  }
  // The next reply under `key`; nothing when there is none.
  std::optional<RawReply> next(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = queues_.find(key);
    if (it == queues_.end() || it->second.replies.empty()) return std::nullopt;
    Queue& q = it->second;
    return q.replies[std::min(q.served++, q.replies.size() - 1)];
  }

 private:
  struct Queue {
    std::vector<RawReply> replies;
    size_t served = 0;
  };
  std::mutex mu_;
  std::map<std::string, Queue> queues_;
};

class RawServer {
 public:
  using Script = std::function<RawReply(const RawRequest&)>;

  explicit RawServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) std::abort();
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~RawServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mu_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RawRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  // Ends every connection that waits for its next request, as a service does with idle
  // keep-alive connections; the client has been told (its socket reads the end) on return.
  void closeIdle() {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : idle_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void acceptLoop() {
    for (int n = 1;; ++n) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard<std::mutex> lock(mu_);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      open_.insert(fd);
      idle_.insert(fd);  // until its first request comes
      workers_.emplace_back([this, fd, n] { serve(fd, n); });
    }
  }

  void finish(int fd) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_.erase(fd);
      idle_.erase(fd);
    }
    ::close(fd);
  }

  bool fill(int fd, std::string& buf) {
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }

  static bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void serve(int fd, int connection) {
    std::string buf;
    while (true) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(fd, buf)) return finish(fd);
        std::lock_guard<std::mutex> lock(mu_);
        idle_.erase(fd);
      }
      RawRequest req;
      req.connection = connection;
      std::string_view head(buf.data(), end);
      size_t lineEnd = head.find("\r\n");
      std::string_view line = head.substr(0, lineEnd);
      size_t sp1 = line.find(' ');
      size_t sp2 = line.find(' ', sp1 + 1);
      req.method = std::string(line.substr(0, sp1));
      req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      size_t length = 0;
      for (size_t at = lineEnd; at != std::string_view::npos && at < head.size();) {
        size_t next = head.find("\r\n", at + 2);
        std::string_view h = head.substr(
            at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
        size_t colon = h.find(':');
        if (colon != std::string_view::npos) {
          std::string value(h.substr(colon + 1));
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          req.headers.emplace_back(std::string(h.substr(0, colon)), value);
        }
        at = next;
      }
      if (std::string cl = req.header("Content-Length"); !cl.empty()) {
        length = std::strtoull(cl.c_str(), nullptr, 10);
      }
      while (buf.size() < end + 4 + length) {
        if (!fill(fd, buf)) return finish(fd);
      }
      req.body = buf.substr(end + 4, length);
      buf.erase(0, end + 4 + length);
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(req);
      }

      const RawReply reply = script_(req);
      if (reply.kind == RawReply::Kind::reset) {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      if (reply.kind != RawReply::Kind::answer) return finish(fd);
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
      out += "Content-Type: application/json\r\n";
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
      out += reply.body;
      if (reply.closeAfter) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
        sendAll(fd, out);
        ::shutdown(fd, SHUT_WR);
        return finish(fd);
      }
      {
        // Idle from here on: the client may act on the answer (and the test close idle
        // connections) before this thread is back at the top of the loop.
        std::lock_guard<std::mutex> lock(mu_);
        idle_.insert(fd);
      }
      if (!sendAll(fd, out)) return finish(fd);
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::set<int> open_;
  std::set<int> idle_;
  std::vector<std::thread> workers_;
  std::vector<RawRequest> requests_;
};

}  // namespace mcpclient::testing
