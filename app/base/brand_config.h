#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "app/base/update_download.h"

namespace tarnwick::app {

// Thrown by BrandConfig::fromJson when "airport" or "update" is there but is
// not an object, and by mergeWithBases for the same fault in either input.
class BrandConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What makes a build one brand: panel addresses and path prefix, names,
// colours, refresh times, latency-test settings and update sites. Read from
// the brand asset (":/assets/brand_config.json", plain JSON or an envelope)
// with the first remote copy that answers merged over it; made once at
// start-up and never changed afterwards.
struct BrandConfig {
  using Json = nlohmann::ordered_json;

  // The resource path of the brand asset compiled into the module.
  static constexpr char kAssetPath[] = ":/assets/brand_config.json";

  QString appName = QStringLiteral("枭舟");
  QString themeColor = QStringLiteral("#A8321F");
  QString logoUrl;
  QString airportName;
  // Panel site roots; the panel paths are appended to them.
  QStringList apiBaseUrls;
  // Normalised panel prefix, without leading or trailing "/".
  QString apiPrefix = QStringLiteral("api/web");
  QStringList configUrls;
  QString crispId;
  QString crispGreetBase;
  // Host (and port) of the chat service's hosted chat page.
  QString crispHost = QStringLiteral("go.crisp.chat");
  QString updateVersion;
  QString updateNote;
  QStringList websiteUrls;
  QStringList speedTestUrls;
  QString speedTestMode;
  QString subRefreshAt = QStringLiteral("04:00");
  qint64 aliveRefreshSeconds = 300;
  UpdateDownload updateDownload;
  // The payment apps whose links ("alipays:", "weixin:" ...) the link opener
  // hands to the system; lower-case scheme names, none by default. Web pages
  // (http, https) need no entry.
  QStringList paymentAppSchemes;

  friend bool operator==(const BrandConfig&, const BrandConfig&) = default;

  // The brand has a panel and the user signs in (else: a subscription URL).
  bool airportMode() const { return !apiBaseUrls.isEmpty(); }
  // aliveRefreshSeconds clamped to 60..3600.
  std::chrono::seconds aliveRefreshInterval() const;
  // subRefreshAt as minutes after midnight; nothing when it is not a time.
  std::optional<int> subRefreshMinuteOfDay() const;
  // themeColor as 32-bit ARGB; 0xFFA8321F when it is not a colour.
  quint32 themeColorValue() const;

  // The asset alone; every default when it is missing or malformed. Never throws.
  static QCoro::Task<BrandConfig> loadLocal();
  // The same with the asset given (nothing: no asset), for tests.
  static BrandConfig loadLocalWith(const std::optional<Json>& asset);

  // Every default, all lists empty.
  static BrandConfig fallback() { return {}; }
  static BrandConfig fromJson(const Json& json);

  // `over` laid over `base`, objects merged key by key.
  static Json merge(const Json& base, const Json& over);
  // The remote copy merged over the asset, keeping the asset's update sites
  // and its panel bases first (remote bases can only be added).
  static Json mergeWithBases(const Json& local, const Json& remote);

  // The asset as a JSON object, or nothing when it is missing or unreadable.
  static std::optional<Json> localRaw();
  // Envelope or plain JSON text -> the object in it, or nothing.
  static std::optional<Json> parseText(const QString& text);
  // The same from bytes, which must be valid UTF-8.
  static std::optional<Json> parseBytes(const QByteArray& bytes);

  // The panel prefix rule: trimmed, without leading and trailing "/";
  // "api/web" when that is empty, holds ".." or "//", or holds a character
  // other than letters, digits, "_", "-" and "/".
  static QString normalizePrefix(const QString& prefix);
  // A configured base as a site root, given the normalised prefix.
  static QString normalizeBase(const QString& base, const QString& prefix);
  // A text or a list of texts -> trimmed, non-empty texts.
  static QStringList parsePlainUrls(const Json& value);
  // As parsePlainUrls, each normalised by normalizeBase; empty results dropped.
  static QStringList parseUrls(const Json& value, const QString& prefix);
};

}  // namespace tarnwick::app
