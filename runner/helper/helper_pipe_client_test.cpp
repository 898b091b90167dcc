/*
 * Checks the pipe client from its pure rules up to whole round trips against a scripted peer. The
 * first tests call the budget, connect, identity and line-assembly functions with plain values.
 * The fixture then points a client at the peer's socket and at a fake service query, with time
 * budgets cut to fractions of a second. Its tests arrange the peer, the query or the options
 * first, make the call, and compare the response with what the peer recorded, since several rules
 * are about requests that must not be written at all.
 */
#include "runner/helper/helper_pipe_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "peers/helper/fake_service_query.h"
#include "peers/helper/helper_peer.h"
#include "platform/win_error.h"

namespace tarnwick::runner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kStatusLine = "{\"cmd\":\"status\",\"proto\":2}";
constexpr const char* kStopLine = "{\"cmd\":\"stop\",\"proto\":2}";
// The configuration travels as a JSON string inside the request, hence the quoted {} instead of a
// nested object.
constexpr const char* kStartLine = "{\"cmd\":\"start\",\"config\":\"{}\",\"proto\":2}";

TEST(HelperPipeRules, Budgets) {
  EXPECT_EQ(CallBudget("start").totalMs, 160000);
  // The long total goes to the exact lowercase verb; a different case, a longer word or an empty
  // verb falls back to 8000 ms.
  for (const char* verb : {"Start", "starts", "status", "stop", ""}) {
    EXPECT_EQ(CallBudget(verb).totalMs, 8000) << verb;
  }
  EXPECT_EQ(CallBudget("start").connectMs, 3000);
  EXPECT_EQ(CallBudget("status").firstWriteMs, 5000);
  EXPECT_TRUE(RequestLineFits(4194303));
  EXPECT_FALSE(RequestLineFits(4194304));
  // A budget is exceeded strictly above its limit, so 5000 of 5000 still passes, and a limit of 0
  // turns the check off.
  EXPECT_FALSE(FirstWriteBudgetExceeded(5000, 5000));
  EXPECT_TRUE(FirstWriteBudgetExceeded(5001, 5000));
  EXPECT_FALSE(FirstWriteBudgetExceeded(5001, 0));
  EXPECT_TRUE(PicksQueryWorker("status", false));
  EXPECT_FALSE(PicksQueryWorker("status", true));
  EXPECT_FALSE(PicksQueryWorker("start", false));
  EXPECT_FALSE(PicksQueryWorker("stop", false));
  // The verb is matched with case: "stop" stays off the query worker, while "Stop" is treated like
  // a query.
  EXPECT_TRUE(PicksQueryWorker("Stop", false));
}

TEST(HelperPipeRules, ClassifyConnectError) {
  struct Case {
    ConnectAttempt attempt;
    ConnectAction action;
    int32_t waitMs;
    ConnectErrorClass errorClass;
  };
  // Against a 3000 ms connect budget, a busy pipe after 1000 ms may wait for the remaining 2000.
  // At 3000 ms nothing remains, and on the 64th attempt the client gives up even with time left,
  // so either bound ends the retries. The other errors give up at once.
  const Case cases[] = {
      {{true, 0, 10, 1}, kOpened, 0, kConnectOk},
      {{false, platform::kErrorFileNotFound, 0, 1}, kGiveUp, 0, kHelperNotRunning},
      {{false, platform::kErrorPathNotFound, 0, 1}, kGiveUp, 0, kHelperNotRunning},
      {{false, platform::kErrorAccessDenied, 0, 1}, kGiveUp, 0, kPipeDenied},
      {{false, platform::kErrorPipeBusy, 1000, 1}, kWaitAndRetry, 2000, kConnectOk},
      {{false, platform::kErrorPipeBusy, 1000, 63}, kWaitAndRetry, 2000, kConnectOk},
      {{false, platform::kErrorPipeBusy, 1000, 64}, kGiveUp, 0, kHelperBusy},
      {{false, platform::kErrorPipeBusy, 3000, 2}, kGiveUp, 0, kHelperBusy},
      {{false, platform::kErrorGenFailure, 0, 1}, kGiveUp, 0, kPipeError},
  };
  for (const Case& c : cases) {
    const ConnectDecision d = ClassifyConnectError(c.attempt, 3000);
    EXPECT_EQ(d.action, c.action) << c.attempt.windowsError << "/" << c.attempt.attempt;
    EXPECT_EQ(d.waitMs, c.waitMs);
    EXPECT_EQ(d.errorClass, c.errorClass);
  }
}

