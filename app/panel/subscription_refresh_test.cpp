/*
 * Drives SubscriptionRefresh from a saved login to a stored session, with scripted HTTP replies
 * and a clock the tests can move. A test starts one or more tasks with now(), lets run() carry
 * them to their result, and then compares that result with the requests sent, the session in the
 * store and the lines in the diagnostic log. The refresh keeps its state in statics, so the
 * fixture resets it before and after each test; a listener or a pending run could otherwise reach
 * into the next one.
 */
#include "app/panel/subscription_refresh.h"

#include <gtest/gtest.h>

#include "app/panel/airport_gateway.h"
#include "app/panel/portal_api.h"
#include "app/testing/store_test_fixture.h"
#include "app/testing/test_printers.h"
#include "testing/fake_http_transport.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Reply = FakeHttpTransport::Reply;

const QString kBase = QStringLiteral("https://panel.example");
const QString kUrl = kBase + QStringLiteral("/api/web/me/subscription");
// Used traffic is u + d: 1073741824 + 536870912 = 1610612736 bytes, logged as 1.5GB; the limit of
// 107374182400 bytes is logged as 100.0GB, so 1 GB counts as 1024^3 bytes.
const QByteArray kReply =
    R"({"data":{"u":1073741824,"d":536870912,"transfer_enable":107374182400,)"
    R"("expired_at":1767225600,"subscribe_url":"https://s.example/sub","plan":{"id":2,"name":"Pro"},"plan_id":2}})";

class SubscriptionRefreshTest : public StoreFixture {
 protected:
  // Base and prefix together must give kUrl, the address the scripted replies are registered for.
  // The saved login is what lets now() send a request.
  void SetUp() override {
    StoreFixture::SetUp();
    DiagLog::setTestMode(true);
    SubscriptionRefresh::resetForTest();
    PortalApi::setPrefix(QStringLiteral("api/web"));
    AirportGateway::instance().setBases({kBase});
    run(Store::saveAuth(QStringLiteral("login-1"), QStringLiteral("a@b.example")));
  }
  void TearDown() override {
    SubscriptionRefresh::resetForTest();
    StoreFixture::TearDown();
  }

  static QStringList logged(const QString& part) { return DiagLog::lines().filter(part); }

  FakeHttpTransport http_;
};

TEST_F(SubscriptionRefreshTest, CallersShareOneRefreshThatIsStoredAndAnnounced) {
  http_.on(kUrl, FakeHttpTransport::ok(kReply).after(300ms));
  QList<AirportSession> heard;
  const int id =
      SubscriptionRefresh::addListener([&](const AirportSession& s) { heard.append(s); });
  // The 300 ms delay keeps the first run open while the other two calls arrive. The middle one is
  // a background call that joins a foreground run and gets the same session.
  auto a = SubscriptionRefresh::now();
  auto b = SubscriptionRefresh::now(true);
  auto c = SubscriptionRefresh::now();
  const auto first = run(std::move(a));
  ASSERT_TRUE(first);
  EXPECT_EQ(run(std::move(b)), first);
  EXPECT_EQ(run(std::move(c)), first);
  EXPECT_EQ(http_.requests().size(), 1);
  EXPECT_EQ(headerValue(http_.requests()[0].headers, u"authorization"), "login-1");
  EXPECT_EQ(first->used, 1610612736);
  EXPECT_EQ(first->planName, "Pro");
  ASSERT_EQ(heard.size(), 1);
  EXPECT_EQ(heard[0], *first);
  const auto stored = run(Store::getSession());
  ASSERT_TRUE(stored);
  EXPECT_EQ(AirportSession::fromJson(*stored), *first);
  EXPECT_EQ(logged("刷新订阅: 已更新(已用 1.5GB/共 100.0GB)").size(), 1);

  // A removed listener hears nothing; one that throws does not stop the rest.
  SubscriptionRefresh::removeListener(id);
  // Registered ahead of the counting listener, so `later` can reach 1 only if the exception stays
  // inside the refresh.
  SubscriptionRefresh::addListener([](const AirportSession&) { throw std::runtime_error("x"); });
  int later = 0;
  SubscriptionRefresh::addListener([&](const AirportSession&) { ++later; });
  ASSERT_TRUE(run(SubscriptionRefresh::now()));
  EXPECT_EQ(heard.size(), 1);
  EXPECT_EQ(later, 1);
  EXPECT_EQ(http_.requests().size(), 2);
}

