/*
 * Runs the instance message server and client against each other within one process, over real
 * sockets. The fixture's serve() starts a server whose handler stores what it gets, and the tests
 * send to it, then look at what was stored and at the error codes that came back. Where a server
 * has to be dead, stopped or dying, an IdleEndpoint holds the socket path in its place. Checks
 * after a successful send need no waiting, since the server closes the connection, which ends the
 * send, after its handler has run.
 */
#include "platform/instance_messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_error.h"
#include "testing/idle_endpoint.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

// The handler runs on the server's thread, so got_ is read and changed under mutex_ alone.
class InstanceMessagesTest : public testing::TempHomeTest {
 protected:
  struct Got {
    std::string message;
    PeerIdentity sender;
  };

  // The caller keeps the server as a local of the test, so that it is destroyed and its thread
  // joined before the members its handler uses go away.
  std::unique_ptr<InstanceMessageServer> serve() {
    std::uint32_t error = 0;
    auto server = InstanceMessageServer::Start(
        "inst",
        [this](const std::string& message, const PeerIdentity& sender) {
          std::lock_guard<std::mutex> lock(mutex_);
          got_.push_back({message, sender});
          changed_.notify_all();
          return true;
        },
        &error);
    EXPECT_NE(server, nullptr) << error;
    return server;
  }

  std::vector<Got> got() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Got> got_;
};

TEST_F(InstanceMessagesTest, MessagesArriveWithTheSendersIdentity) {
  auto server = serve();
  // The send returns only once the server has taken the message.
  EXPECT_EQ(SendInstanceMessage("inst", "show"), 0u);
  EXPECT_EQ(SendInstanceMessage("inst", "KavoApp.QuitForUpgrade.v1"), 0u);
  const std::vector<Got> messages = got();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message, "show");
  EXPECT_EQ(messages[1].message, "KavoApp.QuitForUpgrade.v1");
  // Both ends live in this process, so the credentials of the socket's peer name the test itself.
  EXPECT_TRUE(messages[0].sender.known);
  EXPECT_EQ(messages[0].sender.userId, ProcessUserId());
  EXPECT_EQ(messages[0].sender.processId, static_cast<std::uint32_t>(::getpid()));

  std::uint32_t error = 0;
  auto client = InstanceMessageClient::Connect("inst", &error);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->server().userId, ProcessUserId());
  EXPECT_EQ(client->send("a"), 0u);
  EXPECT_EQ(client->send("b"), kErrorInvalidHandle);  // one message per connection
}

TEST_F(InstanceMessagesTest, LongAndEmptyMessages) {
  auto server = serve();
  // The send succeeds although the handler gets just the first kInstanceMessageLimit bytes: the
  // server drains the rest before it closes, as a close over unread bytes would reach the sender
  // as an error.
  EXPECT_EQ(SendInstanceMessage("inst", std::string(5000, 'x')), 0u);
  {
    // Connecting and going away again delivers an empty message.
    std::uint32_t error = 0;
    auto client = InstanceMessageClient::Connect("inst", &error);
    ASSERT_NE(client, nullptr);
  }
  // The message ends at its first newline; "rest" is dropped and the send still counts as taken.
  EXPECT_EQ(SendInstanceMessage("inst", "show\nrest"), 0u);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return got_.size() == 3; });
  EXPECT_EQ(got_[0].message, std::string(kInstanceMessageLimit, 'x'));
  EXPECT_EQ(got_[1].message, "");
  EXPECT_EQ(got_[2].message, "show");
}

TEST_F(InstanceMessagesTest, NobodyServingIsNotFoundAndALeftoverEndpointIsReplaced) {
  EXPECT_EQ(SendInstanceMessage("inst", "show"), kErrorFileNotFound);
  // The endpoint of a run that crashed: a socket file without a listener.
  const std::string path = InstanceMessageEndpoint("inst");
  {
    testing::IdleEndpoint leftover(path, false);
    // Here connect() fails with ECONNREFUSED, without the file it fails with ENOENT; Connect()
    // maps both to the same error.
    EXPECT_EQ(SendInstanceMessage("inst", "show"), kErrorFileNotFound);
    auto server = serve();
    EXPECT_EQ(SendInstanceMessage("inst", "show"), 0u);
  }
  // The server takes its endpoint with it.
  EXPECT_EQ(SendInstanceMessage("inst", "show"), kErrorFileNotFound);
  EXPECT_EQ(::access(path.c_str(), F_OK), -1);
}

TEST_F(InstanceMessagesTest, APostedMessageWaitsInTheConnectionForAServerThatIsNotServing) {
  // A server whose process is stopped: its endpoint listens, nobody accepts.
  testing::IdleEndpoint stopped(InstanceMessageEndpoint("inst"), true);
  std::uint32_t error = 0;
  auto client = InstanceMessageClient::Connect("inst", &error);
  ASSERT_NE(client, nullptr) << error;
  // post() returns once the line is written and the sending side shut; send() would go on to wait
  // for the server's close.
  EXPECT_EQ(client->post("quit"), 0u);
  EXPECT_EQ(client->post("again"), kErrorInvalidHandle);  // one message per connection
  client.reset();

  // The server comes back and takes it.
  EXPECT_EQ(stopped.takeWaiting(16), "quit\n");
}

TEST_F(InstanceMessagesTest, AMessageNobodyTookIsNeverReportedAsTaken) {
  {
    // The receiver does not take it.
    std::uint32_t error = 0;
    auto server = InstanceMessageServer::Start(
        "inst", [](const std::string& message, const PeerIdentity&) { return message != "show"; },
        &error);
    ASSERT_NE(server, nullptr) << error;
    // The refusal is one byte followed by the end of the stream, which send() turns into this
    // error.
    EXPECT_EQ(SendInstanceMessage("inst", "show"), kErrorConnectionRefused);
    EXPECT_EQ(SendInstanceMessage("inst", "other"), 0u);
  }
  {
    // The server's process ends with the message still waiting in its
    // backlog.
    auto ending = std::make_unique<testing::IdleEndpoint>(InstanceMessageEndpoint("inst"), true);
    std::uint32_t error = 0;
    auto client = InstanceMessageClient::Connect("inst", &error);
    ASSERT_NE(client, nullptr) << error;
    // The 100 ms let send() write its line and begin to wait, well within the 2000 ms after which
    // it gives up by itself.
    std::thread end([&ending] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ending.reset();
    });
    EXPECT_NE(client->send("show"), 0u);
    // The thread resets `ending` through a reference, so it has to finish before that variable
    // leaves its scope.
    end.join();
  }
}

TEST_F(InstanceMessagesTest, AnEndpointPathTooLongIsRefused) {
  // On Linux sun_path holds 108 bytes, fewer than this folder name alone. The address is refused
  // before a socket is made, so the null handler below is not reached.
  tempHome_.setEnv("XDG_RUNTIME_DIR", tempHome_.root() + "/" + std::string(120, 'r'));
  std::uint32_t error = 0;
  EXPECT_EQ(InstanceMessageServer::Start("inst", nullptr, &error), nullptr);
  EXPECT_EQ(error, kErrorFilenameExcedRange);
  EXPECT_EQ(SendInstanceMessage("inst", "show"), kErrorFilenameExcedRange);
}

}  // namespace
}  // namespace tarnwick::platform
