/*
 * Exercises method channels end to end, over the real codec and the linked messengers of an
 * engine. The fixture puts one channel on the host side and one on the app side under the same
 * name, and captures log lines through a hook, so a test can check both the reply a caller gets
 * and what was logged. Delivery is queued, so tests wait by spinning the event loop, and several
 * assert first that nothing has happened yet. Much of the coverage is about lifetime: channels,
 * contexts, messengers and answer handles that go away in the middle of a call.
 */
#include "bridge/method_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_log.h"
#include "bridge/channel_names.h"
#include "bridge/engine.h"
#include "bridge/standard_codec.h"

namespace tarnwick::bridge {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Turns the event loop a few times; enough for any number of queued hops
// that a test has started.
void pump() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

class MethodChannelTest : public ::testing::Test {
 protected:
  // The hook captures the fixture, so the previous one is kept and must be put back before `log_`
  // is destroyed.
  void SetUp() override {
    previousHook_ = BridgeLog::setHook([this](std::string_view line) { log_.emplace_back(line); });
  }
  void TearDown() override {
    // Work still queued by the test runs while the hook is in place, so its log lines land in this
    // fixture and not in the next hook.
    pump();
    BridgeLog::setHook(previousHook_);
  }

  // Invokes `method` from the app side and waits for the answer.
  MethodReply callFromApp(const std::string& method, const EncodableValue& args = {}) {
    std::optional<MethodReply> got;
    app_.invokeMethod(method, args, [&](const MethodReply& r) { got = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 2000)) << method;
    // After a timeout this gives an error reply, so the caller's comparison fails cleanly instead
    // of reading an empty optional.
    return got.value_or(MethodReply::error("test_timeout"));
  }

  // Declared before the channels because they are built from its messengers; members are destroyed
  // in reverse, so the channels go first.
  Engine engine_;
  MethodChannel host_{engine_.hostMessenger(), kVpnChannel};
  MethodChannel app_{engine_.appMessenger(), kVpnChannel};
  std::vector<std::string> log_;
  BridgeLog::Hook previousHook_;
};

TEST_F(MethodChannelTest, CallsCrossBothWaysThroughTheEventLoop) {
  std::vector<std::string> seen;
  // Takes a copy of `replied` right after the handler has answered; it would turn true if
  // success() ran the caller's callback directly.
  bool answeredInsideHandler = false;
  bool replied = false;
  host_.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    seen.push_back(call.method);
    result->success(EncodableMap{{"echo", call.arguments}});
    // The answer is queued: the caller's callback cannot have run yet.
    answeredInsideHandler = replied;
  });

  EncodableValue args = EncodableMap{{"tag", "节点 1"}, {"n", std::int64_t{42}}};
  std::optional<MethodReply> reply;
  app_.invokeMethod("switchNode", args, [&](const MethodReply& r) {
    replied = true;
    reply = r;
  });
  EXPECT_TRUE(seen.empty()) << "handler ran inside invokeMethod";

  ASSERT_TRUE(QTest::qWaitFor([&] { return replied; }, 2000));
  EXPECT_FALSE(answeredInsideHandler);
  ASSERT_TRUE(reply->isSuccess());
  // The arguments went out in the call and came back inside the reply, so equality here covers
  // encoding and decoding in both directions, including non-ASCII text and a 64-bit integer.
  EXPECT_EQ(*reply->value.find("echo"), args);

  // The other direction, several calls: they arrive in the order sent.
  std::vector<EncodableValue> appSeen;
  app_.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    appSeen.push_back(call.arguments);
    result->success();
  });
  // No callback is given, so arrival can only be seen through `appSeen`.
  host_.invokeMethod("trayPickNode", std::int32_t{0});
  host_.invokeMethod("trayPickNode", std::int32_t{1});
  host_.invokeMethod("trayPickWay", true);
  EXPECT_TRUE(appSeen.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return appSeen.size() == 3; }, 2000));
  EXPECT_EQ(appSeen, (std::vector<EncodableValue>{std::int32_t{0}, std::int32_t{1}, true}));
}

