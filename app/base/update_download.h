#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarnwick::app {

// The brand's update section: where update packages are downloaded from.
// Immutable once read; the empty value has no sites and no slugs.
struct UpdateDownload {
  // The largest package (and setup program in it) taken when the brand
  // names no limit.
  static constexpr qint64 kDefaultMaxPackageBytes = qint64(1) << 30;

  // https base addresses of the download sites, in configured order, without
  // duplicates and without trailing "/".
  QStringList sites;
  // Platform name -> package slug on the sites (matches ^[A-Za-z0-9_-]+$).
  QMap<QString, QString> slugs;
  // A site announcing a larger package is not downloaded from ("maxPackageBytes",
  // a positive whole number; anything else keeps the default).
  qint64 maxPackageBytes = kDefaultMaxPackageBytes;

  friend bool operator==(const UpdateDownload&, const UpdateDownload&) = default;

  // Reads the "updateDownload" value of the brand configuration. Anything but
  // an object gives the empty section; entries that do not qualify are
  // dropped one by one. Never throws.
  static UpdateDownload fromJson(const nlohmann::ordered_json& value);

  // At least one site, and a slug for `platform`.
  bool supports(const QString& platform) const;

  // The package URL on every site, in site order: site + "/d/" + slug +
  // "/v/" + version + "/" + platform. Empty when the platform has no slug or
  // the trimmed version is not digits and dots.
  QList<QUrl> pinnedUrls(const QString& platform, const QString& version) const;

  // The same package path on the origin of the panel address (scheme, host
  // and explicit port only; its path and query are dropped). Nothing when
  // the slug or version is unusable or the address is no http(s) URL with a
  // host. The caller still admits the result only through
  // updateSchemeAllowed.
  std::optional<QUrl> pinnedUrlOn(const QString& panelAddress, const QString& platform,
                                  const QString& version) const;
};

// Packages are fetched over https only, also after a redirect.
bool updateSchemeAllowed(const QString& scheme);

}  // namespace tarnwick::app
