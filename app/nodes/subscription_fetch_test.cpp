// Subscription download: on a scripted transport and the virtual clock the
// request headers and limits, plain mode and every round of the panel's
// encrypted download; then both modes end to end against the stand-in panel.

#include <gtest/gtest.h>

#include "app/panel/airport_gateway.h"
#include "app/async/spawn.h"
#include "app/panel/portal_api.h"
#include "app/nodes/panel_sub_crypto.h"
#include "app/base/secret_store.h"
#include "app/testing/store_test_fixture.h"
#include "app/nodes/subscription.h"
#include "app/testing/test_printers.h"
#include "bridge/engine.h"
#include "peers/panel/panel_subscriptions.h"
#include "peers/panel/portal_panel.h"
#include "testing/fake_http_transport.h"
#include "testing/fake_secret_host.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using peers::PanelSubscriptions;
using Reply = FakeHttpTransport::Reply;

// The address already carries a query, so a cache-buster joins it with "&_=". Tests therefore
// script busted requests as this URL plus "&_=*", and a script for the bare URL does not answer
// them.
const QString kUrl = QStringLiteral("https://panel.example/api/v1/client/subscribe?token=abc");
const QString kHost = QStringLiteral("panel.example");
// Holds two links of schemes the parser keeps, so a download that delivers these bytes intact ends
// as "nodes 2".
const QByteArray kLines = "trojan://pw@a.example:443#A\nvless://id@b.example:443#B";
// The keys are used as the UTF-8 bytes of this text, not decoded from hex: encrypted() hands
// toUtf8() straight to the cipher.
const QString kKey1 = QStringLiteral("11111111111111111111111111111111");
const QString kKey2 = QStringLiteral("22222222222222222222222222222222");

// The version is put in unquoted, so it arrives as a JSON number. The second arg() scans the
// result of the first, so a key containing a marker such as "%2" would be altered.
QString keyReply(const QString& key, qint64 version) {
  return QStringLiteral(R"({"data":{"algorithm":"aes-cbc-v1","key":"%1","key_version":%2,)"
                        R"("iv_mode":"request"}})")
      .arg(key)
      .arg(version);
}

// Gives an empty string when the request has no X-IV, which is the case for a download made
// without a key.
QString ivOf(const HttpRequest& r) { return headerValue(r.headers, u"X-IV").value_or(QString()); }

// The panel's encrypted answer to `r`, under `key` announced as `version`.
Reply encrypted(const HttpRequest& r, const QString& key, qint64 version,
                const QByteArray& plain = kLines) {
  // The IV is taken from the request being answered, so the body opens only if the client decrypts
  // with the IV it sent in that same request. Handlers must therefore build the reply per request
  // instead of reusing a finished one.
  const QByteArray body =
      PanelSubscriptions::encryptCbc(plain, key.toUtf8(), ivOf(r).toUtf8()).toBase64();
  // The digest covers the plain text, so the client can compare it only after decrypting. The
  // version is merely announced and not tied to the key, which lets a test claim version 3 for a
  // body made with kKey2.
  return FakeHttpTransport::ok(body)
      .withHeader(QStringLiteral("X-Encrypted"), QStringLiteral("1"))
      .withHeader(QStringLiteral("X-Content-Sha"),
                  QString::fromLatin1(PanelSubscriptions::sha16(plain)))
      .withHeader(QStringLiteral("X-Key-Version"), QString::number(version));
}

// What a download ended with, as one line: "nodes N", "locked <text>",
// "empty" or the failure text.
QString outcomeOf(const std::function<QList<ProxyNode>()>& download) {
  // The download has to run inside the try block, which is why callers pass a function and not a
  // finished list. The three exception types do not derive from one another, so the order of the
  // handlers does not matter; other exceptions go on to the test.
  try {
    return QStringLiteral("nodes ") + QString::number(download().size());
  } catch (const LockedSubscription& e) {
    return QStringLiteral("locked ") + e.text();
  } catch (const EmptySubscription&) {
    return QStringLiteral("empty");
  } catch (const SubscriptionError& e) {
    return e.text();
  }
}

// Compares the end of a log line, so text before the message is ignored but text after it makes
// the match fail. The whole log is searched, so a line written by an earlier step of the same test
// counts too.
bool logged(const QString& line) {
  for (const QString& l : DiagLog::lines()) {
    if (l.endsWith(line)) return true;
  }
  return false;
}

