/*
 * Tests reply parsing, the expiry margin and the cycle of fetching, storing and forgetting a key
 * against a fake panel and a fake secret host. The parsing and expiry tests pass fixed times; the
 * others use a fixture that signs an account in and answers panel requests from panel_. Each
 * request adds its token to tokens_, so the size of that list tells whether a key came from the
 * panel or from storage. host_.secrets shows what is stored, and host_.calls how it got there.
 * Delays run on the virtual clock.
 */
#include "app/nodes/subscription_keys.h"

#include <gtest/gtest.h>

#include "app/async/spawn.h"
#include "app/base/json_text.h"
#include "app/base/secret_store.h"
#include "app/testing/store_test_fixture.h"
#include "app/testing/test_printers.h"
#include "bridge/engine.h"
#include "testing/fake_secret_host.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

const QString kKeysUrl = QStringLiteral("https://panel.example/api/v1/client/subscribe?token=abc");
// Both keys have the required 32 characters. This one ends in an underscore, a hyphen and a digit,
// so the allowed characters other than letters are covered as well.
const QString kKeyA = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012_-9");
const QString kKeyB = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

// The start of the virtual wall clock, in seconds.
constexpr qint64 kNowS = VirtualScheduler::kStartWallMs / 1000;

// `expires` is pasted in as raw JSON, so the caller passes a bare number or null, not a quoted
// string.
QString subKeyReply(const QString& key, qint64 version,
                    const QString& expires = QStringLiteral("null")) {
  return QStringLiteral(R"({"data":{"algorithm":"aes-cbc-v1","key":"%1","key_version":%2,)"
                        R"("iv_mode":"request","expires_at":%3}})")
      .arg(key)
      .arg(version)
      .arg(expires);
}

class SubscriptionKeysTest : public StoreFixture {
 protected:
  // KeyState outlives a single test, so it is reset before this test's secret store is installed.
  // The sign-in comes last, because it already triggers the listener that install() registers.
  void SetUp() override {
    StoreFixture::SetUp();
    SubscriptionKeys::resetForTest();
    SubscriptionKeys::install(&secrets_);
    SubscriptionKeys::setKeyRequest([this](QString token) -> QCoro::Task<StatusBody> {
      tokens_.append(token);
      // Copied before the hook and the delay, so a test that changes panel_ meanwhile does not
      // alter a reply already under way.
      const StatusBody reply = panel_;
      if (onRequest_) onRequest_();
      if (panelDelay_.count() > 0) co_await scheduler().sleep(panelDelay_);
      co_return reply;
    });
    // The blanks and capitals are deliberate input: scope() is computed from the plain form, so
    // entries match only if the address is normalized on the way.
    run(Store::saveAuth(QStringLiteral("login-token"), QStringLiteral(" User@Example.COM ")));
    host_.calls.clear();  // signing in forgot any earlier key
  }
  void TearDown() override {
    // KeyState holds a pointer to secrets_, which is destroyed with the fixture, so the wiring has
    // to go first.
    SubscriptionKeys::resetForTest();
    StoreFixture::TearDown();
  }

  // Reads the epoch at the moment of the call; a test that needs a stale one calls
  // SubscriptionKeys::obtain() itself.
  SubKey obtain(bool force = false, const QString& url = kKeysUrl) {
    return run(SubscriptionKeys::obtain(Store::accountEpoch(), url, force));
  }

  // The failure obtain ends with; fails the test when it gives a key.
  SubKeyFailure obtainFailure() {
    try {
      obtain();
    } catch (const SubKeyFailure& f) {
      return f;
    }
    // ADD_FAILURE() records the failure but does not leave the function, so a placeholder value
    // still has to be returned.
    ADD_FAILURE() << "obtain gave a key";
    return SubKeyFailure(SubKeyFailureKind::unsupported, QString());
  }

  // Looks into the host's map directly, so checking the entry adds nothing to the recorded calls.
  std::optional<ordered_json> storedEntry() const {
    const auto it = host_.secrets.find("subscription_key");
    if (it == host_.secrets.end()) return std::nullopt;
    return json_text::parse(QString::fromStdString(it->second));
  }

