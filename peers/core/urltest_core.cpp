/*
 * Runs one latency test and gives its exit code. RunUrlTest records the launch, reads the
 * configuration and copies it if asked, then either plays a script or hands the parsed
 * configuration to Measure. Measure times a real connection for a loopback server and takes a
 * delay hashed from the name for the others. Output goes line by line through WriteLine straight
 * to the descriptor. A script is chosen before the configuration is checked, so it plays even when
 * that is unreadable.
 */
#include "peers/core/urltest_core.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <thread>

#include "peers/core/launch_record.h"

namespace tarnwick::peers {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// This bounds each connection by itself. Servers are measured one after another, so several silent
// ones add up their waits.
constexpr int kConnectLimitMs = 3000;

// Unbuffered, so the reader gets each line as soon as it is written.
void WriteLine(int fd, std::string_view line) {
  // The line end joins the text first, so both go out in one write unless the descriptor takes
  // less.
  std::string text(line);
  text += '\n';
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    // A failed write drops the rest of the line, and the run carries on.
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string Dump(const Json& value) {
  // An indent of -1 keeps the value on one line, which the line-based output depends on. Invalid
  // UTF-8 is replaced, where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A file that does not open gives an empty string and sets `ok` to false.
std::string ReadFile(const std::string& path, bool* ok) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  *ok = static_cast<bool>(file);
  return text.str();
}

void CopyConfig(const std::string& text, const std::string& to) {
  // The mode counts just when the file is created; an existing one is emptied and keeps its
  // permissions. If it cannot be opened, the run goes on without a copy.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

// Digits are paired across anything that is not hex: "c3 28" gives 12 * 16 + 3 = 195 and then 2 *
// 16 + 8 = 40. A digit left without a partner is dropped.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  int high = -1;
  for (const char c : hex) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return bytes;
}

// The first key that matches in the chain decides the step, so a line with both "node" and
// "sleepMs" is printed and causes no pause.
int PlayScript(const std::string& path) {
  bool ok = false;
  const std::string text = ReadFile(path, &ok);
  if (!ok) {
    WriteLine(STDERR_FILENO, "urltest: cannot read script " + path);
    return 1;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Parsing without exceptions marks a bad line as discarded, so blank or broken lines are
    // skipped and the script goes on.
    const Json step = Json::parse(line, nullptr, false);
    if (step.is_discarded() || !step.is_object()) continue;
    if (step.contains("node") || step.contains("done")) {
      // The step is written anew from its parsed form: keys keep their order, but spacing is lost.
      // Use "raw" where the exact text matters.
      WriteLine(STDOUT_FILENO, Dump(step));
    } else if (step.contains("raw")) {
      WriteLine(STDOUT_FILENO, step.value("raw", ""));
    } else if (step.contains("rawHex")) {
      WriteLine(STDOUT_FILENO, FromHex(step.value("rawHex", "")));
    } else if (step.contains("stderr")) {
      WriteLine(STDERR_FILENO, step.value("stderr", ""));
    } else if (step.contains("sleepMs")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step.value("sleepMs", 0)));
    } else if (step.value("hang", false)) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (step.contains("exitCode")) {
      return step.value("exitCode", 0);
    }
  }
  return 0;
}

// A loopback address in numeric form, or "localhost".
bool OnLoopback(const std::string& host, sockaddr_storage* address, socklen_t* length, int port) {
  *address = {};
  if (host == "localhost" || host.rfind("127.", 0) == 0) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    if (::inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr) != 1) return false;
    *length = sizeof(sockaddr_in);
    return true;
  }
  std::string bare = host;
  // "[::1]" becomes "::1", the form inet_pton takes.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
  if (::inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) != 1) return false;
  if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return false;
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<std::uint16_t>(port));
  *length = sizeof(sockaddr_in6);
  return true;
}

