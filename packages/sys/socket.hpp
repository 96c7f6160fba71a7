// TCP sockets as the loopback servers use them: nonblocking listeners and connections that child
// processes do not inherit, sends that raise no signal, a poll over sockets, a wake-up another
// thread can set off, and failures told in the same words on every system. The system calls
// behind them live in socket-posix.cpp and socket-win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "packages/base/error.hpp"
#include "packages/sys/inet.hpp"

namespace sys {

// A socket of the system: a descriptor on POSIX systems, a SOCKET on Windows. kNoSocket is none
// on both.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// The system's code for why the last socket call of this thread failed (errno on POSIX systems,
// WSAGetLastError on Windows).
int lastSocketError();
// Its text, starting in lower case and in the words Linux uses ("address already in use").
std::string socketErrorText(int code);

// What a failure means to a caller that goes on serving.
enum class SocketFailure {
  wouldBlock,      // a nonblocking call found nothing to do: poll, then try again
  aborted,         // the connection ended before it could be taken
  outOfResources,  // no descriptors or buffers left for now
  other,
};
SocketFailure socketFailure(int code);

// A nonblocking socket listening on host (a numeric address, without brackets) and port (0: one
// the system picks), on the first of the host's addresses that can be bound. The error is the
// cause alone ("address already in use").
base::Result<Socket> listenTCP(const std::string& host, int port);
// A blocking socket connected to host (a numeric address) and port; kNoSocket when it cannot be.
Socket connectTCP(const std::string& host, int port);
// The next connection waiting on a listener, nonblocking; kNoSocket when there is none or the
// call failed (see lastSocketError).
Socket acceptTCP(Socket listener);

// Sends what the socket takes of the data: the count sent, or -1 on failure. A connection the
// other end has closed fails with an error, never with a signal.
std::ptrdiff_t sendSome(Socket s, const char* data, size_t size);
// Receives what has arrived: the count, 0 at the end of the connection, or -1 on failure.
std::ptrdiff_t recvSome(Socket s, char* buf, size_t size);

enum class ShutdownHow { send, both };
void shutdownSocket(Socket s, ShutdownHow how);
// Makes the close reset the connection instead of ending it in order.
void resetOnClose(Socket s);
// Keeps partial segments back until the socket is shut down or closed, so that data sent just
// before that leaves together with the end of the connection. Systems without such an option
// send as usual.
void holdPartialSegments(Socket s);
void closeSocket(Socket s);

// The socket's own end and its peer's; none when the system does not tell.
std::optional<TCPEndpoint> localEndpoint(Socket s);
std::optional<TCPEndpoint> peerEndpoint(Socket s);

// What to wait for on a socket, and what came.
enum PollEvent : short {
  pollIn = 1,      // something to receive, a connection to accept, or the end of the input
  pollOut = 2,     // room to send
  pollError = 4,   // only in revents
  pollHangUp = 8,  // only in revents
};
struct PollEntry {
  Socket socket = kNoSocket;  // kNoSocket: left out of the wait
  short events = 0;
  short revents = 0;
};
// Waits until one of the sockets is ready or timeoutMs passes (-1: no limit). Returns how many
// are ready; 0 when the time ran out or a signal cut the wait short; -1 on failure.
int pollSockets(std::span<PollEntry> entries, int timeoutMs);

// Wakes a poll from another thread: handle() turns readable when signal() is called and stays
// so (a pipe on POSIX systems, a connected pair of loopback sockets on Windows).
class Wakeup {
 public:
  Wakeup() = default;
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Makes the pair; the error names the call that failed ("pipe: too many open files").
  base::Error open();
  Socket handle() const { return read_; }
  void signal();

 private:
  Socket read_ = kNoSocket;
  Socket write_ = kNoSocket;
};

}  // namespace sys
