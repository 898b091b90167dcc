// The panel's proof-of-work challenge. A challenge that reads keeps the
// rules (64 lower-case hex digits, a salt of 1 to 256 code points, a bound no
// higher than ours); its header carries its fields back as they were read;
// and a number the search finds is one whose hash is the challenge. The
// search is run over a small bound here: its time is bounded by the bound.

#include <QCryptographicHash>
#include <QRegularExpression>
#include <algorithm>

#include "app/base/json_text.h"
#include "app/panel/pow_challenge.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

TARNWICK_FUZZ_ENTRY {
  const auto json = json_text::parse(tarnwick::fuzz::textOf(data, size));
  if (!json) return 0;
  std::optional<PowChallenge> challenge = PowChallenge::fromJson(*json);
  if (!challenge) {
    if (const auto* inner = json->is_object() && json->contains("data") ? &(*json)["data"] : nullptr) {
      challenge = PowChallenge::fromJson(*inner);
    }
  }
  if (!challenge) return 0;

  static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
  FUZZ_CHECK(hex64.match(challenge->challenge).hasMatch());
  FUZZ_CHECK(!challenge->salt.isEmpty() && QStringView(challenge->salt).toUcs4().size() <= 256);
  FUZZ_CHECK(challenge->maxnumber >= 0 && challenge->maxnumber <= PowChallenge::kMaxNumber);

  const QByteArray header = challenge->header(42).toLatin1();
  const auto decoded = QByteArray::fromBase64Encoding(header, QByteArray::AbortOnBase64DecodingErrors);
  FUZZ_CHECK(decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok);
  const auto back = json_text::parseUtf8(*decoded);
  FUZZ_CHECK(back && back->is_object());
  FUZZ_CHECK(json_text::stringOf(back->value("challenge", nlohmann::ordered_json())) ==
             challenge->challenge);
  FUZZ_CHECK(json_text::stringOf(back->value("salt", nlohmann::ordered_json())) == challenge->salt);
  FUZZ_CHECK(back->value("number", qint64{0}) == 42);

  PowChallenge small = *challenge;
  small.maxnumber = std::min<qint64>(small.maxnumber, 2000);
  if (const std::optional<qint64> found = solvePow(small, std::chrono::seconds(5))) {
    FUZZ_CHECK(*found >= 0 && *found <= small.maxnumber);
    const QByteArray hash = QCryptographicHash::hash(
        small.salt.toUtf8() + QByteArray::number(*found), QCryptographicHash::Sha256);
    FUZZ_CHECK(hash.toHex() == small.challenge.toLatin1());
  }
  return 0;
}