  // Puts the entry in place without going through SecretStore, so any text can be planted and the
  // call counts stay untouched.
  void storeEntry(const QString& scope, const QString& key, qint64 version,
                  std::optional<qint64> expires) {
    ordered_json j{{"scope", scope.toStdString()},
                   {"key", key.toStdString()},
                   {"version", version},
                   {"expires", expires ? ordered_json(*expires) : ordered_json()}};
    host_.secrets["subscription_key"] = j.dump();
  }

  QString scope() const {
    return SubscriptionKeys::scopeOf(QStringLiteral("user@example.com"), kKeysUrl);
  }

  // The order of declaration matters: host_ and secrets_ are built from engine_, and members are
  // destroyed in reverse, so the engine goes last.
  bridge::Engine engine_;
  FakeSecretHost host_{engine_, FakeSecretHost::Mode::answers};
  SecretStore secrets_{engine_.appMessenger()};
  StatusBody panel_{200, subKeyReply(kKeyA, 1)};
  std::chrono::milliseconds panelDelay_{0};
  std::function<void()> onRequest_;
  QStringList tokens_;
};

// Uses values at the edge of the rules: the largest allowed version and an expiry one second after
// `now`. The unknown fields "extra" and "message" must not disturb the result.
TEST(SubscriptionKeysParseTest, TakesAWellFormedReply) {
  const qint64 now = 1'700'000'000'000;
  const SubKey key = SubscriptionKeys::parseResponse(
      QStringLiteral(R"({"data":{"algorithm":"aes-cbc-v1","key":"%1","key_version":2147483647,)"
                     R"("iv_mode":"request","expires_at":1700000001,"extra":[1]},"message":""})")
          .arg(kKeyA),
      now);
  EXPECT_EQ(key.key, kKeyA);
  EXPECT_EQ(key.version, 2147483647);
  EXPECT_EQ(key.expires, 1'700'000'001);
  EXPECT_EQ(key.toString(), QStringLiteral("SubKey(v2147483647)"));

  // Leaving expires_at out must mean the same as sending null, which the last check of this test
  // covers.
  const SubKey absent = SubscriptionKeys::parseResponse(
      QStringLiteral(R"({"data":{"algorithm":"aes-cbc-v1","key":"%1","key_version":1,)"
                     R"("iv_mode":"request"}})")
          .arg(kKeyA),
      now);
  EXPECT_EQ(absent.expires, std::nullopt);
  EXPECT_EQ(SubscriptionKeys::parseResponse(subKeyReply(kKeyA, 1), now).expires, std::nullopt);
}

TEST(SubscriptionKeysParseTest, EachBrokenRuleHasItsMessage) {
  const qint64 now = 1'700'000'000'000;
  const QString good = R"("algorithm":"aes-cbc-v1","key":"%1","key_version":1,"iv_mode":"request")";
  // Starts from a valid body and swaps one piece, so every other rule still holds and the message
  // can only come from the broken one. The key is filled in first so that it can be replaced too.
  auto withData = [&](const QString& replace, const QString& by) {
    QString data = QString(good).arg(kKeyA);
    data.replace(replace, by);
    return QStringLiteral(R"({"data":{)") + data + QStringLiteral("}}");
  };
  struct Case {
    QString body;
    const char* message;
  };
  // Versions 0 and 2147483648 lie just outside the range, and 1.0 is a floating-point number in
  // JSON terms. The expiry 1700000000 equals `now` once multiplied by 1000, so it is not in the
  // future.
  const Case cases[] = {
      {QStringLiteral("<html>"), "不是 JSON"},
      {QStringLiteral("[1]"), "没有 data"},
      {QStringLiteral(R"({"data":"x"})"), "没有 data"},
      {withData(QStringLiteral("aes-cbc-v1"), QStringLiteral("aes-gcm")),
       "algorithm 不是 aes-cbc-v1"},
      {withData(kKeyA, kKeyA.left(31)), "key 不是 32 个合规字符"},
      {withData(kKeyA, kKeyA.left(31) + QStringLiteral("+")), "key 不是 32 个合规字符"},
      {withData(QStringLiteral("\"key_version\":1"), QStringLiteral("\"key_version\":0")),
       "key_version 不是 1~2^31-1 的整数"},
      {withData(QStringLiteral("\"key_version\":1"), QStringLiteral("\"key_version\":2147483648")),
       "key_version 不是 1~2^31-1 的整数"},
      {withData(QStringLiteral("\"key_version\":1"), QStringLiteral("\"key_version\":1.0")),
       "key_version 不是 1~2^31-1 的整数"},
      {withData(QStringLiteral("\"key_version\":1"), QStringLiteral("\"key_version\":\"1\"")),
       "key_version 不是 1~2^31-1 的整数"},
      {withData(QStringLiteral("\"request\""), QStringLiteral("\"fixed\"")),
       "iv_mode 不是 request"},
      {withData(QStringLiteral("\"request\""),
                QStringLiteral("\"request\",\"expires_at\":1700000000")),
       "expires_at 不是将来的整数"},
      {withData(QStringLiteral("\"request\""),
                QStringLiteral("\"request\",\"expires_at\":\"1800000000\"")),
       "expires_at 不是将来的整数"},
  };
  for (const Case& c : cases) {
    try {
      SubscriptionKeys::parseResponse(c.body, now);
      ADD_FAILURE() << "accepted " << c.body.toStdString();
    } catch (const SubKeyFailure& f) {
      EXPECT_EQ(f.kind(), SubKeyFailureKind::malformed) << c.body.toStdString();
      EXPECT_EQ(f.message(), QString::fromUtf8(c.message)) << c.body.toStdString();
      EXPECT_EQ(f.text(), QStringLiteral("SubKeyFailure(malformed: ") +
                              QString::fromUtf8(c.message) + QLatin1Char(')'));
    }
  }
}

// 1000 s is 1000000 ms, and 60000 ms less gives 940000 as the first expired moment.
TEST(SubKeyTest, CountsAsExpiredFromAMinuteBeforeItsTime) {
  const SubKey key{kKeyA, 1, 1000};
  EXPECT_FALSE(key.expiredAt(940'000 - 1));
  EXPECT_TRUE(key.expiredAt(940'000));
  EXPECT_FALSE((SubKey{kKeyA, 1, std::nullopt}).expiredAt(std::numeric_limits<qint64>::max() / 2));
  // The largest expiry overflows 64 bits when turned into milliseconds; a wrapped product could
  // make the key look expired.
  EXPECT_FALSE((SubKey{kKeyA, 1, std::numeric_limits<qint64>::max()}).expiredAt(kNowS * 1000));
}

TEST_F(SubscriptionKeysTest, AFetchedKeyIsStoredUnderItsScopeAndUsedUntilForced) {
  const SubKey first = obtain();
  EXPECT_EQ(first.key, kKeyA);
  EXPECT_EQ(tokens_, QStringList{QStringLiteral("login-token")});
  const auto entry = storedEntry();
  ASSERT_TRUE(entry);
  // Compares the exact text, so the field order and the explicit null are part of what is tested.
  EXPECT_EQ(QString::fromStdString(entry->dump()),
            QStringLiteral(R"({"scope":"%1","key":"%2","version":1,"expires":null})")
                .arg(scope(), kKeyA));
  EXPECT_TRUE(DiagLog::lines().last().endsWith(QStringLiteral("订阅钥匙: 拿到第 1 版")));
  EXPECT_FALSE(DiagLog::lines().join('\n').contains(kKeyA)) << "the key never reaches the log";

  EXPECT_EQ(obtain().key, kKeyA);
  EXPECT_EQ(tokens_.size(), 1) << "the stored key was used";

  // The stored key is still valid here, so only `force` can bring the new one in.
  panel_ = StatusBody{200, subKeyReply(kKeyB, 2)};
  const SubKey forced = obtain(true);
  EXPECT_EQ(forced.key, kKeyB);
  EXPECT_EQ(forced.version, 2);
  EXPECT_EQ(tokens_.size(), 2);
  EXPECT_EQ(storedEntry()->at("version"), 2);
}

TEST_F(SubscriptionKeysTest, AKeyIsRenewedFromAMinuteBeforeItExpires) {
  // With 59 s left the key is inside the 60 s margin, so the panel is asked once.
  storeEntry(scope(), kKeyB, 7, kNowS + 59);
  EXPECT_EQ(obtain().key, kKeyA);
  EXPECT_EQ(tokens_.size(), 1);

  // Replaces the entry written by the fetch above. With 61 s left it is still good, so the request
  // count stays at 1.
  storeEntry(scope(), kKeyB, 7, kNowS + 61);
  EXPECT_EQ(obtain().key, kKeyB);
  EXPECT_EQ(tokens_.size(), 1);
}

TEST_F(SubscriptionKeysTest, TheKeyOfAnotherAccountOrUrlIsDeletedAndANewOneFetched) {
  storeEntry(SubscriptionKeys::scopeOf(QStringLiteral("other@example.com"), kKeysUrl), kKeyB, 3,
             std::nullopt);
  EXPECT_EQ(obtain().key, kKeyA);
  // The deletion comes from loadStored(), which forgets an entry of another scope before the new
  // key is fetched.
  EXPECT_EQ(host_.count("delete"), 1);
  EXPECT_EQ(storedEntry()->at("scope"), scope().toStdString());

  // The same account with another subscription URL is another scope too.
  EXPECT_EQ(obtain(false, kKeysUrl + QStringLiteral("x")).key, kKeyA);
  // The entry now carries the scope of the first URL, so asking with the longer one deletes it and
  // fetches again.
  EXPECT_EQ(host_.count("delete"), 2);
  EXPECT_EQ(tokens_.size(), 2);
  // Blanks around the URL and the e-mail's case do not change the scope.
  EXPECT_EQ(SubscriptionKeys::scopeOf(QStringLiteral("USER@example.com "), QStringLiteral(" x ")),
            SubscriptionKeys::scopeOf(QStringLiteral("user@example.com"), QStringLiteral("x")));
}

// The last two texts carry the right scope, so they get past the scope comparison and fail on the
// key length and on the version's type.
TEST_F(SubscriptionKeysTest, UnusableStoredEntriesAreReplacedByANewKey) {
  for (const std::string& text :
       {std::string("not json"), std::string("[]"),
        R"({"scope":")" + scope().toStdString() + R"(","key":"short","version":1})",
        R"({"scope":")" + scope().toStdString() + R"(","key":")" + kKeyB.toStdString() +
            R"(","version":"1"})"}) {
    host_.secrets["subscription_key"] = text;
    EXPECT_EQ(obtain().key, kKeyA) << text;
  }
  // Each round overwrites the good entry left by the one before, so all four texts lead to a
  // request of their own.
  EXPECT_EQ(tokens_.size(), 4);
}

TEST_F(SubscriptionKeysTest, AKeyTheSecretStoreRefusesIsKeptInMemory) {
  // The host now refuses writes, which storeKey() handles like a timeout: the key goes to memory.
  host_.failStore = true;
  EXPECT_EQ(obtain().key, kKeyA);
  EXPECT_TRUE(host_.secrets.empty());
  EXPECT_TRUE(DiagLog::lines().join('\n').contains(
      QStringLiteral("订阅钥匙: 本机安全存储存不进去,这次只放在内存里")));

  EXPECT_EQ(obtain().key, kKeyA);
  EXPECT_EQ(tokens_.size(), 1) << "the memory copy stood in for the entry";
  // The single read is from the first obtain(), when there was no memory copy yet.
  EXPECT_EQ(host_.count("get"), 1) << "the secret store was not asked again";

  // The next successful write makes the secret store the one copy again.
  host_.failStore = false;
  panel_ = StatusBody{200, subKeyReply(kKeyB, 2)};
  obtain(true);
  // Empties the host behind the code's back: a leftover memory copy would still answer, and the
  // third request would not happen.
  host_.secrets.clear();
  EXPECT_EQ(obtain().key, kKeyB) << "no memory copy left: a new key was fetched";
  EXPECT_EQ(tokens_.size(), 3);
}

TEST_F(SubscriptionKeysTest, PanelAnswersBecomeFailuresOfTheirKind) {
  struct Case {
    StatusBody reply;
    SubKeyFailureKind kind;
    const char* message;
  };
  // Status 0 stands for no answer at all. The web page has leading blanks to show that they are
  // skipped, and "{}" with status 200 gets as far as parseResponse().
  const Case cases[] = {
      {{404, "{}"}, SubKeyFailureKind::unsupported, "后台还没有钥匙接口（404）"},
      {{401, "{}"}, SubKeyFailureKind::needsLogin, "登录失效（401）"},
      {{500, "{}"}, SubKeyFailureKind::unavailable, "状态 500"},
      {{0, "gateway-background-give-up"}, SubKeyFailureKind::unavailable, "状态 0"},
      {{200, "  <html>blocked</html>"}, SubKeyFailureKind::unavailable, "回的是网页"},
      {{200, "{}"}, SubKeyFailureKind::malformed, "没有 data"},
  };
  // No failure stores anything, so every round finds no entry and reaches the panel.
  for (const Case& c : cases) {
    panel_ = c.reply;
    const SubKeyFailure f = obtainFailure();
    EXPECT_EQ(f.kind(), c.kind) << c.message;
    EXPECT_EQ(f.message(), QString::fromUtf8(c.message));
  }
  EXPECT_TRUE(host_.secrets.empty());
  EXPECT_EQ(SubKeyFailure(SubKeyFailureKind::unavailable, QString()).text(),
            QStringLiteral("SubKeyFailure(unavailable)"));
}

TEST_F(SubscriptionKeysTest, WithoutALoginThePanelIsNotAsked) {
  // Leaves an empty token, which keyFromPanel() refuses before it makes a request.
  run(Store::clearAuth());
  const SubKeyFailure f = obtainFailure();
  EXPECT_EQ(f.kind(), SubKeyFailureKind::needsLogin);
  EXPECT_EQ(f.message(), QStringLiteral("没有登录令牌"));
  EXPECT_TRUE(tokens_.isEmpty());
}

TEST_F(SubscriptionKeysTest, AnAccountChangeDuringTheRequestCancelsAndStoresNothing) {
  // The account changes as soon as the request arrives, and the reply follows 2 s later, so the
  // epoch has already moved when obtain() resumes.
  panelDelay_ = 2s;
  onRequest_ = [] { spawn(Store::clearAccountNodes(), "clear"); };
  const SubKeyFailure f = obtainFailure();
  EXPECT_EQ(f.kind(), SubKeyFailureKind::cancelled);
  EXPECT_EQ(f.message(), QStringLiteral("取钥匙途中账号变了，这次作废"));
  EXPECT_TRUE(host_.secrets.empty());
  // An empty map alone could also mean that the key was written and then deleted; the count rules
  // that out.
  EXPECT_EQ(host_.count("set"), 0);

  // A stale epoch is refused before anything is read.
  EXPECT_THROW(run(SubscriptionKeys::obtain(Store::accountEpoch() - 1, kKeysUrl)), SubKeyFailure);
}

TEST_F(SubscriptionKeysTest, AWriteThatLandsAfterTheAccountChangedIsUndone) {
  // The host leaves the write unanswered, so the wait in storeKey() runs out while the write
  // itself stays pending.
  host_.holdStores = true;
  EXPECT_EQ(obtain().key, kKeyA) << "given up on the write after 5 s, kept in memory";
  ASSERT_EQ(host_.held.size(), 1u);

  run(Store::clearAccountNodes());  // logout: forgets the memory copy
  // The runner gets round to the write only now.
  for (const auto& call : host_.calls) {
    // The held call has not changed the map, so its value is entered by hand, as if the runner had
    // just carried it out.
    if (call.method == "set")
      host_.secrets["subscription_key"] = call.argument("value")->asString();
  }
  // Resumes writeEntry(), which sees the new epoch, reads the entry back, finds its own scope
  // there and deletes it.
  host_.held[0]->success(true);
  // Lets the resumed coroutine finish its read and its deletion before the map is checked.
  clock_.settle();
  EXPECT_TRUE(host_.secrets.empty()) << "the former account's key was deleted again";

  // Nothing of the former account is left to use.
  run(Store::saveAuth(QStringLiteral("login-token"), QStringLiteral("user@example.com")));
  host_.holdStores = false;
  obtain();
  // The same account signs in again, yet a second request is needed because neither memory nor the
  // host kept the key.
  EXPECT_EQ(tokens_.size(), 2);
}

TEST_F(SubscriptionKeysTest, ClearingTheAccountDataForgetsTheKey) {
  obtain();
  ASSERT_TRUE(storedEntry());
  // Nothing here calls forget() directly; the listener registered by install() does it.
  run(Store::clearAccountNodes());
  EXPECT_FALSE(storedEntry());

  // A failing delete is ignored.
  obtain();
  // The entry stays behind in this case; what matters is that clearing an account does not fail
  // because of it.
  host_.failDelete = true;
  EXPECT_NO_THROW(run(SubscriptionKeys::forget()));
}

}  // namespace
}  // namespace tarnwick::app
