// The stand-in core's proxy port, driven as a desktop's programs drive it:
// HTTP proxy requests as curl sends them (CONNECT and plain absolute-form
// requests) and SOCKS5, all on the one port of a kavo-core process, towards
// a real web server on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/core/loopback_listener.h"
#include "peers/core/proxy_target.h"
#include "peers/core/socket_io.h"
#include "platform/child_process.h"
#include "testing/free_ports.h"
#include "testing/temp_home.h"

// POSIX leaves declaring environ to the program; startCore copies from it to build the core's
// environment.
extern char** environ;

namespace tarnwick::peers {
namespace {

using tarnwick::testing::FreePorts;
using tarnwick::testing::TempHome;

// A connected loopback socket that gives up reading after a while instead of
// hanging the test; -1 when nothing listens.
int Dial(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Ten seconds for each read. A read that times out returns -1, so a stuck core shows up as a
  // failed comparison.
  timeval guard{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  return fd;
}

// Everything the peer sends until it closes.
std::string ReadToEnd(int fd) {
  // A timeout or an error ends the loop just as a close does, and whatever arrived until then is
  // returned.
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, n);
  return out;
}

// Reads exactly `count` bytes and leaves later ones in the socket. If they do not all arrive the
// result is empty, which makes the caller's comparison fail.
std::string ReadCount(int fd, std::size_t count) {
  std::string out(count, '\0');
  if (!ReadExact(fd, reinterpret_cast<unsigned char*>(out.data()), count)) return {};
  return out;
}

// A web server on loopback that answers every request with what it was
// asked ("<method> <target>" and the body) and keeps the heads it received.
class OriginServer {
 public:
  OriginServer() {
    std::string error;
    // Port 0 lets the kernel pick a free port, which getsockname then reports. The socket already
    // listens when the constructor returns, so early connections wait in the backlog.
    listener_ = ListenOnLoopback(0, 16, &error);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started in the body and not in the initializer list, because the thread uses mutex_ and
    // heads_, which are declared after thread_ and would not be constructed yet.
    thread_ = std::thread([this] { run(); });
  }
  // The shutdown makes the blocked accept4 fail, so run() returns and the join can finish. The
  // descriptor is closed only after the join, so its number cannot be reused while the thread
  // still holds it.
  ~OriginServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  // Returns a copy made under the lock, since the server thread may add a head at the same time.
  std::vector<HttpHead> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  // Serves one connection at a time on the server's single thread; a failed accept ends the loop,
  // which is how the destructor stops it.
  void run() {
    while (true) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      serve(client);
      ::close(client);
    }
  }