TEST(HelperPipeRules, JudgeIdentity) {
  struct Case {
    PipeServerIdentity id;
    IdentityVerdict verdict;
  };
  // A server pid of 0 counts as unknown even when the lookup succeeded, and a service pid of 0
  // means stopped, not a mismatch with 10.
  const Case cases[] = {
      {{false, 0, 0, true, 10}, kServerPidUnknown},
      {{true, 0, 0, true, 10}, kServerPidUnknown},
      {{true, 10, 0, false, 10}, kServiceStatusUnknown},
      {{true, 10, 0, true, 0}, kServiceStopped},
      {{true, 10, 0, true, 11}, kPidMismatch},
      {{true, 10, 1000, true, 10}, kNotSystemAccount},
      {{true, 10, 0, true, 10}, kIdentityOk},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgePipeServerIdentity(c.id, 0), c.verdict);
  // The account is compared with the uid passed in, not with a fixed 0: uid 1000 fails above and
  // passes here. This is what lets the fixture run without root.
  EXPECT_EQ(JudgePipeServerIdentity({true, 10, 1000, true, 10}, 1000), kIdentityOk);
}

TEST(ReadReplyLine, Cases) {
  // Each block is a separate call, so a case can put the line end on either side of a block
  // boundary.
  auto feed = [](std::initializer_list<std::string> blocks) {
    ReplyLineBuffer b;
    for (const std::string& block : blocks) ReadReplyLine(b, block.data(), block.size());
    return b;
  };
  ReplyLineBuffer b = feed({"{\"ok\":true}\r\n"});
  EXPECT_EQ(b.state, kLineComplete);
  EXPECT_EQ(b.line, "{\"ok\":true}");
  b = feed({"first\nsecond\n"});
  EXPECT_EQ(b.line, "first");
  b = feed({"\n"});
  EXPECT_EQ(b.state, kLineComplete);
  EXPECT_EQ(b.line, "");
  // The CR and the LF arrive in different blocks, so the CR has to be dropped once the LF turns
  // up. The block after completion must leave the line alone.
  b = feed({"par", "tial\r", "\n", "ignored\n"});
  EXPECT_EQ(b.line, "partial");
  // One CR belongs to the line end; a CR before it is data and stays.
  b = feed({"\r\r\n"});
  EXPECT_EQ(b.line, "\r");

  const std::string eightMiB(8388608, 'x');
  // Exactly 8388608 bytes without a LF are still pending. One byte more without a LF fails the
  // reply, and the collected bytes are dropped.
  b = feed({eightMiB});
  EXPECT_EQ(b.state, kLinePending);
  b = feed({eightMiB, "y"});
  EXPECT_EQ(b.state, kLineTooLarge);
  EXPECT_TRUE(b.buffer.empty());
  b = feed({eightMiB, "yy\n"});  // the LF came in the block that passed the limit
  EXPECT_EQ(b.state, kLineComplete);
  EXPECT_EQ(b.line.size(), 8388610u);
}

class HelperPipeClientTest : public ::testing::Test {
 protected:
  // The fake query is shared by pointer, so a test can change the service's answers after a client
  // has been built.
  HelperPipeClientTest() {
    options_.endpoint = peer_.socketPath();
    options_.serviceName = "TarnwickHelper";
    options_.serviceQuery = service_;
    // In order: connecting, first write, the total for "start", the total for other verbs. The
    // first-write limit lies below both totals so that a late write can be told apart from a
    // timeout.
    options_.budgets = {300, 200, 900, 300};
    // The peer serves from this very process, so the expected account is our own uid.
    options_.expectedServerUid = static_cast<uint32_t>(::getuid());
  }

  // Builds a new client for each call, which makes changes to options_ between two calls take
  // effect.
  Response trip(const char* verb, const std::string& line, CancelToken* token = nullptr) {
    HelperPipeClient client(options_);
    return client.roundTrip({verb, line, false}, token);
  }

