/*
 * Serves the helper's line protocol on a Unix socket, one request per connection. The acceptor
 * thread registers each connection and dispatches it to a worker, which reads a line, records it,
 * follows the next scripted step if there is one, and otherwise replies through answer(). One
 * mutex guards the shared state, and `changed_` announces new requests, closed connections and a
 * paused acceptor. Shutdown runs in order: acceptor, connections, workers, then descriptors and
 * files.
 */
#include "peers/helper/helper_peer.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tarnwick::peers {
namespace {

constexpr int kListenBacklog = 4;
constexpr std::size_t kMaxRequestBytes = 4194304;  // the request limit of the protocol
constexpr int kProtocol = 2;

// Adds to the eventfd's counter, which stays readable until it is read. `stopFd_` is never
// drained, so a single signal reaches every thread that polls it.
void Signal(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

// One read resets the counter, so several signals sent before it count as one wake-up.
void Drain(int eventFd) {
  std::uint64_t value;
  [[maybe_unused]] const ssize_t n = ::read(eventFd, &value, sizeof value);
}

void SendAll(int fd, const std::string& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away
    offset += static_cast<std::size_t>(n);
  }
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as the field is refused too, which leaves room for the closing zero that the
  // zeroed structure supplies.
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

using Json = nlohmann::ordered_json;

std::string Refusal(std::string_view code, std::string_view error) {
  return Json{{"ok", false}, {"proto", kProtocol}, {"code", code}, {"error", error}}.dump();
}

}  // namespace

HelperPeer::HelperPeer(std::string socketPath) : socketPath_(std::move(socketPath)) {
  if (socketPath_.empty()) {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/tarnwick-helper-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    socketPath_ = folder_ + "/helper.sock";
  }
  // A path that is too long throws here, before anything is removed. The unlink after it is needed
  // because bind fails on a path that already exists.
  const sockaddr_un addr = AddressOf(socketPath_);
  ::unlink(socketPath_.c_str());
  // The listening socket does not block, so a connection that vanishes between poll and accept
  // cannot leave the acceptor stuck.
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, kListenBacklog) != 0) {
    throw std::runtime_error("cannot listen on " + socketPath_ + ": " + std::strerror(errno));
  }
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The thread starts last because its loop uses all three descriptors from its first round.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HelperPeer::~HelperPeer() {
  Signal(stopFd_);
  // Once the acceptor is joined, nothing adds connections or workers any more, so the steps below
  // work on sets that no longer grow.
  acceptor_.join();
  {
    std::unique_lock lock(mutex_);
    // A connection thread takes its descriptor out of `live_` before it
    // closes it, so this never touches a closed descriptor.
    for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
    // The wait releases the mutex, which each connection needs to sign itself off. Workers are
    // told to stop just after the count has reached 0.
    changed_.wait(lock, [this] { return activeConnections_ == 0; });
    workersStopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  ::close(listenFd_);
  ::close(stopFd_);
  ::close(wakeFd_);
  ::unlink(socketPath_.c_str());
  // `folder_` is set just when the constructor made the folder. It must be empty to be removed, so
  // the socket file goes first.
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

pid_t HelperPeer::processId() const { return ::getpid(); }

void HelperPeer::setHelperVersion(std::string version) {
  std::lock_guard lock(mutex_);
  helperVersion_ = std::move(version);
}

void HelperPeer::setStatus(std::string word) {
  std::lock_guard lock(mutex_);
  status_ = std::move(word);
}

std::string HelperPeer::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

// Steps are used up one per recorded request, in the order the requests arrive.
void HelperPeer::script(HelperPeerStep step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(step));
}

void HelperPeer::scriptTunnel(std::vector<TunnelPhase> phases) {
  // Each accepted "start" takes one of these courses, oldest first.
  std::lock_guard lock(mutex_);
  tunnels_.push_back(std::move(phases));
}

void HelperPeer::setBusy(bool busy) {
  std::unique_lock lock(mutex_);
  if (!busy) {
    // Fillers leave first, so the acceptor finds them closed and drops them.
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
  }
  busy_ = busy;
  wakeAcceptor();
  // Waits until the acceptor has taken note of the change. Filling the queue earlier would let it
  // still accept some of the fillers.
  changed_.wait(lock, [this] { return acceptorPaused_ == busy_; });
  if (!busy) return;
  const sockaddr_un addr = AddressOf(socketPath_);
  // Non-blocking connects fail once the queue is full, which ends the loop. Its bound of 4 * 4 =
  // 16 is well above the backlog of 4.
  for (int i = 0; i < 4 * kListenBacklog; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;  // the queue is full
    }
    fillers_.push_back(fd);
  }
}

