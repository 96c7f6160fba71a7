#include "packages/mcpclient/callback_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <list>
#include <string_view>

#include "packages/base/unicode.hpp"
#include "packages/sys/socket.hpp"

namespace mcpclient {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxLine = 8192;            // one line of a request head with its line end
constexpr size_t kMaxHead = 64 << 10;        // a whole request head
constexpr size_t kMaxLingerBytes = 1 << 20;  // dropped after the answer before closing anyway
constexpr int kAcceptBatch = 8;              // new connections taken per turn of the loop
constexpr auto kAcceptPause = std::chrono::milliseconds(100);  // when out of descriptors

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 414:
      return "URI Too Long";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

// The answer on the wire: the headers sorted by name (case-insensitively), the connection
// always closed, and no body for HEAD.
std::string writeResponse(CallbackResponse res, bool head) {
  res.headers.emplace_back("Connection", "close");
  res.headers.emplace_back("Content-Length", std::to_string(res.body.size()));
  std::stable_sort(res.headers.begin(), res.headers.end(), [](const auto& a, const auto& b) {
    return base::toLower(a.first) < base::toLower(b.first);
  });
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reasonPhrase(res.status));
  for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (!head) out += res.body;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; a '%' that does not start one stays as it is.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hexValue(s[i + 1])) >= 0 &&
        (lo = hexValue(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The request line: method, target and version, separated by spaces. Returns the status of the
// refusal, or 0.
int parseRequestLine(std::string_view line, CallbackRequest& req) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return 400;
  }
  std::vector<std::string_view> parts;
  for (size_t i = 0; i < line.size();) {
    size_t sp = line.find(' ', i);
    if (sp == std::string_view::npos) sp = line.size();
    if (sp > i) parts.push_back(line.substr(i, sp - i));
    i = sp + 1;
  }
  if (parts.size() != 3) return 400;
  static constexpr std::array<std::string_view, 10> kMethods = {
      "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  if (std::find(kMethods.begin(), kMethods.end(), parts[0]) == kMethods.end()) return 400;
  if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return 400;
  std::string_view target = parts[1];
  target = target.substr(0, target.find('#'));
  req.method = std::string(parts[0]);
  req.target = std::string(target);
  req.path = percentDecode(target.substr(0, target.find('?')));
  return 0;
}

}  // namespace

struct CallbackServer::Conn {
  enum class Phase { idle, head, writing, lingering };

  sys::Socket fd = sys::kNoSocket;
  Phase phase = Phase::idle;
  Clock::time_point deadline;  // of the current phase
  // Reading the head: the part of the current line not yet complete, and what came before.
  std::string line;
  size_t headBytes = 0;
  bool haveRequestLine = false;
  CallbackRequest request;
  // Answering.
  std::string out;
  size_t sent = 0;
  size_t lingered = 0;

  bool readingHead() const { return phase == Phase::idle || phase == Phase::head; }
};

CallbackServer::CallbackServer(Handler handler, CallbackLimits limits)
    : handler_(std::move(handler)), limits_(limits) {}

CallbackServer::~CallbackServer() {
  stop();
  sys::closeSocket(listener_);
}

base::Result<int> CallbackServer::start(const std::string& host, int port,
                                        const std::string& written) {
  auto listener = sys::listenTCP(host, port);
  if (!listener) {
    return base::newError(fmt::format("listen tcp {}: {}", written, listener.error().message()));
  }
  listener_ = *listener;
  auto bound = sys::localEndpoint(listener_);
  if (!bound) {
    return base::newError(
        fmt::format("listen tcp {}: {}", written, sys::socketErrorText(sys::lastSocketError())));
  }
  if (base::Error err = wake_.open()) return err;
  thread_ = std::thread([this] { run(); });
  return static_cast<int>(bound->port);
}

void CallbackServer::stop() {
  if (!thread_.joinable()) return;
  wake_.signal();
  thread_.join();
}

