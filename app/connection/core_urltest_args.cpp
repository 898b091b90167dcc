/*
 * Turns the brand's settings and the call's parameters into the core's argument list, adding each
 * optional switch together with its value or not at all.
 */
#include "app/connection/core_urltest_args.h"

namespace tarnwick::app {

QString urlTestTargets(const BrandConfig& brand) {
  QStringList targets;
  for (const QString& url : brand.speedTestUrls) {
    if (const QString trimmed = url.trimmed(); !trimmed.isEmpty()) targets.append(trimmed);
  }
  return targets.join(QLatin1Char(','));
}

QStringList coreUrlTestArgs(const QString& configPath, const BrandConfig& brand,
                            qint64 clockOffsetMs, const std::optional<QString>& onlyTag) {
  QStringList args{QStringLiteral("-urltest"), QStringLiteral("-c"), configPath};
  if (const QString targets = urlTestTargets(brand); !targets.isEmpty()) {
    args << QStringLiteral("-urltest-targets") << targets;
  }
  if (const QString mode = brand.speedTestMode.trimmed(); !mode.isEmpty()) {
    args << QStringLiteral("-urltest-mode") << mode;
  }
  // A negative correction counts too: -90000 gives `-clock-offset-ms -90000`.
  if (clockOffsetMs != 0) {
    args << QStringLiteral("-clock-offset-ms") << QString::number(clockOffsetMs);
  }
  // The tag is passed exactly as given, unlike the brand's values, which are trimmed first.
  if (onlyTag) args << QStringLiteral("-urltest-only") << *onlyTag;
  return args;
}

}  // namespace tarnwick::app