  peers::HelperPeer peer_;
  std::shared_ptr<peers::FakeServiceQuery> service_ = std::make_shared<peers::FakeServiceQuery>();
  HelperPipeOptions options_;
};

TEST_F(HelperPipeClientTest, ReplyShapes) {
  struct Case {
    const char* name;
    peers::HelperPeerStep step;
    RoundTripStage kind;
    const char* line;
    uint32_t error;
  };
  // A bare line end is a valid empty reply, whereas text cut off before its line end is no reply
  // at all: the "{}" sent before the close is not handed over.
  const Case cases[] = {
      {"default",
       {},
       kReplied,
       "{\"ok\":true,\"proto\":2,\"status\":\"stopped\",\"helper\":\"5\","
       "\"lastExit\":\"\",\"lastExitMsg\":\"\"}",
       0},
      {"crlf", {.reply = "{\"ok\":true}", .crlf = true}, kReplied, "{\"ok\":true}", 0},
      {"two lines", {.reply = "{}", .twoLines = true}, kReplied, "{}", 0},
      {"lone line end", {.reply = ""}, kReplied, "", 0},
      {"no line end",
       {.reply = "{}", .closeWithoutLineEnd = true},
       kNoReply,
       "",
       platform::kErrorBrokenPipe},
      {"oversized", {.oversizedBytes = 8388608 + 70000}, kReplyTooLarge, "", 0},
  };
  // No case here waits for the watchdog: a roomy budget keeps the 8 MiB reply
  // from meeting it on a busy machine.
  options_.budgets.otherTotalMs = 20000;
  for (const Case& c : cases) {
    peer_.script(c.step);
    const Response r = trip("status", kStatusLine);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.line, c.line) << c.name;
    EXPECT_EQ(r.windowsError, c.error) << c.name;
    EXPECT_EQ(r.outcome.reason,
              c.kind == kReplied ? "ok" : (c.kind == kNoReply ? "helper_io" : "reply_too_large"));
  }
  const auto requests = peer_.requests();
  // One request per case also shows that a missing or oversized reply does not make the client
  // send again.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests.front(), kStatusLine);
}

TEST_F(HelperPipeClientTest, SilentHelperTimesOutWithinTheVerbsBudget) {
  peer_.script({.neverAnswer = true});
  auto start = Clock::now();
  Response r = trip("status", kStatusLine);
  auto took = Clock::now() - start;
  EXPECT_EQ(r.kind, kTimedOut);
  EXPECT_EQ(r.windowsError, platform::kErrorOperationAborted);
  EXPECT_EQ(r.outcome.reason, "helper_timeout");
  // The lower bound shows that the client waited out its 300 ms total; the upper one leaves slack
  // for a loaded machine.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);

  peer_.script({.neverAnswer = true});
  start = Clock::now();
  r = trip("start", kStartLine);
  took = Clock::now() - start;
  EXPECT_EQ(r.kind, kTimedOut);
  // The same silence lasts three times as long here, because "start" has its own total of 900 ms.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);
}

TEST_F(HelperPipeClientTest, BusyServerIsRetriedThenGivenUp) {
  peer_.setBusy(true);
  auto start = Clock::now();
  Response r = trip("status", kStatusLine);
  EXPECT_EQ(r.kind, kConnectFailed);
  EXPECT_EQ(r.connectClass, kHelperBusy);
  EXPECT_EQ(r.windowsError, platform::kErrorPipeBusy);
  // A busy server is retried until the 300 ms connect budget is used up, not refused at the first
  // error.
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 1500ms);

  // Room comes back while the client is still retrying.
  options_.budgets.connectMs = 2000;
  std::thread release([this] {
    std::this_thread::sleep_for(150ms);
    peer_.setBusy(false);
  });
  r = trip("status", kStatusLine);
  // Joined before the checks, since destroying a thread that is still joinable would terminate the
  // process.
  release.join();
  EXPECT_EQ(r.kind, kReplied);
  // Counts both trips: the one that never connected left no request behind.
  EXPECT_EQ(peer_.requests().size(), 1u);
}