  void serve(int client) {
    std::string text;
    std::string body;
    HttpHead head;
    if (!ReadHttpHead(client, 65536, &text, &body) || !ParseHttpHead(text, &head)) return;
    const std::string length = head.field("content-length");
    const std::size_t want = length.empty() ? 0 : std::stoul(length);
    // Part of the body may have come in with the head: with a length of 7 and 3 bytes already
    // here, 4 more are read.
    if (body.size() < want) body += ReadCount(client, want - body.size());
    {
      // Recorded before the answer is sent, so a test that has read the answer finds the head in
      // heads(). The inner scope releases the lock before the sending starts.
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    // Without a body the answer still ends in the space after the target, which is why the
    // expected bodies look like "GET /page?q=1 ".
    const std::string answer = head.method + " " + head.target + " " + body;
    SendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                        "\r\nConnection: close\r\n\r\n" + answer);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<HttpHead> heads_;
};

// A kavo-core process in fast mode on a free loopback port.
class ProxyPortTest : public ::testing::Test {
 protected:
  // Starts the core; with `direct` it may forward anywhere (the demo run).
  void startCore(bool direct) {
    port_ = FreePorts(1).at(0);
    const std::string config = home_.root() + "/config.json";
    std::ofstream(config) << "{\"listen\": \"127.0.0.1:" << port_ << "\"}";
    platform::ChildProcessSpec spec;
    spec.exePath = std::string(TARNWICK_TEST_CORE_DIR) + "/kavo-core";
    spec.args = {"-c", config};
    // TWCORE_ variables set in the tester's own shell are left out, so the core runs with default
    // knobs apart from the one added below.
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("TWCORE_", 0) != 0) spec.environment.emplace_back(*e);
    }
    if (direct) spec.environment.emplace_back("TWCORE_DIRECT=1");
    platform::OpResult failure;
    core_ = platform::ChildProcess::Start(spec, &failure);
    ASSERT_NE(core_, nullptr);
    // Up to 500 tries 20 ms apart, about ten seconds. The probe connection closes without sending
    // a byte, which the core's first peek sees as a client that is gone.
    for (int tries = 0; tries < 500; ++tries) {
      const int fd = Dial(port_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      // Stops the wait early when the core has exited, instead of using up all the tries.
      ASSERT_TRUE(core_->running()) << "the core ended before listening";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the core never listened on " << port_;
  }

  // Sends `request` to the proxy port and gives the whole answer.
  std::string exchange(const std::string& request) {
    const int fd = Dial(port_);
    if (fd < 0) return "(no connection)";
    SendAll(fd, request);
    std::string answer = ReadToEnd(fd);
    ::close(fd);
    return answer;
  }

  std::string origin() const { return "127.0.0.1:" + std::to_string(web_.port()); }

  TempHome home_;
  OriginServer web_;
  // Declared after home_ and web_, so it is destroyed before them, while the configuration's
  // directory and the web server still exist.
  std::unique_ptr<platform::ChildProcess> core_;
  int port_ = 0;
};

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}
bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size check comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST_F(ProxyPortTest, PlainRequestsGoToTheTargetInOriginForm) {
  // A fatal assertion inside startCore returns only from startCore; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(startCore(false));
  struct Case {
    std::string request;
    std::string answerBody;
  };
  const std::string host = origin();
  const std::string local = "localhost:" + std::to_string(web_.port());
  const std::vector<Case> cases = {
      // As curl -x http://127.0.0.1:PORT sends it.
      {"GET http://" + host + "/page?q=1 HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\nProxy-Connection: Keep-Alive\r\n\r\n",
       "GET /page?q=1 "},
      {"POST http://" + local + "/form HTTP/1.1\r\nHost: " + local +
           "\r\nContent-Length: 7\r\nConnection: keep-alive\r\n\r\nname=me",
       "POST /form name=me"},
      {"DELETE http://" + host + " HTTP/1.0\r\n\r\n", "DELETE / "},  // no path: "/"
  };
  for (const Case& c : cases) {
    const std::string answer = exchange(c.request);
    EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 200 OK\r\n")) << c.request << "\n" << answer;
    // The blank line in front of the expected text ties the match to the whole body, not just its
    // last characters.
    EXPECT_TRUE(EndsWith(answer, "\r\n\r\n" + c.answerBody)) << c.request << "\n" << answer;
  }
  const std::vector<HttpHead> heads = web_.heads();
  // Each exchange is read to its end before the next one starts, so the heads stand in the order
  // of the cases.
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0].target, "/page?q=1");
  EXPECT_EQ(heads[0].version, "HTTP/1.1");
  EXPECT_EQ(heads[0].field("user-agent"), "curl/7.88.1");
  EXPECT_EQ(heads[0].field("host"), host);
  EXPECT_EQ(heads[0].field("proxy-connection"), "");
  EXPECT_EQ(heads[0].field("connection"), "close");
  // This client sent "Connection: keep-alive"; the proxy drops that field and adds its own.
  EXPECT_EQ(heads[1].field("connection"), "close");
  EXPECT_EQ(heads[2].method, "DELETE");
  EXPECT_EQ(heads[2].target, "/");
}

