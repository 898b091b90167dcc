// tarnwick-helper-peer: the helper service stand-in as a process.
//
//   tarnwick-helper-peer [--socket PATH] [--helper-version V] [--status WORD]
//
// Serves protocol 2 with its default answers until SIGINT or SIGTERM; the
// first line on standard output is the socket path.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "peers/helper/helper_peer.h"

int main(int argc, char** argv) {
  std::string socketPath;
  std::string version = "5";
  std::string status = "stopped";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--socket" && hasValue) {
      socketPath = argv[++i];
    } else if (arg == "--helper-version" && hasValue) {
      version = argv[++i];
    } else if (arg == "--status" && hasValue) {
      status = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--socket PATH] [--helper-version V] [--status WORD]\n",
                   argv[0]);
      return 2;
    }
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before any thread starts, so only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  tarnwick::peers::HelperPeer peer(socketPath);
  peer.setHelperVersion(version);
  peer.setStatus(status);
  std::printf("%s\n", peer.socketPath().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