// The time to open a TCP connection, or the core's reason code.
Json MeasureConnect(const std::string& tag, const sockaddr_storage& address, socklen_t length) {
  Json line{{"node", tag}};
  // A non-blocking socket makes connect return at once with EINPROGRESS, so the poll below can
  // limit the wait.
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    line["delay"] = nullptr;
    line["reason"] = "DIAL_ERR|socket: " + std::to_string(errno);
    return line;
  }
  const auto started = Clock::now();
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      const int ready = ::poll(&wait, 1, kConnectLimitMs);
      if (ready == 0) {
        error = ETIMEDOUT;
      } else {
        socklen_t size = sizeof error;
        // Becoming writable says no more than that the attempt has ended. SO_ERROR holds its
        // outcome, 0 for a connection.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  ::close(fd);
  if (error == 0) {
    // A loopback connection often takes less than a millisecond: 0.4 ms is cut to 0 and reported
    // as 1.
    line["delay"] = std::max<long long>(1, took.count());
  } else {
    line["delay"] = nullptr;
    line["reason"] = error == ECONNREFUSED ? "DIAL_REFUSED"
                     : error == ETIMEDOUT  ? "DIAL_TIMEOUT|" + std::to_string(kConnectLimitMs) + "ms"
                                           : "DIAL_UNREACHABLE|errno " + std::to_string(error);
  }
  return line;
}

// Without an "outbounds" array the done line still comes, with a total of 0.
int Measure(const CoreArgs& args, const Json& config) {
  int total = 0;
  const auto outbounds = config.find("outbounds");
  if (outbounds != config.end() && outbounds->is_array()) {
    for (const Json& outbound : *outbounds) {
      if (!outbound.is_object() || !outbound.contains("name")) continue;
      const std::string tag = outbound.value("name", "");
      if (tag.empty() || (args.urlTestOnlyGiven && tag != args.urlTestOnly)) continue;
      // Counted after the filters and before the measurement, so the total includes servers that
      // fail but not those left out.
      ++total;
      const std::string host = outbound.value("server", "");
      // A missing or non-integer port becomes 0, which sends the server to the delay taken from
      // its name.
      const int port = outbound.contains("port") && outbound["port"].is_number_integer()
                           ? outbound["port"].get<int>()
                           : 0;
      sockaddr_storage address;
      socklen_t length = 0;
      // The range is tested first, so the port survives the cast to 16 bits in OnLoopback.
      // `address` and `length` are used just when that call succeeds.
      if (port > 0 && port < 65536 && OnLoopback(host, &address, &length, port)) {
        WriteLine(STDOUT_FILENO, Dump(MeasureConnect(tag, address, length)));
      } else {
        WriteLine(STDOUT_FILENO, Dump(Json{{"node", tag}, {"delay", NameDelayMs(tag)}}));
      }
    }
  }
  WriteLine(STDOUT_FILENO, Dump(Json{{"done", true}, {"total", total}}));
  return 0;
}

}  // namespace

int NameDelayMs(const std::string& name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) {
    // Without the cast a char above 127 could be negative and would change the upper bits of the
    // hash as well.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  // The remainder is 0 to 299. An empty name leaves the starting hash, 2166136261, whose remainder
  // of 61 gives 101.
  return 40 + static_cast<int>(hash % 300);
}

int RunUrlTest(const CoreArgs& args, const CoreKnobs& knobs, const std::vector<std::string>& argv) {
  // Recorded before anything can fail or hang, so the log also has launches that end badly.
  LaunchRecord(knobs.launchLogPath)
      .appendLaunch(Json{{"pid", ::getpid()}, {"mode", "urltest"}, {"argv", argv}});
  bool readable = false;
  const std::string text = ReadFile(args.configPath, &readable);
  if (readable && !knobs.urlTestCopy.empty()) CopyConfig(text, knobs.urlTestCopy);
  if (!knobs.urlTestScript.empty()) return PlayScript(knobs.urlTestScript);

  const Json config = Json::parse(text, nullptr, false);
  if (!readable || config.is_discarded() || !config.is_object()) {
    WriteLine(STDERR_FILENO, "urltest: cannot read configuration " + args.configPath);
    return 1;
  }
  return Measure(args, config);
}

}  // namespace tarnwick::peers
