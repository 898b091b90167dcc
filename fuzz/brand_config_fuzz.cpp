// The brand configuration: the asset built in and a remote copy downloaded
// at start, plain JSON or in an envelope. What reads as a configuration
// reads the same from its own envelope, laid over itself it stays what it
// was, and every derived setting stays in its range; a prefix never climbs
// out of the panel's root.

#include <QRegularExpression>

#include "app/base/brand_config.h"
#include "app/base/brand_envelope.h"
#include "app/base/json_text.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

TARNWICK_FUZZ_ENTRY {
  const QByteArray bytes = tarnwick::fuzz::byteArrayOf(data, size);

  static const QRegularExpression prefixChars(QStringLiteral("^[A-Za-z0-9_/-]+$"));
  const QString prefix = BrandConfig::normalizePrefix(tarnwick::fuzz::textOf(data, size));
  FUZZ_CHECK(prefixChars.match(prefix).hasMatch());
  FUZZ_CHECK(!prefix.contains(QLatin1String("..")) && !prefix.contains(QLatin1String("//")));
  FUZZ_CHECK(!prefix.startsWith(QLatin1Char('/')) && !prefix.endsWith(QLatin1Char('/')));

  const std::optional<BrandConfig::Json> json = BrandConfig::parseBytes(bytes);
  if (!json) return 0;
  FUZZ_CHECK(json->is_object());
  FUZZ_CHECK(BrandConfig::parseText(BrandEnvelope::encode(json_text::compact(*json))) == *json);
  FUZZ_CHECK(BrandConfig::merge(*json, *json) == *json);

  BrandConfig config;
  try {
    config = BrandConfig::fromJson(*json);
  } catch (const BrandConfigError&) {
    return 0;
  }
  const auto alive = config.aliveRefreshInterval().count();
  FUZZ_CHECK(alive >= 60 && alive <= 3600);
  if (const auto minute = config.subRefreshMinuteOfDay()) {
    FUZZ_CHECK(*minute >= 0 && *minute < 24 * 60);
  }
  config.themeColorValue();
  FUZZ_CHECK(prefixChars.match(config.apiPrefix).hasMatch());
  for (const QString& base : config.apiBaseUrls) FUZZ_CHECK(!base.trimmed().isEmpty());
  return 0;
}
