// tessolvane-standin: serves the demo catalogue on 127.0.0.1 until interrupted.
//   tessolvane-standin [--port N]
// Prints the base URL (the MCP endpoint is that URL followed by "/mcp") on one line.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "tests/standin/standin.hpp"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || p < 0 || p > 65535) {
        std::cerr << "tessolvane-standin: invalid port " << argv[i] << "\n";
        return 2;
      }
      port = static_cast<int>(p);
    } else {
      std::cerr << "usage: tessolvane-standin [--port N]\n";
      return 2;
    }
  }

  // Block the stop signals before the server starts its threads, then wait for one here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  standin::Server server(port);
  if (server.port() == 0) {
    std::cerr << "tessolvane-standin: cannot listen on 127.0.0.1";
    if (port) std::cerr << ":" << port;
    std::cerr << "\n";
    return 1;
  }
  server.setCatalogue(standin::demoCatalogue());
  standin::addDemoRoutes(server);
  std::cout << server.url() << std::endl;

  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.stop();
  return 0;
}
