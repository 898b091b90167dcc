/*
 * Checks which challenges are accepted, how a solution is written into the header, and that the
 * search finds the right number both directly and in the background. Challenges are made by
 * hashing a salt with a chosen number, so each test knows the answer beforehand. Qt's own hash
 * computes them, which keeps the expected value independent of the library code that the search
 * uses.
 */
#include "app/panel/pow_challenge.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTimer>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

QString sha(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Upper case on purpose: the digits are checked without regard to case, and the text must come
// back as received.
const QString kSignature = QString(64, QLatin1Char('A'));

// Builds a valid challenge whose solution is `number`. The algorithm is in lower case and the hash
// in upper case, so acceptance also proves that letter case is tolerated. `maxnumber` is a JSON
// value so that a test can pass text as well as a number.
Json challengeJson(const QString& salt, qint64 number, Json maxnumber = 100000) {
  Json d = Json::object();
  d["algorithm"] = "sha-256";
  d["challenge"] = sha(salt + QString::number(number)).toUpper().toStdString();
  d["maxnumber"] = maxnumber;
  d["salt"] = salt.toStdString();
  d["signature"] = kSignature.toStdString();
  return d;
}

TEST(PowChallengeTest, ReadsOnlyChallengesThatKeepEveryRule) {
  const auto c = PowChallenge::fromJson(challengeJson(QStringLiteral("s1"), 5));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->algorithm, "sha-256");                   // kept as received
  // The hashed text is the salt "s1" followed by the number 5, hence "s15".
  EXPECT_EQ(c->challenge, sha(QStringLiteral("s15")));  // lower-cased
  EXPECT_EQ(c->signature, kSignature);
  EXPECT_EQ(c->maxnumber, 100000);

  // The bound arrives as text here; it is read as 8000000 and lowered to 5000000.
  const auto capped = PowChallenge::fromJson(challengeJson(QStringLiteral("s"), 1, "8000000"));
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->maxnumber, PowChallenge::kMaxNumber);
  EXPECT_TRUE(PowChallenge::fromJson(challengeJson(QString(256, QLatin1Char('x')), 1)));
  // The limit counts characters; one outside the basic plane is one.
  const QString emoji = QStringLiteral("\U0001F600");
  // Each emoji takes two UTF-16 units, so this salt has a QString size of 512 but counts as 256
  // characters.
  EXPECT_TRUE(PowChallenge::fromJson(challengeJson(emoji.repeated(256), 1)));
  EXPECT_FALSE(PowChallenge::fromJson(challengeJson(emoji.repeated(257), 1)));

  // Returns true when the challenge is refused. Each case starts from a valid one and changes a
  // single field, so that field must be the reason.
  auto broken = [](auto change) {
    Json d = challengeJson(QStringLiteral("salt"), 1);
    change(d);
    return !PowChallenge::fromJson(d);
  };
  EXPECT_TRUE(broken([](Json& d) { d["salt"] = std::string(257, 'x'); }));
  EXPECT_TRUE(broken([](Json& d) { d["salt"] = ""; }));
  EXPECT_TRUE(broken([](Json& d) { d.erase("salt"); }));
  EXPECT_TRUE(broken([](Json& d) { d["challenge"] = std::string(63, 'a'); }));
  EXPECT_TRUE(broken([](Json& d) { d["challenge"] = std::string(64, 'g'); }));
  EXPECT_TRUE(broken([](Json& d) { d["signature"] = std::string(65, 'a'); }));
  EXPECT_TRUE(broken([](Json& d) { d["maxnumber"] = -1; }));
  EXPECT_TRUE(broken([](Json& d) { d["maxnumber"] = "many"; }));
  EXPECT_TRUE(broken([](Json& d) { d["maxnumber"] = 10.5; }));
  EXPECT_TRUE(broken([](Json& d) { d.erase("maxnumber"); }));
  EXPECT_TRUE(broken([](Json& d) { d["algorithm"] = "SHA-512"; }));
  EXPECT_FALSE(PowChallenge::fromJson(Json::array()));
}

TEST(PowChallengeTest, HeaderCarriesTheSolutionAsBase64Json) {
  const auto c = PowChallenge::fromJson(challengeJson(QStringLiteral("sält"), 7));
  ASSERT_TRUE(c);
  // The text can be compared exactly because ordered_json keeps the fields in the order they were
  // added.
  const QByteArray json = QByteArray::fromBase64(c->header(7).toLatin1());
  EXPECT_EQ(QString::fromUtf8(json),
            QStringLiteral(R"({"algorithm":"sha-256","challenge":"%1","number":7,"salt":"sält",)"
                           R"("signature":"%2"})")
                .arg(sha(QStringLiteral("sält7")), kSignature));
}

TEST(PowChallengeTest, SearchFindsTheNumberWithinItsBounds) {
  // The search starts at 0, so a solution of 0 must be found and not taken for a missing result.
  const auto zero = PowChallenge::fromJson(challengeJson(QStringLiteral("abc"), 0));
  EXPECT_EQ(solvePow(*zero), 0);
  const auto found = PowChallenge::fromJson(challengeJson(QStringLiteral("sält"), 54321));
  EXPECT_EQ(solvePow(*found), 54321);
  // The bound is part of the search; one past it is not found.
  auto bounded = *found;
  bounded.maxnumber = 54321;
  EXPECT_EQ(solvePow(bounded), 54321);
  bounded.maxnumber = 54320;
  EXPECT_EQ(solvePow(bounded), std::nullopt);
  // Out of time: the clock is read at 0 and every 4096 tries.
  EXPECT_EQ(solvePow(*found, 0ns), std::nullopt);
}

TEST(PowChallengeTest, BackgroundSearchLeavesTheEventLoopRunning) {
  const auto c = PowChallenge::fromJson(challengeJson(QStringLiteral("bg"), 4242));
  EXPECT_EQ(QCoro::waitFor(solvePowInBackground(*c)), 4242);

  // A search that cannot succeed runs until its time is up; events are
  // handled meanwhile.
  auto hopeless = *c;
  hopeless.maxnumber = PowChallenge::kMaxNumber;
  hopeless.challenge = QString(64, QLatin1Char('0'));
  bool eventHandled = false;
  bool handledBeforeTheEnd = false;
  QTimer::singleShot(0, [&] { eventHandled = true; });
  // The lambda is kept in a variable because its coroutine reaches the captures through it; it has
  // to live until waitFor returns.
  auto task = [&]() -> QCoro::Task<std::optional<qint64>> {
    const auto n = co_await solvePowInBackground(hopeless, 300ms);
    // Copied as soon as the search ends, so an event handled only afterwards would not count.
    handledBeforeTheEnd = eventHandled;
    co_return n;
  };
  EXPECT_EQ(QCoro::waitFor(task()), std::nullopt);
  EXPECT_TRUE(handledBeforeTheEnd);
}

}  // namespace
}  // namespace tarnwick::app