void CallbackServer::run() {
  std::list<Conn> conns;  // in the order they were accepted
  bool stopping = false;
  Clock::time_point acceptPausedUntil{};

  auto closeConn = [&conns](std::list<Conn>::iterator it) {
    sys::closeSocket(it->fd);
    return conns.erase(it);
  };
  auto answer = [this](Conn& c, CallbackResponse res, Clock::time_point now) {
    c.out = writeResponse(std::move(res), c.request.method == "HEAD");
    c.sent = 0;
    c.line.clear();
    c.phase = Conn::Phase::writing;
    c.deadline = now + limits_.writeTimeout;
  };
  auto refuse = [&answer](Conn& c, int status, Clock::time_point now) {
    c.request.method.clear();
    answer(c, CallbackResponse{status, {}, {}}, now);
  };
  // Takes what arrived for a connection reading its head; answers once the head is complete.
  auto takeHead = [&](Conn& c, std::string_view data, Clock::time_point now) {
    if (c.phase == Conn::Phase::idle) {
      c.phase = Conn::Phase::head;
      c.deadline = now + limits_.headTimeout;
    }
    size_t scanned = c.line.size();
    c.line.append(data);
    c.headBytes += data.size();
    for (;;) {
      size_t nl = c.line.find('\n', scanned);
      if (nl == std::string::npos) {
        if (c.line.size() > kMaxLine) refuse(c, c.haveRequestLine ? 400 : 414, now);
        return;
      }
      if (nl + 1 > kMaxLine) return refuse(c, c.haveRequestLine ? 400 : 414, now);
      std::string_view line(c.line.data(), nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!c.haveRequestLine) {
        if (int status = parseRequestLine(line, c.request)) return refuse(c, status, now);
        c.haveRequestLine = true;
      } else if (line.empty()) {
        // The head is complete; whatever follows it (a body) is never read.
        return answer(c, handler_(c.request), now);
      }
      // Header fields are not needed to answer the callback.
      c.line.erase(0, nl + 1);
      scanned = 0;
      if (c.headBytes - c.line.size() > kMaxHead) return refuse(c, 400, now);
    }
  };
  // Sends what the client will take; after the last byte, waits for the client to close.
  auto flush = [this](Conn& c, Clock::time_point now) {
    while (c.sent < c.out.size()) {
      auto n = sys::sendSome(c.fd, c.out.data() + c.sent, c.out.size() - c.sent);
      if (n < 0) {
        return sys::socketFailure(sys::lastSocketError()) == sys::SocketFailure::wouldBlock;
      }
      c.sent += static_cast<size_t>(n);
    }
    sys::shutdownSocket(c.fd, sys::ShutdownHow::send);
    c.phase = Conn::Phase::lingering;
    c.deadline = std::min(c.deadline, now + limits_.lingerTimeout);
    return true;
  };

  std::vector<sys::PollEntry> fds;
  std::vector<std::list<Conn>::iterator> polled;
  char buf[4096];
  for (;;) {
    auto now = Clock::now();
    // Deadlines first: each phase has its own.
    for (auto it = conns.begin(); it != conns.end();) {
      it = it->deadline <= now ? closeConn(it) : std::next(it);
    }
    if (stopping && conns.empty()) break;

    fds.clear();
    polled.clear();
    // The wake-up stays readable once stop() has written to it: after that it is no longer
    // polled, or every poll would return at once and the loop would spin until the last
    // connection's deadline.
    fds.push_back({stopping ? sys::kNoSocket : wake_.handle(), sys::pollIn, 0});
    bool listening = !stopping && now >= acceptPausedUntil;
    if (listening) fds.push_back({listener_, sys::pollIn, 0});
    const size_t firstConn = fds.size();
    Clock::time_point next = now + std::chrono::seconds(60);
    if (!stopping && !listening) next = std::min(next, acceptPausedUntil);
    for (auto it = conns.begin(); it != conns.end(); ++it) {
      fds.push_back({it->fd, it->phase == Conn::Phase::writing ? sys::pollOut : sys::pollIn, 0});
      polled.push_back(it);
      next = std::min(next, it->deadline);
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    int rc = sys::pollSockets(fds, static_cast<int>(std::max<int64_t>(0, wait.count())));
    if (rc < 0) break;      // not with sockets of our own; give up serving
    if (rc == 0) continue;  // the time ran out, or a signal came
    now = Clock::now();

    for (size_t i = firstConn; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Conn& c = *polled[i - firstConn];
      bool keep = true;
      if (c.phase == Conn::Phase::writing) {
        keep = flush(c, now);
      } else {
        auto n = sys::recvSome(c.fd, buf, sizeof buf);
        if (n < 0) {
          keep = sys::socketFailure(sys::lastSocketError()) == sys::SocketFailure::wouldBlock;
        } else if (n == 0) {
          keep = false;  // the client closed: mid-head or after its answer, there is no more
        } else if (c.phase == Conn::Phase::lingering) {
          c.lingered += static_cast<size_t>(n);
          keep = c.lingered <= kMaxLingerBytes;
        } else {
          takeHead(c, std::string_view(buf, static_cast<size_t>(n)), now);
          if (c.phase == Conn::Phase::writing) keep = flush(c, now);
        }
      }
      if (!keep) closeConn(polled[i - firstConn]);
    }

    if ((fds[0].revents & sys::pollIn) != 0 && !stopping) {
      stopping = true;
      // Connections not yet taken are refused.
      sys::closeSocket(listener_);
      listener_ = sys::kNoSocket;
      // Only answers being written are waited for, and not for long.
      for (auto it = conns.begin(); it != conns.end();) {
        if (it->readingHead()) {
          it = closeConn(it);
          continue;
        }
        it->deadline = std::min(it->deadline, now + limits_.stopGrace);
        ++it;
      }
      continue;
    }

    if (listening && (fds[1].revents & sys::pollIn) != 0) {
      for (int k = 0; k < kAcceptBatch; ++k) {
        sys::Socket fd = sys::acceptTCP(listener_);
        if (fd == sys::kNoSocket) {
          const sys::SocketFailure why = sys::socketFailure(sys::lastSocketError());
          if (why == sys::SocketFailure::aborted) continue;
          if (why == sys::SocketFailure::outOfResources) {
            acceptPausedUntil = now + kAcceptPause;
            if (!conns.empty()) closeConn(conns.begin());
          }
          break;
        }
        // Both ends, for the handler to learn who is at the other one. A connection its client
        // reset before it was taken has no other end: what it sent is nobody's request.
        auto peer = sys::peerEndpoint(fd);
        if (!peer) {
          sys::closeSocket(fd);
          continue;
        }
        if (!conns.empty() && conns.size() >= limits_.maxConnections) {
          // Make room: the oldest connection still reading its head, else the oldest of all.
          auto victim = std::find_if(conns.begin(), conns.end(),
                                     [](const Conn& c) { return c.readingHead(); });
          closeConn(victim != conns.end() ? victim : conns.begin());
        }
        Conn& c = conns.emplace_back();
        c.fd = fd;
        c.request.peer = peer;
        c.request.local = sys::localEndpoint(fd);
        c.deadline = now + limits_.idleTimeout;
      }
    }
  }
  while (!conns.empty()) closeConn(conns.begin());
}

}  // namespace mcpclient