TEST_F(HelperPipeClientTest, MissingSocketIsNotRunning) {
  options_.endpoint = peer_.socketPath() + ".absent";
  const Response r = trip("status", kStatusLine);
  EXPECT_EQ(r.kind, kConnectFailed);
  EXPECT_EQ(r.connectClass, kHelperNotRunning);
  EXPECT_EQ(r.windowsError, platform::kErrorFileNotFound);
  // Without a connection there is no server process to compare, so the service is not queried.
  EXPECT_EQ(service_->queries(), 0);
}

TEST_F(HelperPipeClientTest, NothingIsWrittenToAServerThatFailsTheIdentityCheck) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    IdentityVerdict verdict;
  };
  const uint32_t self = static_cast<uint32_t>(::getpid());
  // The arrangements act on the same fake one after another, so the order of the rows matters when
  // adding one.
  const Case cases[] = {
      {"other process", [&] { service_->setRunning(self + 1); }, kPidMismatch},
      {"service stopped", [&] { service_->setState(platform::kServiceStopped); }, kServiceStopped},
      {"manager unreachable", [&] { service_->setManagerUnreachable(); }, kServiceStatusUnknown},
      {"service unreadable", [&] { service_->setUnreadable(platform::kErrorAccessDenied); },
       kServiceStatusUnknown},
      {"not the system account",
       [&] {
         // Undoes the earlier failures by naming the right process again, which leaves the uid as
         // the one check that can fail.
         service_->setRunning(self);
         options_.expectedServerUid = static_cast<uint32_t>(::getuid()) + 1;
       },
       kNotSystemAccount},
  };
  for (const Case& c : cases) {
    c.arrange();
    const Response r = trip("status", kStatusLine);
    EXPECT_EQ(r.kind, kIdentityFailed) << c.name;
    EXPECT_EQ(r.identityVerdict, c.verdict) << c.name;
  }
  EXPECT_EQ(service_->names().front(), "TarnwickHelper");
  // Gives the peer time to record a stray write; an immediate look could find the list empty too
  // early.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(peer_.requests().empty());
}

// The service manager is asked again only when the socket's server is not
// the process it named last time; a failed check is never remembered as good.
TEST_F(HelperPipeClientTest, ServiceIsAskedAgainOnlyForAnotherServerProcess) {
  const uint32_t self = static_cast<uint32_t>(::getpid());
  HelperPipeClient client(options_);
  auto status = [&] { return client.roundTrip({"status", kStatusLine, false}, nullptr); };

  service_->setRunning(self + 1);  // the service names another process
  EXPECT_EQ(status().identityVerdict, kPidMismatch);
  EXPECT_EQ(status().identityVerdict, kPidMismatch);
  // Two failed checks cost two queries, so the mismatch was not kept either.
  EXPECT_EQ(service_->queries(), 2);

  service_->setRunning(self);
  EXPECT_EQ(status().kind, kReplied);
  EXPECT_EQ(status().kind, kReplied);
  // Two queries from the failures plus one for the first success; the second success reuses that
  // answer.
  EXPECT_EQ(service_->queries(), 3);

  // The user check is made on every call all the same.
  HelperPipeOptions strict = options_;
  // Changes a copy, so the first client's options stay as they were. The pid still matches, and
  // the uid alone causes the failure.
  strict.expectedServerUid += 1;
  HelperPipeClient other(strict);
  EXPECT_EQ(other.roundTrip({"status", kStatusLine, false}, nullptr).identityVerdict,
            kNotSystemAccount);
}