TEST_F(MethodChannelTest, EveryKindOfAnswerReachesTheCaller) {
  // One row for each way a handler can end a call. The method name doubles as the key by which the
  // handler finds its row, so names must stay unique: a second match would get a result that has
  // already been moved away.
  struct Case {
    const char* method;
    std::function<void(std::unique_ptr<MethodResult>)> answer;
    MethodReply expected;
    const char* logged;  // expected log fragment, or nullptr for none
  };
  // The "dropped" lambda takes the result by value, so it is destroyed on return and its
  // destructor answers. In "throws" the unwinding destroys it in the same way, which is why both
  // rows expect notImplemented; the second also expects the exception's text in the log.
  const std::vector<Case> cases = {
      {"value", [](auto r) { r->success("ok"); }, MethodReply::success("ok"), nullptr},
      {"error",
       [](auto r) {
         r->error("bad_request", "配置太大了", EncodableMap{{"limit", 3145728}});
       },
       MethodReply::error("bad_request", "配置太大了", EncodableMap{{"limit", 3145728}}), nullptr},
      {"notImplemented", [](auto r) { r->notImplemented(); }, MethodReply::notImplemented(),
       nullptr},
      {"dropped", [](auto) {}, MethodReply::notImplemented(), "dropped without an answer"},
      {"throws", [](auto) { throw std::runtime_error("boom"); }, MethodReply::notImplemented(),
       "boom"},
  };
  host_.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    for (const auto& c : cases) {
      if (call.method == c.method) c.answer(std::move(result));
    }
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Cleared for each row, so a line logged by an earlier case can neither satisfy this one's
    // expectation nor break the check for an empty log.
    log_.clear();
    EXPECT_EQ(callFromApp(c.method), c.expected);
    if (c.logged) {
      EXPECT_THAT(log_, Contains(HasSubstr(c.logged)));
    } else {
      EXPECT_THAT(log_, ::testing::IsEmpty());
    }
  }
}

// The first answer takes the handle, and the two after it only produce log lines.
TEST_F(MethodChannelTest, SecondAnswerIsIgnoredAndLogged) {
  host_.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
    result->success(std::int32_t{1});
    result->error("late", "too late");
    result->notImplemented();
  });
  std::vector<MethodReply> replies;
  app_.invokeMethod("status", {}, [&](const MethodReply& r) { replies.push_back(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.empty(); }, 2000));
  // Extra turns give a wrongly sent second reply time to arrive before the count is checked.
  pump();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], MethodReply::success(std::int32_t{1}));
  EXPECT_THAT(log_, Contains(HasSubstr("\"status\" was already answered; error ignored")));
  EXPECT_THAT(log_, Contains(HasSubstr("\"status\" was already answered; not implemented")));
}

TEST_F(MethodChannelTest, NoHandlerOnTheOtherSide) {
  // Nothing listens on the channel at all.
  MethodChannel secret(engine_.appMessenger(), kSecretChannel);
  std::optional<MethodReply> reply;
  secret.invokeMethod("get", EncodableMap{{"name", "token"}},
                      [&](const MethodReply& r) { reply = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000));
  EXPECT_TRUE(reply->isNoHandler());

  // A handler that was removed, and one whose channel object is gone.
  host_.setMethodCallHandler(
      [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
  // A null handler becomes an empty std::function, which takes the removal branch of
  // setMethodCallHandler().
  host_.setMethodCallHandler(nullptr);
  EXPECT_TRUE(callFromApp("status").isNoHandler());

  auto window = std::make_unique<MethodChannel>(engine_.hostMessenger(), kWindowChannel);
  window->setMethodCallHandler(
      [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
  MethodChannel appWindow(engine_.appMessenger(), kWindowChannel);
  reply.reset();
  appWindow.invokeMethod("minimize", {}, [&](const MethodReply& r) { reply = r; });
  // The closure that this channel registered is still with the messenger, but its guarded pointer
  // is null by the time of delivery. It then drops the reply unanswered, and the caller sees that
  // as no handler.
  window.reset();  // before the call is delivered
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000));
  EXPECT_TRUE(reply->isNoHandler());

  // No other side at all: a messenger without a peer, and one that is gone.
  auto lone = std::make_unique<BinaryMessenger>();
  MethodChannel unlinked(*lone, kTrayChannel);
  reply.reset();
  unlinked.invokeMethod("alive", true, [&](const MethodReply& r) { reply = r; });
  // Even with nobody to ask, the answer must come on a later turn and not inside invokeMethod().
  EXPECT_FALSE(reply.has_value());
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000));
  EXPECT_TRUE(reply->isNoHandler());
  // From here the channel's own pointer to the messenger is null, so the answer comes from the
  // fallback in sendBytes() that queues an empty reply.
  lone.reset();
  reply.reset();
  unlinked.invokeMethod("alive", true, [&](const MethodReply& r) { reply = r; });
  EXPECT_FALSE(reply.has_value());
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000));
  EXPECT_TRUE(reply->isNoHandler());
}

