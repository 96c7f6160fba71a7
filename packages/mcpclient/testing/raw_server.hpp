// A loopback HTTP/1.1 server for tests of what crosses the wire when a connection breaks. It
// reads whole requests off plain sockets, keeps each connection open for the next request (as
// a real service does), records every request with the connection it came on, and does what
// the test's script says: answer, close the connection without a word, or reset it.
#pragma once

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

#include "packages/json/json.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/sys/socket.hpp"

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

// What a JSON-RPC request in a body names: its id as written ("null" without one), its method and,
// for "tools/call", the tool and the idempotency key of its arguments ("" where absent).
struct RPCRequest {
  bool valid = false;  // a JSON object
  std::string id = "null", method, tool, idempotencyKey;
};
inline RPCRequest rpcRequestOf(const RawRequest& r) {
  RPCRequest out;
  auto doc = json::parse(r.body);
  if (!doc.ok() || !doc->isObject()) return out;
  out.valid = true;
  if (const json::Value* v = doc->get("id")) out.id = json::write(*v);
  if (const json::Value* m = doc->get("method"); m && m->isString()) out.method = m->text();
  const json::Value* params = doc->get("params");
  if (const json::Value* name = params ? params->get("name") : nullptr; name && name->isString()) {
    out.tool = name->text();
  }
  const json::Value* args = params ? params->get("arguments") : nullptr;
  if (const json::Value* key = args ? args->get("idempotency_key") : nullptr;
      key && key->isString()) {
    out.idempotencyKey = key->text();
  }
  return out;
}

// The reply with every "@ID@" in its body replaced by the request's id.
inline RawReply withID(RawReply reply, const std::string& id) {
  for (size_t at; (at = reply.body.find("@ID@")) != std::string::npos;) {
    reply.body.replace(at, 4, id);
  }
  return reply;
}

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
    auto listener = sys::listenTCP("127.0.0.1", 0);
    if (!listener || wake_.open()) std::abort();
    listener_ = *listener;
    auto bound = sys::localEndpoint(listener_);
    if (!bound) std::abort();
    port_ = bound->port;
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~RawServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (sys::Socket fd : open_) sys::shutdownSocket(fd, sys::ShutdownHow::both);
    }
    // Every thread of the server waits on its socket and on this together.
    wake_.signal();
    acceptor_.join();
    sys::closeSocket(listener_);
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
    for (sys::Socket fd : idle_) sys::shutdownSocket(fd, sys::ShutdownHow::both);
  }

 private:
  // Waits until the socket is ready for `events`; false once the server stops.
  bool waitFor(sys::Socket fd, short events) {
    sys::PollEntry entries[] = {{wake_.handle(), sys::pollIn, 0}, {fd, events, 0}};
    int rc;
    while ((rc = sys::pollSockets(entries, -1)) == 0) {
    }
    return rc > 0 && entries[0].revents == 0;
  }

  // Sockets are nonblocking: a call that would block waits for its socket instead.
  static bool wouldBlock() {
    return sys::socketFailure(sys::lastSocketError()) == sys::SocketFailure::wouldBlock;
  }

  void acceptLoop() {
    for (int n = 1;;) {
      if (!waitFor(listener_, sys::pollIn)) return;
      sys::Socket fd = sys::acceptTCP(listener_);
      if (fd == sys::kNoSocket) {
        const sys::SocketFailure why = sys::socketFailure(sys::lastSocketError());
        if (why == sys::SocketFailure::wouldBlock || why == sys::SocketFailure::aborted) continue;
        return;
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        sys::closeSocket(fd);
        return;
      }
      open_.insert(fd);
      idle_.insert(fd);  // until its first request comes
      workers_.emplace_back([this, fd, n] { serve(fd, n); });
      ++n;
    }
  }

  void finish(sys::Socket fd) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_.erase(fd);
      idle_.erase(fd);
    }
    sys::closeSocket(fd);
  }

  bool fill(sys::Socket fd, std::string& buf) {
    char chunk[65536];
    for (;;) {
      if (!waitFor(fd, sys::pollIn)) return false;
      auto n = sys::recvSome(fd, chunk, sizeof chunk);
      if (n < 0 && wouldBlock()) continue;
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  bool sendAll(sys::Socket fd, std::string_view data) {
    while (!data.empty()) {
      auto n = sys::sendSome(fd, data.data(), data.size());
      if (n < 0 && wouldBlock() && waitFor(fd, sys::pollOut)) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void serve(sys::Socket fd, int connection) {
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
      if (reply.kind == RawReply::Kind::reset) sys::resetOnClose(fd);
      if (reply.kind != RawReply::Kind::answer) return finish(fd);
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
      out += "Content-Type: application/json\r\n";
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
      out += reply.body;
      if (reply.closeAfter) {
        sys::holdPartialSegments(fd);
        sendAll(fd, out);
        sys::shutdownSocket(fd, sys::ShutdownHow::send);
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
  sys::Socket listener_ = sys::kNoSocket;
  sys::Wakeup wake_;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::set<sys::Socket> open_;
  std::set<sys::Socket> idle_;
  std::vector<std::thread> workers_;
  std::vector<RawRequest> requests_;
};

}  // namespace mcpclient::testing
