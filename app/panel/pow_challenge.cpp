#include "app/panel/pow_challenge.h"

// The search copies a hash state millions of times. OpenSSL 3's EVP context
// copy goes through the provider and allocates on every copy; the plain
// SHA-256 state is a small struct that copies for free and runs the same
// assembly (marked deprecated, see platform/libcrypto.h).

#include <QRegularExpression>
#include <array>
#include <charconv>
#include <cstring>

#include "app/async/on_worker.h"
#include "app/base/json_text.h"
#include "app/panel/airport_api.h"
#include "platform/libcrypto.h"

namespace tarnwick::app {
namespace {

bool isHex64(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^[0-9a-f]{64}\\z"));
  return re.match(text).hasMatch();
}

}  // namespace

std::optional<PowChallenge> PowChallenge::fromJson(const nlohmann::ordered_json& data) {
  if (!data.is_object()) return std::nullopt;
  PowChallenge c;
  c.algorithm = textOf(member(data, "algorithm"));
  c.challenge = textOf(member(data, "challenge")).toLower();
  c.salt = textOf(member(data, "salt"));
  c.signature = textOf(member(data, "signature"));
  const auto bound = numOrNull(member(data, "maxnumber"));
  const PanelJson* rawBound = member(data, "maxnumber");
  // A bound written as a fraction is no integer.
  const bool integral = rawBound != nullptr && !rawBound->is_number_float();
  if (c.algorithm.toUpper() != QLatin1String("SHA-256") || !isHex64(c.challenge) ||
      !isHex64(c.signature.toLower()) || c.salt.isEmpty() || QStringView(c.salt).toUcs4().size() > 256 || !bound ||
      !integral || *bound < 0) {
    return std::nullopt;
  }
  c.maxnumber = std::min(*bound, kMaxNumber);
  return c;
}

QString PowChallenge::header(qint64 number) const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["algorithm"] = json_text::utf8(algorithm);
  json["challenge"] = json_text::utf8(challenge);
  json["number"] = number;
  json["salt"] = json_text::utf8(salt);
  json["signature"] = json_text::utf8(signature);
  return QString::fromLatin1(json_text::compact(json).toUtf8().toBase64());
}

std::optional<qint64> solvePow(const PowChallenge& challenge, std::chrono::nanoseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  const QByteArray target = QByteArray::fromHex(challenge.challenge.toLatin1());
  const QByteArray salt = challenge.salt.toUtf8();
  const platform::LibCrypto* crypto = platform::Crypto();
  if (target.size() != 32 || crypto == nullptr) return std::nullopt;

  // The salt is absorbed once; every try continues from a copy of that state.
  SHA256_CTX salted;
  if (crypto->SHA256_Init(&salted) != 1 ||
      crypto->SHA256_Update(&salted, salt.constData(), static_cast<size_t>(salt.size())) != 1) {
    return std::nullopt;
  }
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  std::array<char, 24> decimal{};
  for (qint64 n = 0; n <= challenge.maxnumber; ++n) {
    if (n % 4096 == 0 && std::chrono::steady_clock::now() - started > limit) {
      return std::nullopt;
    }
    const auto [end, ec] = std::to_chars(decimal.data(), decimal.data() + decimal.size(), n);
    const auto length = static_cast<size_t>(end - decimal.data());
    SHA256_CTX work = salted;
    if (ec != std::errc() || crypto->SHA256_Update(&work, decimal.data(), length) != 1 ||
        crypto->SHA256_Final(digest.data(), &work) != 1) {
      return std::nullopt;
    }
    if (std::memcmp(digest.data(), target.constData(), 32) == 0) return n;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<qint64>> solvePowInBackground(PowChallenge challenge,
                                                        std::chrono::nanoseconds limit) {
  // The task by name: GCC 12 destroys the captures of a lambda made inside
  // a co_await expression twice.
  QCoro::Task<std::optional<qint64>> solving =
      onWorker([challenge = std::move(challenge), limit] { return solvePow(challenge, limit); });
  co_return co_await solving;
}

}  // namespace tarnwick::app