TEST_F(HelperPipeClientTest, SlowIdentityCheckSkipsTheWrite) {
  // 250 ms is over the 200 ms first-write limit but under the 300 ms total, so the result is a
  // skipped write and not a timeout.
  service_->setDelayMs(250);
  const Response r = trip("status", kStatusLine);
  EXPECT_EQ(r.kind, kFirstWriteTooSlow);
  EXPECT_GE(r.elapsedMs, 250);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(HelperPipeClientTest, CancelFromAnotherThreadEndsTheRead) {
  // Far above the one second allowed below, so the watchdog cannot be what ends the read.
  options_.budgets.otherTotalMs = 10000;
  peer_.script({.neverAnswer = true});
  CancelToken token;
  std::thread canceller([&] {
    // Waiting for the request puts the cancel after the write, while the client is reading. A
    // failed ASSERT leaves just this lambda; the call then ends by its own total.
    ASSERT_TRUE(peer_.waitForRequests(1, 2000));
    token.cancel(kShutdown);
  });
  const auto start = Clock::now();
  const Response r = trip("status", kStatusLine, &token);
  canceller.join();
  EXPECT_EQ(r.kind, kTimedOut);
  EXPECT_EQ(r.windowsError, platform::kErrorOperationAborted);
  EXPECT_LT(Clock::now() - start, 1s);
  // A cancel after the round trip has let go finds nothing to abort.
  token.rerunOnCancel();
}

TEST_F(HelperPipeClientTest, TokenCancelledBeforehandSkipsTheWrite) {
  CancelToken token;
  // Another cancel reason than in the test above, yet the same kind and error code come back.
  token.cancel(kDeadline);
  const Response r = trip("status", kStatusLine, &token);
  EXPECT_EQ(r.kind, kTimedOut);
  EXPECT_EQ(r.windowsError, platform::kErrorOperationAborted);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(HelperPipeClientTest, RequestSizeLimit) {
  const Response tooLarge = trip("status", std::string(4194304, 'a'));
  EXPECT_EQ(tooLarge.kind, kRequestTooLarge);
  EXPECT_EQ(tooLarge.outcome.reason, "request_too_large");
  // The size is refused before the service is asked.
  EXPECT_EQ(service_->queries(), 0);

  // Four megabytes need more time than the fixture's 300 ms total may give on a slow machine.
  options_.budgets.otherTotalMs = 5000;
  const Response largest = trip("status", std::string(4194303, 'a'));
  EXPECT_EQ(largest.kind, kReplied);
  // Must stop the test on failure, as the next line indexes the list. A count of one also shows
  // that the larger line never arrived.
  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_EQ(peer_.requests()[0].size(), 4194303u);
}

TEST_F(HelperPipeClientTest, PostedRequests) {
  HelperPipeClient client(options_);
  std::atomic<bool> called{false};
  std::thread::id callbackThread;
  std::string line;
  ASSERT_TRUE(client.callAsync({"status", kStatusLine, true}, [&](const Response& r) {
    callbackThread = std::this_thread::get_id();
    line = r.line;
    // Set last: the atomic store publishes the two plain variables above to the thread that polls
    // this flag.
    called = true;
  }));
  while (!called.load()) std::this_thread::sleep_for(1ms);
  // The callback runs on a worker, so whatever it touches needs this kind of hand-over.
  EXPECT_NE(callbackThread, std::this_thread::get_id());
  EXPECT_NE(line.find("\"status\":\"stopped\""), std::string::npos);
}

TEST_F(HelperPipeClientTest, StopWorkersAbortsThePendingRequestAndDropsTheRest) {
  options_.budgets.otherTotalMs = 10000;
  HelperPipeClient client(options_);
  peer_.script({.neverAnswer = true});
  std::atomic<int> callbacks{0};
  ASSERT_TRUE(client.callAsync({"stop", kStopLine, false}, [&](const Response&) { ++callbacks; }));
  ASSERT_TRUE(
      client.callAsync({"status", kStatusLine, true}, [&](const Response&) { ++callbacks; }));
  // Makes sure the stop request is in flight, so that stopping has a pending read to abort.
  ASSERT_TRUE(peer_.waitForRequests(1, 2000));

  const auto start = Clock::now();
  client.stopWorkers();
  EXPECT_LT(Clock::now() - start, 1s);
  // Neither the aborted request nor the queued one gets its callback; a caller must not wait for
  // one after stopping.
  EXPECT_EQ(callbacks.load(), 0);
  EXPECT_FALSE(client.callAsync({"status", kStatusLine, false}, [](const Response&) {}));
  // The status request was accepted but never written.
  EXPECT_EQ(peer_.requests(), std::vector<std::string>{kStopLine});
  // Stopping a second time must return without harm.
  client.stopWorkers();
}

}  // namespace
}  // namespace tarnwick::runner