TEST_F(ProxyPortTest, ConnectOpensATunnelToTheTarget) {
  ASSERT_NO_FATAL_FAILURE(startCore(false));
  const int fd = Dial(port_);
  ASSERT_GE(fd, 0);
  SendAll(fd, "CONNECT " + origin() + " HTTP/1.1\r\nHost: " + origin() +
                  "\r\nUser-Agent: curl/7.88.1\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  // Takes just the status line and its blank line, so that what is read later comes from the web
  // server through the tunnel.
  EXPECT_EQ(ReadCount(fd, established.size()), established);
  SendAll(fd, "GET /through HTTP/1.1\r\nHost: " + origin() + "\r\n\r\n");
  // The request inside the tunnel asks for no close; the read ends because the web server closes
  // after each answer.
  const std::string answer = ReadToEnd(fd);
  ::close(fd);
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(EndsWith(answer, "\r\n\r\nGET /through ")) << answer;
}

TEST_F(ProxyPortTest, Socks5SharesThePort) {
  ASSERT_NO_FATAL_FAILURE(startCore(false));
  const int fd = Dial(port_);
  ASSERT_GE(fd, 0);
  // Version 5, one method offered, method 0 for no authentication. The explicit length is needed
  // because the string would otherwise stop at the zero byte.
  SendAll(fd, std::string("\x05\x01\x00", 3));
  EXPECT_EQ(ReadCount(fd, 2), std::string("\x05\x00", 2));
  const auto port = static_cast<std::uint16_t>(web_.port());
  // Version 5, command 1 for CONNECT, a reserved zero, address type 1 for IPv4, four address
  // bytes, then the port with its high byte first: 8080 is 0x1F90 and goes out as 0x1F, 0x90.
  const char connect[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(port >> 8),
                          static_cast<char>(port & 0xFF)};
  SendAll(fd, std::string(connect, sizeof connect));
  EXPECT_EQ(ReadCount(fd, 2), std::string("\x05\x00", 2));
  // The rest of the ten-byte reply: reserved byte, address type, four address bytes and two port
  // bytes. Reading it here leaves only the web server's answer in the stream.
  ReadCount(fd, 8);
  SendAll(fd, "GET /socks HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answer = ReadToEnd(fd);
  ::close(fd);
  EXPECT_TRUE(EndsWith(answer, "\r\n\r\nGET /socks ")) << answer;
}

// 0.0.0.0 reaches this machine's own listeners, the web server included, so
// a refusal here is the policy's and not a failed connection.
TEST_F(ProxyPortTest, TargetsOffLoopbackAreRefusedByDefault) {
  ASSERT_NO_FATAL_FAILURE(startCore(false));
  const std::string away = "0.0.0.0:" + std::to_string(web_.port());
  EXPECT_TRUE(StartsWith(exchange("CONNECT " + away + " HTTP/1.1\r\nHost: " + away + "\r\n\r\n"),
                         "HTTP/1.1 403 "));
  EXPECT_TRUE(StartsWith(exchange("GET http://" + away + "/page HTTP/1.1\r\nHost: " + away +
                                  "\r\n\r\n"),
                         "HTTP/1.1 403 "));
  const int fd = Dial(port_);
  ASSERT_GE(fd, 0);
  const auto port = static_cast<std::uint16_t>(web_.port());
  // The greeting and the request go out in one send, so the four bytes read next are the two-byte
  // method choice followed by the start of the reply to the request.
  const char greetingAndConnect[] = {5, 1, 0, 5, 1, 0, 1, 0, 0, 0, 0, static_cast<char>(port >> 8),
                                     static_cast<char>(port & 0xFF)};
  SendAll(fd, std::string(greetingAndConnect, sizeof greetingAndConnect));
  EXPECT_EQ(ReadCount(fd, 4), std::string("\x05\x00\x05\x02", 4));  // not allowed
  ::close(fd);
  // Shows that no refused request reached the web server, whatever the client was told.
  EXPECT_TRUE(web_.heads().empty());
}

TEST_F(ProxyPortTest, TheDemoSwitchForwardsAnywhere) {
  ASSERT_NO_FATAL_FAILURE(startCore(true));
  // The same address that is refused by default; only TWCORE_DIRECT=1 differs, so a success here
  // comes from the policy.
  const std::string away = "0.0.0.0:" + std::to_string(web_.port());
  const std::string answer =
      exchange("GET http://" + away + "/far HTTP/1.1\r\nHost: " + away + "\r\n\r\n");
  EXPECT_TRUE(EndsWith(answer, "\r\n\r\nGET /far ")) << answer;
}

TEST_F(ProxyPortTest, RequestsItCannotServeAreAnsweredWithAStatus) {
  ASSERT_NO_FATAL_FAILURE(startCore(false));
  // A port that was just found free has no listener, so the connection is refused and the core
  // answers 502.
  const std::string closed = "127.0.0.1:" + std::to_string(FreePorts(1).at(0));
  const struct {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET /page HTTP/1.1\r\nHost: " + origin() + "\r\n\r\n", "400"},  // not a proxy request
      {"GET ftp://" + origin() + "/f HTTP/1.1\r\n\r\n", "400"},
      {"CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n", "400"},  // no port
      {"CONNECT [::1:80 HTTP/1.1\r\n\r\n", "400"},
      {"GET http://" + origin() + "/x SPDY/3\r\n\r\n", "400"},
      {"hello\r\n\r\n", "400"},
      {"CONNECT " + closed + " HTTP/1.1\r\n\r\n", "502"},
      {"GET http://" + closed + "/ HTTP/1.1\r\n\r\n", "502"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(StartsWith(exchange(c.request), std::string("HTTP/1.1 ") + c.status + " "))
        << c.request;
  }
  // Most cases that name the web server's port fail while being parsed, so no connection to it may
  // have been made.
  EXPECT_TRUE(web_.heads().empty());
}

TEST(ProxyTargetTest, OnlyLoopbackHostsAreLoopback) {
  for (const char* host : {"127.0.0.1", "127.200.0.9", "localhost", "LocalHost", "::1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"0.0.0.0", "10.0.0.1", "128.0.0.1", "::ffff:127.0.0.1", "::",
                           "localhost.example.com", "example.com", "127.0.0.1.example", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace tarnwick::peers