// `reply` with header `name` replaced by `value`, or left out.
Reply withHeaderSet(Reply reply, const QString& name, const std::optional<QString>& value) {
  // The old header is removed first, ignoring case, because encrypted() writes "X-Content-Sha"
  // while tests pass "x-content-sha"; otherwise the reply would carry both values. The reply must
  // hold a response, so a scripted failure cannot be passed here.
  reply.response->headers.removeIf(
      [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
  if (value) reply.withHeader(name, *value);
  return reply;
}

// Gives each test fresh key state, a saved login and a key route answered from keyReply_ and
// counted in keyRequests_. Tests script http_, run a download through plain() or panel(), and
// compare the one-line outcome, the requests sent and the log.
class SubscriptionFetchTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    DiagLog::setTestMode(true);
    SubscriptionKeys::resetForTest();
    // The reply is read when the request is made, so a test can change keyReply_ between two
    // downloads without installing a new handler.
    SubscriptionKeys::setKeyRequest([this](QString) -> QCoro::Task<StatusBody> {
      ++keyRequests_;
      co_return keyReply_;
    });
    run(Store::saveAuth(QStringLiteral("login"), QStringLiteral("a@example.com")));
  }
  void TearDown() override {
    SubscriptionKeys::resetForTest();
    StoreFixture::TearDown();
  }

  // A QCoro task starts as soon as it is created, so requests may already have been sent by now. A
  // failure stays in the task until it is awaited, so run() has to be called inside outcomeOf for
  // the exception to be caught there.
  QString outcome(QCoro::Task<QList<ProxyNode>> task) {
    return outcomeOf([&] { return run(std::move(task)); });
  }

  QString plain(const QString& url = kUrl, bool bustCache = false) {
    return outcome(Subscription::fetch(url, false, bustCache));
  }
  // Calls fetchV1 directly with a given key, bypassing the step in fetch that obtains one. In
  // tests using this helper keyRequests_ therefore counts forced renewals alone. The epoch is read
  // at the call, so it matches the current account.
  QString panel(std::optional<SubKey> key, bool bustCache = false,
                std::optional<SubKeyFailure> failure = std::nullopt) {
    return outcome(Subscription::fetchV1(kUrl, std::move(key), std::move(failure), bustCache,
                                         Store::accountEpoch()));
  }

  // Lists the URLs in sending order since the start of the test. Scripting a new reply does not
  // clear them, so later size checks include the requests of earlier steps.
  QStringList urls() const {
    QStringList out;
    for (const auto& r : http_.requests()) out.append(r.url);
    return out;
  }

  FakeHttpTransport http_;
  // By default the route offers a newer key than key1_, version 2 against version 1, so a renewal
  // changes both the key and its version unless a test replaces this reply.
  StatusBody keyReply_{200, keyReply(kKey2, 2)};
  int keyRequests_ = 0;
  const SubKey key1_{kKey1, 1, std::nullopt};
  const SubKeyFailure noKey_{SubKeyFailureKind::needsLogin, QStringLiteral("登录失效（401）")};
};

// ---- The request ----

