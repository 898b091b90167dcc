// A self-pipe: the handler writes the signal number into a pipe, and a
// socket notifier on the main thread reads it there, outside the handler.

#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <utility>

namespace tarnwick::platform {
namespace {

int gWriteFd = -1;

void OnTerminationSignal(int signal) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(gWriteFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

void RouteTerminationSignals(std::function<void(int signal)> onMainThread) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gWriteFd = fds[1];
  const int readFd = fds[0];
  // Lives as long as the process, like the handler that feeds it.
  auto* notifier = new QSocketNotifier(readFd, QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated,
                   [readFd, handler = std::move(onMainThread)] {
                     unsigned char byte = 0;
                     while (::read(readFd, &byte, 1) == 1) {
                       if (handler) handler(byte);
                     }
                   });
  struct sigaction action {};
  action.sa_handler = &OnTerminationSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace tarnwick::platform
