// One helper round trip (connect, identity check, request line, reply line)
// against the in-process helper stand-in, beside a bare AF_UNIX echo of the
// same line on a fresh connection. The service manager is a stand-in
// systemctl that names this process, so asking it costs what starting a
// program costs. The stand-in serves each connection on a worker thread
// that its accepting thread wakes; the same echo with that hand-off tells
// its cost apart from the client's.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "bench/bench_figures.h"
#include "peers/helper/helper_peer.h"
#include "platform/linux/systemd_service_query.h"
#include "runner/helper/helper_pipe_client.h"

namespace tarnwick::bench {
namespace {

const std::string kStatusLine = R"({"cmd":"status","proto":2})";

std::string TempFolder() {
  char pattern[] = "/tmp/tarnwick-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  return made != nullptr ? made : "";
}

std::string StandInSystemctl(const std::string& folder) {
  const std::string path = folder + "/systemctl";
  std::ofstream(path) << "#!/bin/sh\nprintf 'LoadState=loaded\\nActiveState=active\\n"
                         "SubState=running\\nMainPID="
                      << ::getpid() << "\\n'\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

void BM_HelperRoundTrip(benchmark::State& state) {
  const std::string folder = TempFolder();
  peers::HelperPeer peer;
  runner::HelperPipeOptions options;
  options.endpoint = peer.socketPath();
  options.serviceName = "TarnwickHelper";
  options.serviceQuery = std::make_shared<platform::SystemdServiceQuery>(StandInSystemctl(folder));
  options.expectedServerUid = static_cast<uint32_t>(::getuid());
  runner::HelperPipeClient client(options);
  for (auto _ : state) {
    const runner::Response r = client.roundTrip({"status", kStatusLine, false}, nullptr);
    if (r.kind != runner::kReplied) {
      state.SkipWithError("the stand-in did not answer");
      break;
    }
  }
  std::filesystem::remove_all(folder);
}

// Accepts one connection at a time and sends the line back, on the
// accepting thread or, with `handOff`, on a worker it wakes for each
// connection as the helper stand-in does.
class EchoServer {
 public:
  EchoServer(const std::string& path, bool handOff) : path_(path), handOff_(handOff) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 16);
    thread_ = std::thread([this] { serve(); });
    if (handOff_) worker_ = std::thread([this] { work(); });
  }
  ~EchoServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    if (handOff_) {
      {
        std::lock_guard lock(mutex_);
        workerStopping_ = true;
      }
      wake_.notify_one();
      worker_.join();
    }
    ::close(listenFd_);
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!handOff_) {
        echo(fd);
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        pending_.push_back(fd);
      }
      wake_.notify_one();
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return workerStopping_ || !pending_.empty(); });
      if (pending_.empty()) return;
      const int fd = pending_.front();
      pending_.pop_front();
      lock.unlock();
      echo(fd);
      lock.lock();
    }
  }

  static void echo(int fd) {
    char buffer[4096];
    std::string line;
    ssize_t got = 0;
    while (line.find('\n') == std::string::npos && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
      line.append(buffer, static_cast<size_t>(got));
    }
    if (::write(fd, line.data(), line.size()) < 0) line.clear();
    ::close(fd);
  }

  std::string path_;
  const bool handOff_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int> pending_;
  bool workerStopping_ = false;
  std::thread worker_;
};

void RunEcho(benchmark::State& state, bool handOff) {
  const std::string folder = TempFolder();
  const std::string path = folder + "/echo.sock";
  EchoServer server(path, handOff);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const std::string request = kStatusLine + "\n";
  char buffer[4096];
  for (auto _ : state) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::write(fd, request.data(), request.size()) < 0) {
      state.SkipWithError("the echo server is not there");
      ::close(fd);
      break;
    }
    std::string reply;
    ssize_t got = 0;
    while (reply.find('\n') == std::string::npos && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
      reply.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    benchmark::DoNotOptimize(reply);
  }
  std::filesystem::remove_all(folder);
}

void BM_UnixEchoFloor(benchmark::State& state) { RunEcho(state, false); }

// The echo served on a woken worker thread: the stand-in's hand-off.
void BM_UnixEchoHandOff(benchmark::State& state) { RunEcho(state, true); }

BENCHMARK(BM_HelperRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnixEchoFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnixEchoHandOff)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  return tarnwick::bench::RunWithFigures(
      argc, argv,
      {{"BM_HelperRoundTrip", "BM_UnixEchoFloor", 3.0, ""},
       {"BM_UnixEchoHandOff", "BM_UnixEchoFloor", 0, "the stand-in's thread hand-off alone"},
       {"BM_HelperRoundTrip", "BM_UnixEchoHandOff", 0, "the client apart from that hand-off"}});
}
