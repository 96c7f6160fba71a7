// The small HTTP server behind the sign-in's loopback redirect. One thread polls every
// connection, so a client that connects and then sends slowly or not at all holds no thread and
// cannot keep the browser's callback from being answered: a request head must be complete within
// a fixed time of its first byte, a connection that sends nothing is closed after a short idle
// limit, and when the connections reach their bound the oldest ones still reading a head make
// room. Each connection carries one request and is closed after the answer; request bodies are
// never read.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "packages/base/error.hpp"
#include "packages/sys/inet.hpp"
#include "packages/sys/socket.hpp"

namespace mcpclient {

struct CallbackRequest {
  std::string method;
  std::string target;  // as sent, without a fragment
  std::string path;    // the target's path, percent-decoded
  // The connection's two ends, ours and the client's (none when the system did not tell).
  std::optional<sys::TCPEndpoint> local, peer;
};

struct CallbackResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length, Connection
  std::string body;
};

struct CallbackLimits {
  // From a request's first byte to the blank line that ends its head.
  std::chrono::milliseconds headTimeout{std::chrono::seconds(10)};
  // From accepting a connection to its first byte.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(1)};
  // For the answer to be taken by the client.
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(10)};
  // After the answer, for the client to close (what it still sends is read and dropped, so that
  // closing does not reset the connection under an answer not yet read).
  std::chrono::milliseconds lingerTimeout{std::chrono::milliseconds(500)};
  // On stop, the longest wait for answers still being written.
  std::chrono::milliseconds stopGrace{std::chrono::seconds(1)};
  size_t maxConnections = 64;
};

class CallbackServer {
 public:
  // Runs on the server's thread, once per complete request head.
  using Handler = std::function<CallbackResponse(const CallbackRequest&)>;

  explicit CallbackServer(Handler handler, CallbackLimits limits = {});
  ~CallbackServer();  // stops
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Listens on host (a numeric address, without brackets) and port (0: one the system picks)
  // and starts serving. Returns the port; a failure reads "listen tcp <written>: <cause>".
  base::Result<int> start(const std::string& host, int port, const std::string& written);

  // Stops accepting, closes every connection that is not being answered, gives answers in
  // progress a moment to finish, and returns once the server's thread has ended.
  void stop();

 private:
  struct Conn;
  void run();

  Handler handler_;
  CallbackLimits limits_;
  sys::Socket listener_ = sys::kNoSocket;
  sys::Wakeup wake_;
  std::thread thread_;
};

}  // namespace mcpclient
