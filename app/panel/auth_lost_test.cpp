/*
 * Drives the 401 check against a login saved in the fixture's store and reads back the verdict,
 * the count, the pending mark and the log line. The loss state is process-wide, so it is reset
 * around each test; every test then starts at count 0 with "tok-1" stored.
 */
#include "app/panel/auth_lost.h"

#include <gtest/gtest.h>

#include "app/testing/store_test_fixture.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

class AuthLostTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    AuthLost::resetForTest();
    run(Store::saveAuth("tok-1", "u@example.com"));
  }
  void TearDown() override {
    AuthLost::resetForTest();
    StoreFixture::TearDown();
  }

  bool check(int status, const HttpHeaders& headers, std::optional<qint64> epoch = std::nullopt) {
    // Without an explicit epoch the request counts as started under the present account.
    return run(AuthLost::check(status, headers, epoch.value_or(Store::accountEpoch())));
  }

  static int lossLines() {
    return DiagLog::lines()
        .filter(QStringLiteral("登录失效:登录后的接口回 401,清掉登录、请用户重新登录"))
        .size();
  }
};

TEST_F(AuthLostTest, OnlyA401ToTheStoredLoginCounts) {
  const struct {
    const char* name;
    int status;
    HttpHeaders headers;
    bool lost;
  } cases[] = {
      {"not 401", 403, {{"Authorization", "tok-1"}}, false},
      {"no login sent", 401, {{"Content-Type", "application/json"}}, false},
      {"another login", 401, {{"Authorization", "tok-2"}}, false},
      {"a later blank entry clears it",
       401,
       {{"Authorization", "tok-1"}, {"authorization", " "}},
       false},
      {"the last entry wins",
       401,
       {{"Authorization", "tok-2"}, {"AUTHORIZATION", " tok-1 "}},
       true},
  };
  int expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.status, c.headers), c.lost) << c.name;
    if (c.lost) ++expected;
    EXPECT_EQ(AuthLost::signal(), expected) << c.name;
  }
  // Only the last of the five cases is a loss, so one line is expected; a rejected 401 logs
  // nothing.
  EXPECT_EQ(lossLines(), expected);
}

TEST_F(AuthLostTest, AnAccountChangedMeanwhileOrNoStoredLoginDecidesNothing) {
  const qint64 before = Store::accountEpoch();
  run(Store::clearAccountNodes());  // logout or another account
  // `before` is older than the change, so the check ends at its first epoch comparison, ahead of
  // the token read.
  EXPECT_FALSE(check(401, {{"Authorization", "tok-1"}}, before));

  run(Store::clearAuth());
  // The epoch is current this time; the empty stored token is what ends the check.
  EXPECT_FALSE(check(401, {{"Authorization", "tok-1"}}));
  EXPECT_EQ(AuthLost::signal(), 0);
  EXPECT_FALSE(AuthLost::pending());
}

TEST_F(AuthLostTest, EveryLossSignalsAndThePendingMarkLastsUntilTheLogout) {
  QList<int> heard;
  const auto connection =
      QObject::connect(&AuthLost::instance(), &AuthLost::lost, [&](int n) { heard.append(n); });
  EXPECT_FALSE(AuthLost::pending());
  EXPECT_TRUE(check(401, {{"Authorization", "tok-1"}}));
  // A second 401 before the logout is not merged with the first: it counts and emits again.
  EXPECT_TRUE(check(401, {{"Authorization", "tok-1"}}));
  // The lambda refers to the local `heard`, while the instance outlives this test, so the
  // connection must end here.
  QObject::disconnect(connection);
  EXPECT_EQ(heard, (QList<int>{1, 2}));
  EXPECT_EQ(AuthLost::signal(), 2);
  EXPECT_TRUE(AuthLost::pending());

  AuthLost::clearPending();
  EXPECT_FALSE(AuthLost::pending());

  // A mark of an earlier account does not count for the next one.
  EXPECT_TRUE(check(401, {{"Authorization", "tok-1"}}));
  run(Store::clearAccountNodes());
  EXPECT_FALSE(AuthLost::pending());
}

}  // namespace
}  // namespace tarnwick::app