TEST_F(SubscriptionRefreshTest, WhatTheReplyLacksIsKeptFromTheStoredSession) {
  // The second reply has new traffic but no limit, expiry or link, and its plan is a string
  // instead of an object. Used becomes 5 + 5 = 10, while plan name and link stay as the first run
  // stored them.
  http_.onSequence(kUrl, {FakeHttpTransport::ok(kReply),
                          FakeHttpTransport::ok(R"({"data":{"u":5,"d":5,"plan":"x"}})")});
  ASSERT_TRUE(run(SubscriptionRefresh::now()));
  const auto second = run(SubscriptionRefresh::now());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->used, 10);
  EXPECT_EQ(second->planName, "Pro");
  EXPECT_EQ(second->subscribeUrl, "https://s.example/sub");
}

TEST_F(SubscriptionRefreshTest, AForegroundCallerJoiningAnEmptyBackgroundRefreshTriesAgain) {
  // The background run gets the 500 after one second. The foreground caller then sends the second
  // request itself, hence two requests but a single line about the missing answer.
  http_.onSequence(kUrl,
                   {FakeHttpTransport::ok("oops", 500).after(1s), FakeHttpTransport::ok(kReply)});
  auto background = SubscriptionRefresh::now(true);
  auto foreground = SubscriptionRefresh::now();
  EXPECT_FALSE(run(std::move(background)));
  EXPECT_TRUE(run(std::move(foreground)));
  EXPECT_EQ(http_.requests().size(), 2);
  EXPECT_EQ(logged("刷新订阅: 服务器没答话").size(), 1);
}

TEST_F(SubscriptionRefreshTest, NothingIsStoredWithoutUsableData) {
  struct Case {
    Reply reply;
    const char* log;
  };
  // (A request that never answers stays in flight and would be joined, so it
  // comes last.)
  const Case cases[] = {
      {FakeHttpTransport::ok(R"({"data":{}})"),
       "刷新订阅: 返回体里没有可用数据(可能是登录过期),这次不更新"},
      {FakeHttpTransport::hang(), "刷新订阅: 服务器没答话"},
  };
  for (const auto& c : cases) {
    DiagLog::resetForTest();
    http_.on(kUrl, c.reply);
    const qint64 started = clock_.steadyMs();
    EXPECT_FALSE(run(SubscriptionRefresh::now()));
    // 20'000 ms equals kAnswerLimit, so the hanging request has to be given up well before the 45
    // s of kRunLimit.
    EXPECT_LE(clock_.steadyMs() - started, 20'000);
    EXPECT_EQ(logged(c.log).size(), 1) << c.log;
  }
  EXPECT_FALSE(run(Store::getSession()));

  // Without a login nothing is asked.
  run(Store::clearAuth());
  // Earlier cases already sent requests, so the count is compared with this value and not with
  // zero.
  const auto asked = http_.requests().size();
  EXPECT_FALSE(run(SubscriptionRefresh::now()));
  EXPECT_EQ(http_.requests().size(), asked);
}

TEST_F(SubscriptionRefreshTest, AnAnswerForAnAccountThatWasReplacedIsDropped) {
  http_.on(kUrl, FakeHttpTransport::ok(kReply).after(1s));
  auto refresh = SubscriptionRefresh::now();
  // The login changes halfway through the one-second reply, so the answer to login-1 arrives while
  // login-2 is current.
  clock_.advance(500ms);
  run(Store::saveAuth(QStringLiteral("login-2"), QStringLiteral("other@b.example")));
  EXPECT_FALSE(run(std::move(refresh)));
  EXPECT_EQ(logged("刷新订阅: 拿到数据时账号已经变了,丢弃").size(), 1);
  EXPECT_FALSE(run(Store::getSession()));
}

}  // namespace
}  // namespace tarnwick::app
