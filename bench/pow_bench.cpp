// The proof-of-work search over 200,000 numbers with no match, beside the
// least such a search can cost: a raw SHA-256 loop that copies the salted
// state, hashes the decimal number and compares.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <cstring>

#include "app/panel/pow_challenge.h"
#include "bench/bench_figures.h"

namespace tarnwick::bench {
namespace {

constexpr qint64 kTries = 200000;
const QString kSalt = QStringLiteral("0123456789abcdef0123456789abcdef?expires=1700000000");

void BM_PowSearch(benchmark::State& state) {
  app::PowChallenge challenge;
  challenge.algorithm = QStringLiteral("SHA-256");
  challenge.challenge = QString(64, QLatin1Char('0'));  // no number hashes to this
  challenge.maxnumber = kTries - 1;
  challenge.salt = kSalt;
  challenge.signature = QString(64, QLatin1Char('0'));
  for (auto _ : state) {
    auto found = app::solvePow(challenge, std::chrono::hours(1));
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kTries);
}

void BM_RawSha256Floor(benchmark::State& state) {
  const QByteArray salt = kSalt.toUtf8();
  const std::array<unsigned char, 32> target{};
  for (auto _ : state) {
    SHA256_CTX salted;
    SHA256_Init(&salted);
    SHA256_Update(&salted, salt.constData(), static_cast<size_t>(salt.size()));
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    std::array<char, 24> decimal{};
    qint64 found = -1;
    for (qint64 n = 0; n < kTries; ++n) {
      const auto end = std::to_chars(decimal.data(), decimal.data() + decimal.size(), n).ptr;
      SHA256_CTX work = salted;
      SHA256_Update(&work, decimal.data(), static_cast<size_t>(end - decimal.data()));
      SHA256_Final(digest.data(), &work);
      if (std::memcmp(digest.data(), target.data(), 32) == 0) found = n;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kTries);
}

BENCHMARK(BM_PowSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSha256Floor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  // At least 90 % of the floor's speed is at most 1/0.9 of its time.
  return tarnwick::bench::RunWithFigures(
      argc, argv, {{"BM_PowSearch", "BM_RawSha256Floor", 1.0 / 0.9, ">= 90 % of its speed"}});
}