TEST_F(MethodChannelTest, ReplyAfterTheCallerIsGoneIsDropped) {
  std::unique_ptr<MethodResult> kept;
  // Moving the result out keeps the call open after the handler returns, so the test decides when
  // the answer is sent.
  host_.setMethodCallHandler(
      [&](const MethodCall&, std::unique_ptr<MethodResult> result) { kept = std::move(result); });

  // The calling channel object goes away while the handler holds the answer.
  bool channelCallbackRan = false;
  auto caller = std::make_unique<MethodChannel>(engine_.appMessenger(), kVpnChannel);
  caller->invokeMethod("start", {}, [&](const MethodReply&) { channelCallbackRan = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return kept != nullptr; }, 2000));
  caller.reset();
  kept->success("late");
  // Emptied so that the next wait on `kept` sees a new handle and not this one.
  kept.reset();
  pump();
  EXPECT_FALSE(channelCallbackRan);

  // The context object given with the call goes away.
  bool contextCallbackRan = false;
  auto context = std::make_unique<QObject>();
  app_.invokeMethod("stop", {}, context.get(),
                    [&](const MethodReply&) { contextCallbackRan = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return kept != nullptr; }, 2000));
  // The channel is still alive here, so only the context guard in send() can stop the callback.
  context.reset();
  kept->success();
  kept.reset();
  pump();
  EXPECT_FALSE(contextCallbackRan);

  // With the context alive the same call is answered.
  QObject alive;
  // Control case: it shows that the callback was held back above by the lost context and not by a
  // call that never works.
  app_.invokeMethod("stop", {}, &alive, [&](const MethodReply&) { contextCallbackRan = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return kept != nullptr; }, 2000));
  kept->success();
  EXPECT_TRUE(QTest::qWaitFor([&] { return contextCallbackRan; }, 2000));

  // The whole engine goes away with an answer handle still out: answering
  // it later must be harmless.
  auto engine = std::make_unique<Engine>();
  MethodChannel host(engine->hostMessenger(), kVpnChannel);
  MethodChannel app(engine->appMessenger(), kVpnChannel);
  host.setMethodCallHandler(
      [&](const MethodCall&, std::unique_ptr<MethodResult> result) { kept = std::move(result); });
  // The callback itself records a failure, so any delivered reply fails the test.
  app.invokeMethod("status", {}, [](const MethodReply&) { ADD_FAILURE() << "reply delivered"; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return kept != nullptr; }, 2000));
  engine.reset();
  kept->success();
  kept.reset();
  pump();
}

// The handler passes its answer handle to a thread, once to be answered there and once to be
// released without an answer. In both cases the reply must arrive on the thread that made the
// call.
TEST_F(MethodChannelTest, AnswersFromAWorkerThreadArriveOnTheCallersThread) {
  std::thread worker;
  host_.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    std::shared_ptr<MethodResult> shared(std::move(result));
    worker = std::thread([shared, method = call.method] {
      // "dropped" lets the last reference go on the worker unanswered.
      if (method == "answered") shared->success(std::int64_t{7});
    });
  });
  for (const char* method : {"answered", "dropped"}) {
    std::optional<MethodReply> reply;
    QThread* replyThread = nullptr;
    app_.invokeMethod(method, {}, [&](const MethodReply& r) {
      reply = r;
      replyThread = QThread::currentThread();
    });
    // The handler runs on this thread during the wait, so `worker` is assigned and read by one
    // thread only; joinable() tells that the handler has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.joinable(); }, 2000));
    // Must be joined before the next round: assigning to a std::thread that is still joinable
    // terminates the program.
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000)) << method;
    EXPECT_EQ(replyThread, QThread::currentThread());
    // The unanswered handle yields notImplemented through the destructor of MethodResult.
    EXPECT_EQ(*reply, std::string(method) == "answered" ? MethodReply::success(std::int64_t{7})
                                                        : MethodReply::notImplemented());
  }
}

TEST_F(MethodChannelTest, UndecodableCallIsAnsweredWithACodecError) {
  bool handlerRan = false;
  host_.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
    handlerRan = true;
    r->success();
  });
  // The outer optional says whether the callback has run, the inner one whether anybody answered.
  std::optional<std::optional<BinaryMessenger::Bytes>> raw;
  // Sent through the messenger directly, since a channel would only send well-formed calls. The
  // bytes are a string tag and the little-endian length 0x7fffffff, that is 2147483647, with 0
  // bytes left after it, so the decoder refuses the declared size.
  engine_.appMessenger().send(kVpnChannel, {0x06, 0xff, 0xff, 0xff, 0x7f},
                              [&](std::optional<BinaryMessenger::Bytes> r) { raw = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return raw.has_value(); }, 2000));
  ASSERT_TRUE(raw->has_value());
  auto reply = StandardCodec::decodeEnvelope(**raw);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->errorCode, "codec_error");
  // handleMessage() answers by itself and returns before it would call the handler.
  EXPECT_FALSE(handlerRan);
}

}  // namespace
}  // namespace tarnwick::bridge
