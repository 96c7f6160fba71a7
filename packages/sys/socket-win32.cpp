// Sockets on Windows (Winsock 2). Failures are told in the words Linux uses for the same cause,
// so that messages read alike on both systems; the rest take the system's own text.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
// after winsock2.h
#include <fmt/format.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string_view>
#include <thread>
#include <vector>

#include "packages/sys/socket.hpp"
#include "packages/sys/wide-win32.hpp"

namespace sys {
namespace {

// Winsock is started once, by the first call that makes a socket or looks up an address, and
// left running until the process ends.
void startWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

SOCKET sock(Socket s) {
  return static_cast<SOCKET>(s);
}

Socket handleOf(SOCKET s) {
  return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

// A TCP socket of the family that no child process inherits.
SOCKET newSocket(int family, int type, int protocol) {
  return ::WSASocketW(family, type, protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool setNonblocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// Linux's texts of the getaddrinfo failures a numeric host and port can meet.
std::string gaiText(int rc) {
  switch (rc) {
    case EAI_NONAME:
      return "Name or service not known";
    case EAI_SERVICE:
      return "Servname not supported for ai_socktype";
    case EAI_FAMILY:
      return "ai_family not supported";
    case EAI_BADFLAGS:
      return "Bad value for ai_flags";
    case EAI_AGAIN:
      return "Temporary failure in name resolution";
    case EAI_FAIL:
      return "Non-recoverable failure in name resolution";
    case EAI_MEMORY:
      return "Memory allocation failure";
    default:
      return socketErrorText(rc);
  }
}

std::optional<TCPEndpoint> endpointOf(int rc, const sockaddr_storage& addr, int len) {
  if (rc != 0) return std::nullopt;
  return tcpEndpointOf(reinterpret_cast<const sockaddr*>(&addr), static_cast<size_t>(len));
}

}  // namespace

int lastSocketError() {
  return ::WSAGetLastError();
}

std::string socketErrorText(int code) {
  switch (code) {
    case WSAEADDRINUSE:
      return "address already in use";
    case WSAEADDRNOTAVAIL:
      return "cannot assign requested address";
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAECONNRESET:
      return "connection reset by peer";
    case WSAECONNABORTED:
      return "software caused connection abort";
    case WSAETIMEDOUT:
      return "connection timed out";
    case WSAENETUNREACH:
      return "network is unreachable";
    case WSAEHOSTUNREACH:
      return "no route to host";
    case WSAENETDOWN:
      return "network is down";
    case WSAEAFNOSUPPORT:
      return "address family not supported by protocol";
    case WSAEPROTONOSUPPORT:
      return "protocol not supported";
    case WSAEACCES:
      return "permission denied";
    case WSAEMFILE:
      return "too many open files";
    case WSAENOBUFS:
      return "no buffer space available";
    case WSAEWOULDBLOCK:
      return "resource temporarily unavailable";
    case WSAEINVAL:
      return "invalid argument";
    case WSAENOTSOCK:
      return "socket operation on non-socket";
    case WSAENOTCONN:
      return "transport endpoint is not connected";
    case WSAESHUTDOWN:
      return "cannot send after transport endpoint shutdown";
    case WSAEINTR:
      return "interrupted system call";
    default:
      break;
  }
  std::string out = systemMessage(static_cast<DWORD>(code));
  // "No such host is known.\r\n" continues a sentence as "no such host is known".
  while (!out.empty() &&
         (out.back() == '.' || out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) {
    out.pop_back();
  }
  if (out.empty()) return fmt::format("unknown error {}", code);
  if (out[0] >= 'A' && out[0] <= 'Z' && !(out.size() > 1 && out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

SocketFailure socketFailure(int code) {
  switch (code) {
    case WSAEWOULDBLOCK:
      return SocketFailure::wouldBlock;
    case WSAECONNABORTED:
    case WSAECONNRESET:
      return SocketFailure::aborted;
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSA_NOT_ENOUGH_MEMORY:
      return SocketFailure::outOfResources;
    default:
      return SocketFailure::other;
  }
}

base::Result<Socket> listenTCP(const std::string& host, int port) {
  startWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return base::newError(gaiText(rc));
  }
  SOCKET listener = INVALID_SOCKET;
  int lastErr = WSAEADDRNOTAVAIL;
  for (addrinfo* ai = found; ai != nullptr && listener == INVALID_SOCKET; ai = ai->ai_next) {
    const SOCKET s = newSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
      lastErr = ::WSAGetLastError();
      continue;
    }
    // Windows' SO_REUSEADDR would let the socket share a port another program listens on, not
    // just reuse one a closed connection still holds (which Windows allows anyway); a port of
    // our own is asked for instead, so that no other socket can take it over.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    if (!setNonblocking(s) || ::bind(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 ||
        ::listen(s, SOMAXCONN) != 0) {
      lastErr = ::WSAGetLastError();
      ::closesocket(s);
      continue;
    }
    listener = s;
  }
  ::freeaddrinfo(found);
  if (listener == INVALID_SOCKET) return base::newError(socketErrorText(lastErr));
  return handleOf(listener);
}

Socket connectTCP(const std::string& host, int port) {
  startWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return kNoSocket;
  SOCKET conn = INVALID_SOCKET;
  for (addrinfo* ai = found; ai != nullptr && conn == INVALID_SOCKET; ai = ai->ai_next) {
    const SOCKET s = newSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      ::closesocket(s);
      continue;
    }
    conn = s;
  }
  ::freeaddrinfo(found);
  return handleOf(conn);
}

Socket acceptTCP(Socket listener) {
  const SOCKET s = ::accept(sock(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  // An accepted socket takes the listener's mode; said again, as the loop depends on it.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (!setNonblocking(s)) {
    const int e = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(e);
    return kNoSocket;
  }
  return handleOf(s);
}

std::ptrdiff_t sendSome(Socket s, const char* data, size_t size) {
  const int n = ::send(sock(s), data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

std::ptrdiff_t recvSome(Socket s, char* buf, size_t size) {
  const int n = ::recv(sock(s), buf, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void shutdownSocket(Socket s, ShutdownHow how) {
  ::shutdown(sock(s), how == ShutdownHow::send ? SD_SEND : SD_BOTH);
}

void resetOnClose(Socket s) {
  linger hard{1, 0};
  ::setsockopt(sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

// Windows has no option to hold partial segments back; the data leaves as it is sent.
void holdPartialSegments(Socket) {}

void closeSocket(Socket s) {
  if (s != kNoSocket) ::closesocket(sock(s));
}

std::optional<TCPEndpoint> localEndpoint(Socket s) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  return endpointOf(::getsockname(sock(s), reinterpret_cast<sockaddr*>(&addr), &len), addr, len);
}

std::optional<TCPEndpoint> peerEndpoint(Socket s) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  return endpointOf(::getpeername(sock(s), reinterpret_cast<sockaddr*>(&addr), &len), addr, len);
}

int pollSockets(std::span<PollEntry> entries, int timeoutMs) {
  // WSAPoll takes no placeholder entries, and fails when given none at all.
  std::vector<WSAPOLLFD> fds;
  std::vector<size_t> from;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].revents = 0;
    if (entries[i].socket == kNoSocket) continue;
    short events = 0;
    if ((entries[i].events & pollIn) != 0) events |= POLLRDNORM;
    if ((entries[i].events & pollOut) != 0) events |= POLLWRNORM;
    fds.push_back({sock(entries[i].socket), events, 0});
    from.push_back(i);
  }
  if (fds.empty()) {
    if (timeoutMs < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  const int rc = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (rc == SOCKET_ERROR) return -1;
  for (size_t k = 0; k < fds.size(); ++k) {
    const short got = fds[k].revents;
    short r = 0;
    if ((got & (POLLRDNORM | POLLRDBAND)) != 0) r |= pollIn;
    if ((got & POLLWRNORM) != 0) r |= pollOut;
    if ((got & (POLLERR | POLLNVAL)) != 0) r |= pollError;
    if ((got & POLLHUP) != 0) r |= pollHangUp;
    entries[from[k]].revents = r;
  }
  return rc;
}

Wakeup::~Wakeup() {
  closeSocket(read_);
  closeSocket(write_);
}

// Windows has no pipe that WSAPoll can watch: the pair is two ends of a loopback connection,
// made through a listener that lives only as long as that takes.
base::Error Wakeup::open() {
  startWinsock();
  auto fail = [](std::string_view call) {
    return base::newError(fmt::format("{}: {}", call, socketErrorText(::WSAGetLastError())));
  };
  const SOCKET listener = newSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    base::Error err = fail("listen");
    ::closesocket(listener);
    return err;
  }
  const SOCKET writer = newSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (writer == INVALID_SOCKET ||
      ::connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    base::Error err = fail("connect");
    if (writer != INVALID_SOCKET) ::closesocket(writer);
    ::closesocket(listener);
    return err;
  }
  const std::optional<TCPEndpoint> ours = localEndpoint(handleOf(writer));
  if (!ours) {
    base::Error err = fail("getsockname");
    ::closesocket(writer);
    ::closesocket(listener);
    return err;
  }
  // Any local program may connect to the listener meanwhile: only our own connection is taken.
  SOCKET reader = INVALID_SOCKET;
  for (;;) {
    reader = ::accept(listener, nullptr, nullptr);
    if (reader == INVALID_SOCKET) break;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(reader), HANDLE_FLAG_INHERIT, 0);
    if (peerEndpoint(handleOf(reader)) == ours) break;
    ::closesocket(reader);
  }
  if (reader == INVALID_SOCKET) {
    base::Error err = fail("accept");
    ::closesocket(writer);
    ::closesocket(listener);
    return err;
  }
  ::closesocket(listener);
  // A signal the reader has not taken in yet is enough: more are dropped, never waited for.
  setNonblocking(writer);
  read_ = handleOf(reader);
  write_ = handleOf(writer);
  return {};
}

void Wakeup::signal() {
  const char b = 1;
  ::send(sock(write_), &b, 1, 0);
}

}  // namespace sys
