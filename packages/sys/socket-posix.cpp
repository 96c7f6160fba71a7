// Sockets on POSIX systems.
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "packages/sys/files.hpp"
#include "packages/sys/socket.hpp"

namespace sys {
namespace {

int fd(Socket s) {
  return static_cast<int>(s);
}

}  // namespace

// Ask straight after the failing call: a later library call may change errno.
int lastSocketError() {
  return errno;
}

std::string socketErrorText(int code) {
  return errorText(code);
}

SocketFailure socketFailure(int code) {
  switch (code) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have one value, a second case label would not compile.
    case EWOULDBLOCK:
#endif
      return SocketFailure::wouldBlock;
    case ECONNABORTED:
      return SocketFailure::aborted;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return SocketFailure::outOfResources;
    default:
      return SocketFailure::other;
  }
}

// Keeps the first address that both binds and listens; if none does, the error tells of the last
// attempt only.
base::Result<Socket> listenTCP(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return base::newError(::gai_strerror(rc));
  }
  int listener = -1;
  int lastErr = EADDRNOTAVAIL;
  for (addrinfo* ai = found; ai != nullptr && listener < 0; ai = ai->ai_next) {
    const int s =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) {
      lastErr = errno;
      continue;
    }
    // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
    int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(s, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(s, SOMAXCONN) != 0) {
      // Saved before close(), which may overwrite errno.
      lastErr = errno;
      ::close(s);
      continue;
    }
    listener = s;
  }
  ::freeaddrinfo(found);
  if (listener < 0) return base::newError(errorText(lastErr));
  return Socket{listener};
}

// Unlike a listener, this socket stays blocking, so connect() waits for its outcome and later
// sends and receives may wait too. The reason for a failure is not returned.
Socket connectTCP(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return kNoSocket;
  int conn = -1;
  for (addrinfo* ai = found; ai != nullptr && conn < 0; ai = ai->ai_next) {
    const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) continue;
    if (::connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(s);
      continue;
    }
    conn = s;
  }
  ::freeaddrinfo(found);
  return conn;
}

Socket acceptTCP(Socket listener) {
  for (;;) {
    // On Linux an accepted socket does not take the listener's non-blocking mode, so it is asked
    // for here. Setting close-on-exec in the same call leaves no moment in which a child started
    // by another thread could inherit the socket.
    const int s = ::accept4(fd(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s >= 0 || errno != EINTR) return s;
  }
}

// May take fewer bytes than `size`, so the caller has to send the rest. MSG_NOSIGNAL turns a write
// to a closed connection into an EPIPE error instead of a SIGPIPE, which would end the process by
// default.
std::ptrdiff_t sendSome(Socket s, const char* data, size_t size) {
  for (;;) {
    const ssize_t n = ::send(fd(s), data, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::ptrdiff_t recvSome(Socket s, char* buf, size_t size) {
  for (;;) {
    // For a non-zero `size`, 0 means the peer has finished sending; an empty non-blocking socket
    // gives -1 with EAGAIN instead.
    const ssize_t n = ::recv(fd(s), buf, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void shutdownSocket(Socket s, ShutdownHow how) {
  ::shutdown(fd(s), how == ShutdownHow::send ? SHUT_WR : SHUT_RDWR);
}

void resetOnClose(Socket s) {
  // Lingering switched on with a time of zero makes close() drop unsent data and send a reset
  // instead of the usual orderly end.
  linger hard{1, 0};
  ::setsockopt(fd(s), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void holdPartialSegments([[maybe_unused]] Socket s) {
#ifdef TCP_CORK
  // A corked socket sends full segments at once and keeps a short last one back, for 200 ms at the
  // most. Systems without the option do nothing here.
  int one = 1;
  ::setsockopt(fd(s), IPPROTO_TCP, TCP_CORK, &one, sizeof one);
#endif
}

void closeSocket(Socket s) {
  if (s >= 0) ::close(fd(s));
}

std::optional<TCPEndpoint> localEndpoint(Socket s) {
  sockaddr_storage addr{};
  // Goes in as the room available and comes back as the size of the address, which differs between
  // IPv4 and IPv6.
  socklen_t len = sizeof addr;
  if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  return tcpEndpointOf(reinterpret_cast<sockaddr*>(&addr), len);
}

std::optional<TCPEndpoint> peerEndpoint(Socket s) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  return tcpEndpointOf(reinterpret_cast<sockaddr*>(&addr), len);
}

int pollSockets(std::span<PollEntry> entries, int timeoutMs) {
  std::vector<pollfd> fds;
  fds.reserve(entries.size());
  for (const PollEntry& e : entries) {
    short events = 0;
    if ((e.events & pollIn) != 0) events |= POLLIN;
    if ((e.events & pollOut) != 0) events |= POLLOUT;
    // poll() skips negative descriptors and gives them no events, so a placeholder keeps its slot
    // and fds[i] always belongs to entries[i].
    fds.push_back({e.socket == kNoSocket ? -1 : fd(e.socket), events, 0});
  }
  const int rc = ::poll(fds.data(), fds.size(), timeoutMs);
  // An interrupted wait looks like a timeout. Either way out leaves the entries' revents
  // untouched, so they count only after a positive result or a real timeout.
  if (rc < 0) return errno == EINTR ? 0 : -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const short got = fds[i].revents;
    short r = 0;
    if ((got & POLLIN) != 0) r |= pollIn;
    if ((got & POLLOUT) != 0) r |= pollOut;
    // poll() reports errors and hang-ups even when `events` did not ask for them.
    if ((got & (POLLERR | POLLNVAL)) != 0) r |= pollError;
    if ((got & POLLHUP) != 0) r |= pollHangUp;
    entries[i].revents = r;
  }
  return rc;
}

Wakeup::~Wakeup() {
  closeSocket(read_);
  closeSocket(write_);
}

base::Error Wakeup::open() {
  int fds[2];
  // Non-blocking, so that signal() cannot get stuck on a full pipe.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::newError(fmt::format("pipe: {}", errorText(errno)));
  }
  read_ = fds[0];
  write_ = fds[1];
  return {};
}

void Wakeup::signal() {
  char b = 1;
  // Only an interrupted write is tried again. A full pipe drops the byte without loss, as the
  // unread ones already make the read end ready.
  while (::write(fd(write_), &b, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace sys
