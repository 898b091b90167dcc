// A self-pipe: the handler writes the signal number into a pipe, and a
// socket notifier on the main thread reads it there, outside the handler.
// The pipe keeps what comes before the notifier exists.

#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <utility>

namespace tarnwick::platform {
namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

int gReadFd = -1;
int gWriteFd = -1;

void OnTerminationSignal(int signal) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(gWriteFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

void CatchTerminationSignals() {
  if (gWriteFd >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gReadFd = fds[0];
  gWriteFd = fds[1];
  struct sigaction action {};
  action.sa_handler = &OnTerminationSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kTerminationSignals) ::sigaction(signal, &action, nullptr);
}

void RouteTerminationSignals(std::function<void(int signal)> onMainThread) {
  CatchTerminationSignals();
  if (gReadFd < 0) return;
  const int readFd = gReadFd;
  // Lives as long as the process, like the handler that feeds it.
  auto* notifier = new QSocketNotifier(readFd, QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated,
                   [readFd, handler = std::move(onMainThread)] {
                     unsigned char byte = 0;
                     while (::read(readFd, &byte, 1) == 1) {
                       if (handler) handler(byte);
                     }
                   });
}

}  // namespace tarnwick::platform