TEST_F(SubscriptionFetchTest, GetSendsTheSubscriptionHeadersAndSeesEveryStatus) {
  http_.on(kUrl, FakeHttpTransport::ok("", 404));
  // A 404 has to come back as a reply and not as nothing, because the fetch methods decide by
  // status whether to fall back or report it.
  const auto reply = run(Subscription::get(kUrl, QStringLiteral("AbCdEfGh12345678"), 7, 0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  ASSERT_EQ(http_.requests().size(), 1);
  const HttpHeaders& h = http_.requests()[0].headers;
  EXPECT_EQ(headerValue(h, u"Accept"), QStringLiteral("*/*"));
  EXPECT_EQ(headerValue(h, u"Cache-Control"), QStringLiteral("no-cache"));
  EXPECT_EQ(headerValue(h, u"Pragma"), QStringLiteral("no-cache"));
  EXPECT_EQ(headerValue(h, u"X-IV"), QStringLiteral("AbCdEfGh12345678"));
  EXPECT_EQ(headerValue(h, u"X-Key-Version"), QStringLiteral("7"));

  // Index 1 below is the first request of this second call, which passes neither an IV nor a
  // version, so both headers must be absent and not just empty.
  run(Subscription::get(kUrl, std::nullopt));
  EXPECT_FALSE(headerValue(http_.requests()[1].headers, u"X-IV"));
  EXPECT_FALSE(headerValue(http_.requests()[1].headers, u"X-Key-Version"));
}

TEST_F(SubscriptionFetchTest, GetMakesOneAttemptOnAnEngineAndGivesUpAfter12Seconds) {
  http_.on(kUrl, FakeHttpTransport::fail(QStringLiteral("connection reset")));
  EXPECT_FALSE(run(Subscription::get(kUrl, std::nullopt, std::nullopt, 1)));
  EXPECT_EQ(http_.requests().size(), 1);
  // The count is cumulative: one request from the call with an engine plus two from this one makes
  // 3.
  EXPECT_FALSE(run(Subscription::get(kUrl, std::nullopt)));
  EXPECT_EQ(http_.requests().size(), 3) << "without an engine the transport tries twice";

  // The transport does not answer, so the virtual clock runs to the limit. The elapsed time is
  // exactly 12,000 ms although two attempts are allowed here, so the limit covers the whole call
  // and not one attempt.
  http_.on(kUrl, FakeHttpTransport::hang());
  const qint64 start = clock_.steadyMs();
  EXPECT_FALSE(run(Subscription::get(kUrl, std::nullopt)));
  EXPECT_EQ(clock_.steadyMs() - start, 12'000);
}

TEST_F(SubscriptionFetchTest, OnlyWebAddressesAreFetched) {
  http_.on(QStringLiteral("*"), FakeHttpTransport::ok(kLines));
  for (const QString& url :
       {QStringLiteral("file:///etc/passwd"), QStringLiteral("qrc:/assets/x"),
        QStringLiteral("ftp://panel.example/sub"), QStringLiteral("https:///x")}) {
    EXPECT_FALSE(run(Subscription::get(url, std::nullopt))) << url.toStdString();
  }
  EXPECT_TRUE(http_.requests().isEmpty());
  // The scheme is matched without regard to case, so an upper-case address typed by a user still
  // works.
  EXPECT_TRUE(run(Subscription::get(QStringLiteral("HTTP://panel.example/s"), std::nullopt)));
}

TEST_F(SubscriptionFetchTest, ABodyOver16MiBIsNoReply) {
  // The limit is inclusive: 16,777,216 bytes are accepted and one more is refused. The size is
  // spelled out here, so changing kMaxBodyBytes makes this test fail.
  http_.on(kUrl, FakeHttpTransport::ok(QByteArray(16 * 1024 * 1024 + 1, 'a')));
  EXPECT_FALSE(run(Subscription::get(kUrl, std::nullopt, std::nullopt, 0)));
  http_.on(kUrl, FakeHttpTransport::ok(QByteArray(16 * 1024 * 1024, 'a')));
  EXPECT_TRUE(run(Subscription::get(kUrl, std::nullopt, std::nullopt, 0)));
}

// ---- Plain mode ----

TEST_F(SubscriptionFetchTest, PlainModeOutcomes) {
  // The same token text is used to encrypt the legacy body below, so the client can derive what it
  // needs from the URL alone.
  const QString tokenUrl = QStringLiteral("https://panel.example/s?token=tok12345MIDDLExyz98765");
  struct Case {
    const char* what;
    QString url;
    Reply reply;
    QString expected;
  };
  // Some rows differ in a single point. The Base64 row joins kLines to itself and gives 4 nodes
  // because duplicates are kept. The row marked encrypted has readable links, yet the header alone
  // locks it. The legacy body opens under tokenUrl but stays locked under kUrl, whose token is a
  // different one. Base64 that decodes to ordinary letters counts as empty, not locked.
  const Case cases[] = {
      {"share lines", kUrl, FakeHttpTransport::ok(kLines), "nodes 2"},
      {"wrapped URL-safe Base64", kUrl,
       FakeHttpTransport::ok(PanelSubscriptions::wrappedBase64Url(kLines + "\n" + kLines)),
       "nodes 4"},
      {"legacy cipher opened with the URL's token", tokenUrl,
       FakeHttpTransport::ok(
           PanelSubscriptions::encryptLegacy(kLines, QStringLiteral("tok12345MIDDLExyz98765"))),
       "nodes 2"},
      {"status", kUrl, FakeHttpTransport::ok("{}", 500), "订阅拉取失败(状态 500) ← panel.example"},
      {"no answer", kUrl, FakeHttpTransport::fail(QStringLiteral("refused")),
       "订阅拉取失败(连不上或空响应) ← panel.example"},
      {"empty body", kUrl, FakeHttpTransport::ok(""),
       "订阅拉取失败(连不上或空响应) ← panel.example"},
      {"web page", kUrl, FakeHttpTransport::ok("\n <!DOCTYPE html><p>blocked</p>"),
       "订阅拉取失败(返回的是网页不是订阅(可能被拦截)) ← panel.example"},
      {"marked encrypted", kUrl,
       FakeHttpTransport::ok(kLines).withHeader(QStringLiteral("x-encrypted"), QStringLiteral("1")),
       "locked 订阅是加密的，这个安装包没带解密钥匙"},
      {"cipher text without a token", kUrl,
       FakeHttpTransport::ok(
           PanelSubscriptions::encryptLegacy(kLines, QStringLiteral("tok12345MIDDLExyz98765"))),
       "locked 订阅是加密的，这个安装包没带解密钥匙"},
      {"Base64 without share links", kUrl, FakeHttpTransport::ok(QByteArray(48, 'a').toBase64()),
       "empty"},
      {"other schemes only", kUrl, FakeHttpTransport::ok("ssr://x\nhysteria2://y@h:1"), "empty"},
  };
  for (const Case& c : cases) {
    // Scripting the same pattern again replaces the previous case's reply, so the rows do not
    // influence one another.
    http_.on(QStringLiteral("*"), c.reply);
    EXPECT_EQ(plain(c.url), c.expected) << c.what;
  }
  // The log is checked after the loop because it gathers the lines of all the cases above.
  EXPECT_TRUE(logged(QStringLiteral("订阅: 已解密")));
  EXPECT_TRUE(logged(QStringLiteral("订阅: 拉到 2 个节点 ← panel.example(后台设的地址)")));
  EXPECT_TRUE(logged(QStringLiteral(
      "订阅: panel.example 回的是加密订阅,解不开(订阅是加密的，这个安装包没带解密钥匙)")));
  // Both test URLs contain "token=", so finding it in the log would mean a full address had been
  // written out; the messages are meant to name just the host.
  EXPECT_FALSE(DiagLog::lines().join('\n').contains(QStringLiteral("token=")));
  // A blank address is reported without the "← host" suffix, as there is no host to name.
  EXPECT_EQ(plain(QStringLiteral("  ")), QStringLiteral("订阅地址为空"));
}

TEST_F(SubscriptionFetchTest, PlainModeFallsBackToTheBareUrlOnceWhenTheCacheBusterFails) {
  // The busted URL answers 200 with a web page, so a good status alone does not count as success:
  // the fallback also depends on the body.
  http_.on(kUrl + QStringLiteral("&_=*"), FakeHttpTransport::ok("<html>", 200));
  http_.on(kUrl, FakeHttpTransport::ok(kLines));
  EXPECT_EQ(plain(kUrl, true), QStringLiteral("nodes 2"));
  ASSERT_EQ(urls().size(), 2);
  // The exact value can be compared because the replies come at once and the virtual clock has not
  // moved since the request.
  EXPECT_EQ(urls()[0], kUrl + QStringLiteral("&_=") + QString::number(clock_.wallMs()));
  EXPECT_EQ(urls()[1], kUrl);
  EXPECT_TRUE(logged(QStringLiteral("订阅: 带破缓存参数没拿到,改用原地址再试一次")));

  // A busted request that got no answer at all is not repeated bare.
  http_.on(kUrl + QStringLiteral("&_=*"), FakeHttpTransport::fail(QStringLiteral("reset")));
  // The bare URL would still deliver two nodes, so the error shows that it was not tried.
  EXPECT_EQ(plain(kUrl, true), QStringLiteral("订阅拉取失败(连不上或空响应) ← panel.example"));
  // The total is the two requests from the first part plus the transport's own two attempts at the
  // busted URL.
  EXPECT_EQ(urls().size(), 4) << "two attempts of the busted URL only";
}

// ---- Panel mode ----

TEST_F(SubscriptionFetchTest, PanelModeOpensTheReplyWithAFreshIvPerRequest) {
  // One handler serves both downloads because it encrypts under the IV of whichever request it
  // receives.
  http_.on(kUrl, [](const HttpRequest& r) { return encrypted(r, kKey1, 1); });
  EXPECT_EQ(panel(key1_), QStringLiteral("nodes 2"));
  EXPECT_EQ(panel(key1_), QStringLiteral("nodes 2"));
  ASSERT_EQ(http_.requests().size(), 2);
  EXPECT_EQ(headerValue(http_.requests()[0].headers, u"X-Key-Version"), QStringLiteral("1"));
  EXPECT_TRUE(PanelSubCrypto::isIvText(ivOf(http_.requests()[0])));
  EXPECT_NE(ivOf(http_.requests()[0]), ivOf(http_.requests()[1]));
  // The announced version equals the held one and the digest matches, so there is no reason to
  // renew the key.
  EXPECT_EQ(keyRequests_, 0);
  EXPECT_TRUE(logged(
      QStringLiteral("订阅: 已解密(每人一把的钥匙,第 1 版,摘要已核对),2 个节点 ← panel.example")));
}

TEST_F(SubscriptionFetchTest, AReplyUnderANewerKeyVersionIsOpenedAfterOneKeyRenewal) {
  // The client holds version 1 and the reply announces version 2. The renewal returns kKey2 as
  // version 2 from the default keyReply_, which fits the body already received, so no second
  // request is needed.
  http_.on(kUrl, [](const HttpRequest& r) { return encrypted(r, kKey2, 2); });
  EXPECT_EQ(panel(key1_), QStringLiteral("nodes 2"));
  EXPECT_EQ(http_.requests().size(), 1) << "the same body opened with the same IV";
  EXPECT_EQ(keyRequests_, 1);
  EXPECT_TRUE(logged(QStringLiteral("订阅: 回执是第 2 版钥匙,手里是第 1 版,换一次钥匙")));
}

TEST_F(SubscriptionFetchTest, NoThirdDownloadAfterTheOneRenewalIsUsedUp) {
  // The renewed key is still not the one the panel uses.
  http_.on(QStringLiteral("https://panel.example/*"),
           [](const HttpRequest& r) { return encrypted(r, kKey2, 3); });
  // The client holds version 1 and sees version 3, renews once and gets version 2, which still
  // does not match. It downloads again, sees version 3 once more and has no renewal left. The
  // renewed key's bytes are those the body was made with, so the version mismatch alone is enough
  // to refuse it.
  EXPECT_EQ(panel(key1_), QStringLiteral("locked 订阅加密：decryptFailed"));
  ASSERT_EQ(http_.requests().size(), 2);
  EXPECT_TRUE(urls()[1].startsWith(kUrl + QStringLiteral("&_=")));
  EXPECT_NE(ivOf(http_.requests()[0]), ivOf(http_.requests()[1]));
  // The second request already announces the renewed key, not the one passed in.
  EXPECT_EQ(headerValue(http_.requests()[1].headers, u"X-Key-Version"), QStringLiteral("2"));
  EXPECT_EQ(keyRequests_, 1);
  EXPECT_TRUE(logged(QStringLiteral("订阅: 换来的第 2 版钥匙解不开这一份,用新 IV 重下一次")));
  EXPECT_TRUE(logged(QStringLiteral("订阅: panel.example 加密订阅处理失败(decryptFailed)")));

  // Same version, wrong digest every time: one renewal, two downloads.
  keyRequests_ = 0;
  // The renewal now returns the key already held, so it cannot cure the mismatch and the second
  // download is the last chance.
  keyReply_ = StatusBody{200, keyReply(kKey1, 1)};
  http_.on(QStringLiteral("https://panel.example/*"), [](const HttpRequest& r) {
    // The replacement digest is wrong but well formed. A malformed one would end as
    // encryptionLost, without a renewal or a second download.
    return withHeaderSet(encrypted(r, kKey1, 1), QStringLiteral("x-content-sha"),
                         QStringLiteral("0000000000000000"));
  });
  EXPECT_EQ(panel(key1_), QStringLiteral("locked 订阅加密：decryptFailed"));
  // Two requests from the first part and two from this one; keyRequests_ was reset in between, the
  // request list was not.
  EXPECT_EQ(http_.requests().size(), 4);
  EXPECT_EQ(keyRequests_, 1);
}

TEST_F(SubscriptionFetchTest, RepliesThatAreNoLongerTheEncryptedTransferLoseEncryption) {
  // Builds a handler whose reply is valid except for one header. A null value removes the header,
  // so it must not be turned into a string first, which would send an empty one. Capturing the
  // pointers by copy is enough because they point to string literals.
  const auto with = [](const char* name, const char* value) {
    return [=](const HttpRequest& r) {
      return withHeaderSet(
          encrypted(r, kKey1, 1), QString::fromLatin1(name),
          value ? std::optional<QString>(QString::fromLatin1(value)) : std::nullopt);
    };
  };
  // The accepted forms are strict. The digest needs 16 lower-case hex digits, so upper case and 17
  // digits fail. The version is a plain decimal without a leading zero, and 2147483648 is one
  // above the largest 32-bit signed value. The encryption mark must be exactly "1".
  const std::function<Reply(const HttpRequest&)> cases[] = {
      with("x-content-sha", nullptr),
      with("x-content-sha", "ABCDEF0123456789"),
      with("x-content-sha", "0123456789abcdef0"),
      with("x-key-version", nullptr),
      with("x-key-version", "01"),
      with("x-key-version", "2147483648"),
      with("x-key-version", "1.0"),
      with("x-encrypted", "0"),
      with("x-encrypted", "true"),
  };
  for (const auto& handler : cases) {
    http_.on(kUrl, handler);
    EXPECT_EQ(panel(key1_), QStringLiteral("locked 订阅加密：encryptionLost"));
  }
  // A reply with malformed headers is not taken as a sign of an outdated key, so no renewal is
  // spent on it.
  EXPECT_EQ(keyRequests_, 0);

  // Cipher-shaped text without the header: lost while a key is held, an
  // empty subscription when none could be had.
  http_.on(kUrl, FakeHttpTransport::ok(QByteArray(32, 'a').toBase64()));
  EXPECT_EQ(panel(key1_), QStringLiteral("locked 订阅加密：encryptionLost"));
  EXPECT_EQ(panel(std::nullopt, false, noKey_), QStringLiteral("empty"));
}

TEST_F(SubscriptionFetchTest, WithoutAKeyTheReplyIsReadWhenPlainAndLockedOtherwise) {
  // A panel that does not encrypt stays usable without a key: the request goes out without an IV
  // and the plain body is parsed.
  http_.on(kUrl, FakeHttpTransport::ok(kLines));
  EXPECT_EQ(panel(std::nullopt, false, noKey_), QStringLiteral("nodes 2"));
  EXPECT_FALSE(headerValue(http_.requests()[0].headers, u"X-IV"));
  EXPECT_TRUE(logged(QStringLiteral("订阅: 拉到 2 个节点(明文)← panel.example")));

  http_.on(kUrl, FakeHttpTransport::ok("{}", 403));
  // The same 403 is explained in two ways. Without a key, the reason the key is missing tells the
  // user more than the status; with a key, the status itself is reported.
  EXPECT_EQ(panel(std::nullopt, false, noKey_), QStringLiteral("locked 订阅加密：needsLogin"));
  EXPECT_EQ(panel(key1_), QStringLiteral("订阅拉取失败（状态 403）← panel.example"));

  http_.on(kUrl, [](const HttpRequest& r) { return encrypted(r, kKey1, 1); });
  // The failure passed in decides the reason shown, so an unusable key answer gives keyMalformed
  // where an expired login gives needsLogin.
  EXPECT_EQ(panel(std::nullopt, false,
                  SubKeyFailure(SubKeyFailureKind::malformed, QStringLiteral("没有 data"))),
            QStringLiteral("locked 订阅加密：keyMalformed"));

  http_.on(kUrl, FakeHttpTransport::fail(QStringLiteral("refused")));
  // Counting from here keeps the check independent of the requests made above.
  const int before = http_.requests().size();
  EXPECT_EQ(panel(std::nullopt, false, noKey_),
            QStringLiteral("订阅拉取失败（连不上或空响应）← panel.example"));
  EXPECT_EQ(http_.requests().size(), before + 1) << "one attempt, not repeated without a key";

  http_.on(kUrl, FakeHttpTransport::ok("<html>"));
  // Panel mode words its messages with full-width brackets and punctuation, while plain mode uses
  // ASCII brackets, so expectations cannot be copied from one mode to the other.
  EXPECT_EQ(panel(key1_),
            QStringLiteral("订阅拉取失败（返回的是网页不是订阅，可能被拦截）← panel.example"));
}

TEST_F(SubscriptionFetchTest, ALostReplyIsFetchedOnceMoreWithTheCacheBusterAndANewIv) {
  // Just the bare URL fails, so success depends on the second request carrying the cache-buster.
  // Two URLs in total also show that the transport makes a single attempt per request here; its
  // usual two would give three.
  http_.on(kUrl, FakeHttpTransport::fail(QStringLiteral("reset")));
  http_.on(kUrl + QStringLiteral("&_=*"),
           [](const HttpRequest& r) { return encrypted(r, kKey1, 1); });
  EXPECT_EQ(panel(key1_), QStringLiteral("nodes 2"));
  ASSERT_EQ(urls().size(), 2);
  EXPECT_EQ(urls()[0], kUrl);
  EXPECT_TRUE(urls()[1].startsWith(kUrl + QStringLiteral("&_=")));
  EXPECT_NE(ivOf(http_.requests()[0]), ivOf(http_.requests()[1]));
  EXPECT_TRUE(logged(QStringLiteral("订阅: 第 1 次没下到东西,换新 IV 再下一次")));

  // Lost twice: given up after the second.
  http_.on(QStringLiteral("https://panel.example/*"), FakeHttpTransport::fail(QStringLiteral("x")));
  // The wildcard scripted last covers both the bare and the busted URL, so neither request gets an
  // answer.
  EXPECT_EQ(panel(key1_), QStringLiteral("订阅拉取失败（连不上或空响应）← panel.example"));
  EXPECT_EQ(urls().size(), 4);
}

TEST_F(SubscriptionFetchTest, ABustedRequestThatMissesFallsBackToTheBareUrlWithANewIv) {
  // Starting with a busted URL reverses the order of the previous test: a 404 there leads to the
  // bare URL, not to another busted one.
  http_.on(kUrl + QStringLiteral("&_=*"), FakeHttpTransport::ok("{}", 404));
  http_.on(kUrl, [](const HttpRequest& r) { return encrypted(r, kKey1, 1); });
  EXPECT_EQ(panel(key1_, true), QStringLiteral("nodes 2"));
  ASSERT_EQ(urls().size(), 2);
  EXPECT_EQ(urls()[1], kUrl);
  EXPECT_NE(ivOf(http_.requests()[0]), ivOf(http_.requests()[1]));

  // A 403 is the panel's answer, not a cache's: no fallback.
  http_.on(kUrl + QStringLiteral("&_=*"), FakeHttpTransport::ok("{}", 403));
  // The bare URL is still scripted to succeed, so a fallback would have shown up as "nodes 2".
  EXPECT_EQ(panel(key1_, true), QStringLiteral("订阅拉取失败（状态 403）← panel.example"));
  EXPECT_EQ(urls().size(), 3);
}

TEST_F(SubscriptionFetchTest, DecryptedBytesMustBeTextWithServers) {
  // The bytes 0xff and 0xfe cannot occur in UTF-8. The digest is computed over these same bytes
  // and matches, so decryption itself works and the text check is what rejects the result, even
  // though a link follows.
  const QByteArray notText("\xff\xfe\x80 trojan://x", 15);
  http_.on(kUrl, [&](const HttpRequest& r) { return encrypted(r, kKey1, 1, notText); });
  EXPECT_EQ(panel(key1_), QStringLiteral("locked 订阅加密：decryptFailed"));
  // Valid text without links is an empty subscription and not a decryption failure, because the
  // key has done its work.
  http_.on(kUrl, [](const HttpRequest& r) { return encrypted(r, kKey1, 1, "no servers here"); });
  EXPECT_EQ(panel(key1_), QStringLiteral("empty"));
}

TEST_F(SubscriptionFetchTest, AnAccountChangeEndsTheDownloadWithoutItsNodes) {
  http_.on(kUrl, [](const HttpRequest& r) {
    // The account change starts while the request is open, and the reply is held back for one
    // virtual second so that the change comes first. The body would open with key1_, so the epoch
    // check is what keeps its nodes from being returned.
    spawn(Store::clearAccountNodes(), QStringLiteral("logout"));
    return encrypted(r, kKey1, 1).after(1s);
  });
  EXPECT_EQ(panel(key1_), QStringLiteral("订阅更新途中账号变了，这次作废"));
  // An epoch that is already out of date at the call ends the same way. fetchV1 is called directly
  // because panel() passes the current one.
  EXPECT_EQ(
      outcome(Subscription::fetchV1(kUrl, key1_, std::nullopt, false, Store::accountEpoch() - 1)),
      QStringLiteral("订阅更新途中账号变了，这次作废"));
}

TEST_F(SubscriptionFetchTest, FetchInPanelModeObtainsTheKeyFirst) {
  // The key route has to offer version 1 here, since the handler encrypts with kKey1 and the
  // download should open without a renewal.
  keyReply_ = StatusBody{200, keyReply(kKey1, 1)};
  http_.on(kUrl, [](const HttpRequest& r) { return encrypted(r, kKey1, 1); });
  // The leading blank must be trimmed before the request, or the scripted URL would not match.
  EXPECT_EQ(outcome(Subscription::fetch(QStringLiteral(" ") + kUrl, true)),
            QStringLiteral("nodes 2"));
  EXPECT_EQ(keyRequests_, 1);

  // No key to be had: the download goes ahead without one and the failure
  // decides what an encrypted reply means.
  SubscriptionKeys::resetForTest();
  // The key obtained above was forgotten just before this; otherwise it could be used again and
  // the 404 from the key route would not matter.
  SubscriptionKeys::setKeyRequest([](QString) -> QCoro::Task<StatusBody> {
    co_return StatusBody{404, "{}"};
  });
  EXPECT_EQ(outcome(Subscription::fetch(kUrl, true)),
            QStringLiteral("locked 订阅加密：keyUnavailable"));
  EXPECT_FALSE(headerValue(http_.requests().last().headers, u"X-IV"));

  // The account changes while the key is being fetched. No key was kept after the 404 above, so
  // fetch has to ask again and runs into this handler.
  SubscriptionKeys::setKeyRequest([](QString) -> QCoro::Task<StatusBody> {
    co_await Store::clearAccountNodes();
    co_return StatusBody{200, keyReply(kKey1, 1)};
  });
  const int before = http_.requests().size();
  EXPECT_EQ(outcome(Subscription::fetch(kUrl, true)),
            QStringLiteral("订阅更新途中账号变了，这次作废"));
  // The change is noticed before the download starts, so no request is sent for the former
  // account.
  EXPECT_EQ(http_.requests().size(), before);
  EXPECT_EQ(outcome(Subscription::fetch(QStringLiteral(" "), true)),
            QStringLiteral("订阅地址为空"));
}

// ---- End to end: the real transport, the gateway and the stand-in panel ----

class SubscriptionPanelTest : public tarnwick::testing::TempHomeTest {
 protected:
  // The order matters: the server must be listening before its address is given to the gateway,
  // and the portal routes must exist before the subscriptions join them. The login is saved last,
  // with the token the portal knows.
  void SetUp() override {
    Store::reload();
    DiagLog::resetForTest();
    DiagLog::setTestMode(true);
    SubscriptionKeys::resetForTest();
    SubscriptionKeys::install(&secrets_);
    ASSERT_TRUE(server_.listenHttp());
    portal_ = peers::installPortalRoutes(server_);
    subs_ = std::make_unique<PanelSubscriptions>(server_);
    subs_->joinPortal(portal_);
    // The first entry holds two links and the second one more, so a complete download ends as
    // "nodes 3".
    subs_->setLines(
        {QString::fromUtf8(kLines), QStringLiteral("ss://YWVzLTEyOC1nY206cHc@c.example:8388#C")});
    AirportGateway::instance().setBases({server_.httpUrl()});
    QCoro::waitFor(Store::saveAuth(portal_->token, portal_->email));
  }
  // Clears the key state while secrets_, which was installed into it, still exists, and lifts the
  // log's test mode so that it does not carry over into other tests.
  void TearDown() override {
    SubscriptionKeys::resetForTest();
    DiagLog::setTestMode(std::nullopt);
  }

  QString fetch(bool airport, bool bustCache = false) {
    return outcomeOf([&] {
      return tarnwick::testing::runTask(
          Subscription::fetch(subs_->subscribeUrl(), airport, bustCache));
    });
  }
  void encryptWithANewKey() {
    subs_->issueKey();
    subs_->setEncryption(true);
  }
  QString ivOfDownload(int i) const {
    return QString::fromLatin1(subs_->downloadRequests().at(i).header("X-IV"));
  }

  // The declaration order matters: host_ and secrets_ are built on engine_, and subs_ on server_.
  // Members are destroyed in reverse, so the objects they refer to outlive them.
  bridge::Engine engine_;
  FakeSecretHost host_{engine_, FakeSecretHost::Mode::answers};
  SecretStore secrets_{engine_.appMessenger()};
  peers::PanelServer server_;
  std::shared_ptr<peers::PortalPanel> portal_;
  std::unique_ptr<PanelSubscriptions> subs_;
};

TEST_F(SubscriptionPanelTest, PlainModeReadsEveryFormatAndReportsEveryFailure) {
  using peers::SubscriptionFormat;
  const QString fetchFailed = QStringLiteral("订阅拉取失败(");
  struct Case {
    SubscriptionFormat format;
    int status;
    QString expected;
  };
  const Case cases[] = {
      {SubscriptionFormat::plain, 0, "nodes 3"},
      {SubscriptionFormat::base64, 0, "nodes 3"},
      {SubscriptionFormat::legacyCipher, 0, "nodes 3"},
      {SubscriptionFormat::html, 0,
       fetchFailed + QStringLiteral("返回的是网页不是订阅(可能被拦截)) ← 127.0.0.1")},
      {SubscriptionFormat::empty, 0, fetchFailed + QStringLiteral("连不上或空响应) ← 127.0.0.1")},
      {SubscriptionFormat::plain, 403, fetchFailed + QStringLiteral("状态 403) ← 127.0.0.1")},
      {SubscriptionFormat::plain, 404, fetchFailed + QStringLiteral("状态 404) ← 127.0.0.1")},
      {SubscriptionFormat::plain, 500, fetchFailed + QStringLiteral("状态 500) ← 127.0.0.1")},
  };
  // A status of 0 leaves the panel's normal answer in place; other values replace it, whatever the
  // format.
  for (const Case& c : cases) {
    subs_->setFormat(c.format);
    subs_->setStatus(c.status);
    EXPECT_EQ(fetch(false), c.expected) << static_cast<int>(c.format) << " " << c.status;
  }
  subs_->setStatus(0);
  subs_->setLines({QStringLiteral("hysteria2://x@h:1")});
  subs_->setFormat(SubscriptionFormat::base64);
  EXPECT_EQ(fetch(false), QStringLiteral("empty"));
  // Plain mode went through all the formats and failures above without asking for a per-user key.
  EXPECT_EQ(subs_->keyFetches(), 0);

  // A panel that has moved on to per-user keys cannot be read without one.
  subs_->setFormat(SubscriptionFormat::plain);
  encryptWithANewKey();
  // Plain mode sends neither an IV nor a key version, and the encrypting panel answers such a
  // request with 403.
  EXPECT_EQ(fetch(false), fetchFailed + QStringLiteral("状态 403) ← 127.0.0.1"));
}

TEST_F(SubscriptionPanelTest, ABodyOver16MiBIsGivenUpAsNoReply) {
  server_.reply("GET", "/big", peers::PanelResponse::text(QByteArray(16 * 1024 * 1024 + 1, 'a')));
  server_.reply("GET", "/full", peers::PanelResponse::text(QByteArray(16 * 1024 * 1024, 'a')));
  EXPECT_FALSE(tarnwick::testing::runTask(Subscription::get(
      server_.httpUrl() + QStringLiteral("/big"), std::nullopt, std::nullopt, 0)));
  const auto full = tarnwick::testing::runTask(Subscription::get(
      server_.httpUrl() + QStringLiteral("/full"), std::nullopt, std::nullopt, 0));
  ASSERT_TRUE(full);
  // A body of exactly the limit arrives whole, so the limit refuses larger bodies and does not cut
  // them short.
  EXPECT_EQ(full->body.size(), 16 * 1024 * 1024);
}

TEST_F(SubscriptionPanelTest, PanelModeFetchesTheKeyOnceAndOpensEachDownload) {
  encryptWithANewKey();
  EXPECT_EQ(fetch(true), QStringLiteral("nodes 3"));
  EXPECT_EQ(fetch(true, true), QStringLiteral("nodes 3"));
  EXPECT_EQ(subs_->keyFetches(), 1) << "the stored key was used the second time";
  ASSERT_EQ(subs_->downloads(), 2);
  EXPECT_NE(ivOfDownload(0), ivOfDownload(1));
  EXPECT_EQ(subs_->downloadRequests()[1].header("X-Key-Version"), "1");
  EXPECT_TRUE(subs_->downloadRequests()[1].queryItems().hasQueryItem(QStringLiteral("_")));
  // The key route is called with the saved login token as it stands, without a scheme word in
  // front.
  EXPECT_EQ(server_.requests(PortalApi::subscriptionKey())[0].header("Authorization"),
            portal_->token.toUtf8());
  // The key is kept in the secret store and never logged.
  EXPECT_TRUE(
      QString::fromStdString(host_.secrets.at("subscription_key")).contains(subs_->currentKey()));
  EXPECT_FALSE(DiagLog::lines().join('\n').contains(subs_->currentKey()));
}

TEST_F(SubscriptionPanelTest, KeyRotationCostsOneForcedKeyFetchAndNoSecondDownload) {
  encryptWithANewKey();
  ASSERT_EQ(fetch(true), QStringLiteral("nodes 3"));
  // The client still holds version 1 when the panel moves to version 2. The next reply reveals
  // this, one forced fetch brings the new key, and the body already received is opened with it.
  subs_->rotateKey();
  EXPECT_EQ(fetch(true), QStringLiteral("nodes 3"));
  EXPECT_EQ(subs_->downloads(), 2) << "one download per fetch";
  EXPECT_EQ(subs_->keyFetches(), 2) << "one forced fetch after the rotation";
  EXPECT_TRUE(logged(QStringLiteral("订阅: 回执是第 2 版钥匙,手里是第 1 版,换一次钥匙")));
  // The renewed key is the stored one now.
  EXPECT_EQ(fetch(true), QStringLiteral("nodes 3"));
  EXPECT_EQ(subs_->keyFetches(), 2);
}

TEST_F(SubscriptionPanelTest, ALostReplyOrABadDigestCostsOneMoreDownloadAtMost) {
  encryptWithANewKey();
  // Qt sends a request again by itself when its connection breaks; the
  // requests the client made are the distinct IVs.
  const auto ivs = [this] {
    // The same IV twice means one request repeated by Qt, so counting distinct IVs gives the
    // client's own downloads. downloads() would count the repeats too.
    QStringList out;
    for (const auto& r : subs_->downloadRequests()) {
      const QString iv = QString::fromLatin1(r.header("X-IV"));
      if (!out.contains(iv)) out.append(iv);
    }
    return out;
  };
  subs_->dropDownloads(1);
  EXPECT_EQ(fetch(true), QStringLiteral("nodes 3"));
  EXPECT_EQ(ivs().size(), 2);
  EXPECT_TRUE(subs_->downloadRequests().last().queryItems().hasQueryItem(QStringLiteral("_")));

  // Both requests of this fetch are lost. Two more distinct IVs make 4 in total.
  subs_->dropDownloads(2);
  EXPECT_EQ(fetch(true), QStringLiteral("订阅拉取失败（连不上或空响应）← 127.0.0.1"));
  EXPECT_EQ(ivs().size(), 4);

  int before = subs_->downloads();
  // One bad digest triggers a renewal, which returns the unchanged key because the panel has not
  // rotated. The body still fails, so a second download with a correct digest is needed.
  subs_->corruptSha(1);
  EXPECT_EQ(fetch(true), QStringLiteral("nodes 3"));
  EXPECT_EQ(subs_->downloads() - before, 2);
  EXPECT_EQ(subs_->keyFetches(), 2) << "the digest mismatch renewed the key once";

  before = subs_->downloads();
  // Five bad digests are more than one fetch can use up, so both of its downloads fail. The key
  // count rises from 2 to 3, one renewal for this fetch.
  subs_->corruptSha(5);
  EXPECT_EQ(fetch(true), QStringLiteral("locked 订阅加密：decryptFailed"));
  EXPECT_EQ(subs_->downloads() - before, 2) << "never a third download";
  EXPECT_EQ(subs_->keyFetches(), 3);
}

TEST_F(SubscriptionPanelTest, PlaintextWhileAKeyIsHeld) {
  subs_->issueKey();  // the key exists, the panel does not encrypt
  // An unencrypted reply without the encryption headers is accepted even though the client sent an
  // IV and holds a key.
  EXPECT_EQ(fetch(true), QStringLiteral("nodes 3"));
  EXPECT_TRUE(logged(QStringLiteral("订阅: 拉到 3 个节点(明文)← 127.0.0.1")));
  // Cipher text without the encryption headers is no longer the transfer
  // the client knows.
  subs_->setFormat(peers::SubscriptionFormat::legacyCipher);
  // Plain mode opens this same format. Panel mode with a key does not try the legacy cipher and
  // reports the loss of encryption instead.
  EXPECT_EQ(fetch(true), QStringLiteral("locked 订阅加密：encryptionLost"));
  subs_->setFormat(peers::SubscriptionFormat::html);
  EXPECT_EQ(fetch(true),
            QStringLiteral("订阅拉取失败（返回的是网页不是订阅，可能被拦截）← 127.0.0.1"));
}

TEST_F(SubscriptionPanelTest, LockedAndEmptySubscriptions) {
  encryptWithANewKey();
  subs_->setKeyStatus(500);
  EXPECT_EQ(fetch(true), QStringLiteral("locked 订阅加密：keyUnavailable"));
  EXPECT_TRUE(subs_->downloadRequests().last().header("X-IV").isEmpty());
  // A successful answer without a usable key gives a different reason from a failed request:
  // keyMalformed and not keyUnavailable. The earlier failure was not kept either, since the route
  // is asked again.
  subs_->setKeyStatus(200, R"({"data":{"algorithm":"aes-gcm"}})");
  EXPECT_EQ(fetch(true), QStringLiteral("locked 订阅加密：keyMalformed"));
  // A proper key is needed for the next step, because encryptionLost is reported when a key is
  // held and the reply's headers no longer fit.
  subs_->setKeyStatus(0);
  subs_->overrideEncryptionHeaders(std::nullopt, true);
  EXPECT_EQ(fetch(true), QStringLiteral("locked 订阅加密：encryptionLost"));
  subs_->overrideEncryptionHeaders(std::nullopt);

  subs_->setLines({});
  // The reply opens correctly but holds no links, so it is reported as empty and not as a missing
  // answer.
  EXPECT_EQ(fetch(true), QStringLiteral("empty"));
  EXPECT_EQ(EmptySubscription::text(), QStringLiteral("订阅里没有可用节点"));

  // Signed out: the key route answers 401, the download stays locked.
  QCoro::waitFor(Store::clearAuth());
  // The links are put back so that an opened reply would give nodes. The outcome then shows that
  // the key used before the sign-out no longer serves.
  subs_->setLines({QString::fromUtf8(kLines)});
  EXPECT_EQ(fetch(true), QStringLiteral("locked 订阅加密：needsLogin"));
}

}  // namespace
}  // namespace tarnwick::app