std::vector<std::string> HelperPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts all requests since construction, not those since the call, so it returns at once if
// enough have already come.
bool HelperPeer::waitForRequests(std::size_t count, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

void HelperPeer::wakeAcceptor() { Signal(wakeFd_); }

void HelperPeer::acceptLoop() {
  while (true) {
    bool paused;
    {
      std::lock_guard lock(mutex_);
      paused = busy_;
      if (acceptorPaused_ != paused) {
        acceptorPaused_ = paused;
        changed_.notify_all();
      }
    }
    // While paused the listening socket is polled for no events; otherwise waiting connections
    // would make poll return over and over.
    pollfd fds[3] = {{stopFd_, POLLIN, 0},
                     {wakeFd_, POLLIN, 0},
                     {listenFd_, static_cast<short>(paused ? 0 : POLLIN), 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      // Undrained, the counter would keep poll from ever sleeping again. The next round then reads
      // `busy_` afresh.
      Drain(wakeFd_);
      continue;
    }
    if (paused || (fds[2].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The descriptor, the count and the queue entry change under one lock, so no other thread sees
    // a connection that is half registered.
    std::lock_guard lock(mutex_);
    live_.insert(fd);
    ++activeConnections_;
    dispatch(fd);
  }
}

// Called with `mutex_` held. A notified worker counts as idle until it wakes, so the comparison is
// with the whole queue: with one idle worker and two descriptors pending, a new thread starts. No
// connection has to wait behind one that is held open.
void HelperPeer::dispatch(int fd) {
  pending_.push_back(fd);
  if (idleWorkers_ >= pending_.size()) {
    work_.notify_one();
  } else {
    workers_.emplace_back([this] { workerLoop(); });
  }
}

void HelperPeer::workerLoop() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idleWorkers_;
    work_.wait(lock, [this] { return workersStopping_ || !pending_.empty(); });
    --idleWorkers_;
    // Reached with an empty queue just when stopping, so queued connections are served before a
    // worker leaves.
    if (pending_.empty()) return;
    const int fd = pending_.front();
    pending_.pop_front();
    // serve() takes the same mutex and may block for long, so the lock must not be held across it.
    lock.unlock();
    serve(fd);
    lock.lock();
  }
}

// Anything after the first line end is dropped. A request ended with CRLF keeps its CR, which is
// recorded with it and which the JSON parser skips as white space.
bool HelperPeer::readRequest(int fd, std::string* line) {
  char buffer[65536];
  std::string data;
  while (true) {
    const std::size_t lf = data.find('\n');
    if (lf != std::string::npos) {
      *line = data.substr(0, lf);
      return true;
    }
    // An overlong line is handed on without its end, so that answer() can refuse it as too large.
    if (data.size() > kMaxRequestBytes) {
      *line = std::move(data);
      return true;
    }
    // Polling `stopFd_` as well keeps a silent client from holding up the destructor.
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[0].revents != 0) return false;
    if (fds[1].revents == 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // gone before a whole line: nothing to record
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

bool HelperPeer::holdUntilGone(int fd, int timeoutMs) {
  pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}};
  while (true) {
    const int r = ::poll(fds, 2, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r == 0;  // true: the time passed with the client still there
  }
}

void HelperPeer::serve(int fd) {
  std::string line;
  if (readRequest(fd, &line)) {
    HelperPeerStep step;
    {
      std::lock_guard lock(mutex_);
      // Recorded before any delay or silence, so waitForRequests also sees requests that are never
      // answered.
      requests_.push_back(line);
      changed_.notify_all();
      if (!steps_.empty()) {
        step = std::move(steps_.front());
        steps_.pop_front();
      }
    }
    bool present = step.delayMs <= 0 || holdUntilGone(fd, step.delayMs);
    if (present && step.neverAnswer) {
      holdUntilGone(fd, -1);
      present = false;
    }
    if (present && step.oversizedBytes > 0) {
      SendAll(fd, std::string(step.oversizedBytes, 'x'));
      present = false;
    }
    if (present) {
      // A scripted reply bypasses answer(), so a "start" or "stop" answered this way leaves the
      // helper's status as it was.
      std::string out = step.reply ? *step.reply : answer(line);
      if (!step.closeWithoutLineEnd) out += step.crlf ? "\r\n" : "\n";
      if (step.twoLines) out += Refusal("internal", "second line") + "\n";
      SendAll(fd, out);
    }
  }
  std::lock_guard lock(mutex_);
  live_.erase(fd);
  ::close(fd);
  // Signing off comes last: at 0 the destructor goes on, so the descriptor must be closed by then.
  --activeConnections_;
  changed_.notify_all();
}

std::string HelperPeer::answer(const std::string& requestLine) {
  if (requestLine.size() > kMaxRequestBytes) return Refusal("too_large", "request too large");
  const Json request = Json::parse(requestLine, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
      !request["cmd"].is_string()) {
    return Refusal("bad_request", "not a request");
  }
  // A missing "proto" reads as null, which is not an integer and is refused as a mismatch.
  const Json& proto = request.contains("proto") ? request["proto"] : Json();
  if (!proto.is_number_integer() || proto.get<int64_t>() != kProtocol) {
    return Refusal("proto_mismatch", "protocol 2 only");
  }
  const std::string verb = request["cmd"].get<std::string>();
  // Locked after the checks that need no shared state; from here on, requests on different
  // connections take turns.
  std::lock_guard lock(mutex_);
  Json reply{{"ok", true}, {"proto", kProtocol}};
  if (verb == "version") {
    reply["helper"] = helperVersion_;
    reply["status"] = status_;
  } else if (verb == "status") {
    if (!course_.empty()) {
      TunnelPhase& phase = course_.front();
      status_ = phase.status;
      lastExit_ = phase.lastExit;
      lastExitMsg_ = phase.lastExitMsg;
      // With phases "starting" for 2 replies and "running" for 1, two queries say "starting" and
      // the third "running". The last phase is never removed, so its status repeats from then on.
      if (--phase.replies <= 0 && course_.size() > 1) course_.pop_front();
    }
    reply["status"] = status_;
    reply["helper"] = helperVersion_;
    reply["lastExit"] = lastExit_;
    reply["lastExitMsg"] = lastExitMsg_;
  } else if (verb == "start") {
    // Tested before anything changes, so a refused start leaves the running course alone and uses
    // up no scripted one.
    if (!request.contains("config")) return Refusal("bad_request", "start needs a config");
    status_ = "running";
    lastExit_.clear();
    lastExitMsg_.clear();
    course_.clear();
    if (!tunnels_.empty()) {
      course_.assign(tunnels_.front().begin(), tunnels_.front().end());
      tunnels_.pop_front();
      // A course with no phases is used up all the same, but the status stays "running" as for an
      // unscripted start.
      if (!course_.empty()) status_ = "starting";
    }
    reply["status"] = status_;
    reply["data"] = "";
  } else if (verb == "stop") {
    // Any other status word can be stopped, "starting" included. The last exit and its message are
    // kept until the next start or phase.
    if (status_ == "stopped") return Refusal("not_running", "nothing is running");
    status_ = "stopped";
    course_.clear();
    reply["status"] = status_;
  } else if (verb == "switchNode") {
    const Json& arg = request.contains("arg") ? request["arg"] : Json();
    if (!arg.is_string()) return Refusal("bad_request", "switchNode needs an arg");
    reply["data"] = arg;
  } else if (verb == "stats") {
    reply["data"] = "0,0";
  } else if (verb == "delays") {
    reply["data"] = "{}";
  } else if (verb == "setMode" || verb == "urltest" || verb == "exitIP") {
    reply["data"] = "";
  } else {
    return Refusal("unknown_cmd", "unknown command");
  }
  return reply.dump();
}

}  // namespace tarnwick::peers
