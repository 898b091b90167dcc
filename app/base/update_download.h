#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace tarnwick::app {

// The brand's update section: where update packages are downloaded from.
// Immutable once read; the empty value has no sites and no slugs.
struct UpdateDownload {
  // https base addresses of the download sites, in configured order, without
  // duplicates and without trailing "/".
  QStringList sites;
  // Platform name -> package slug on the sites (matches ^[A-Za-z0-9_-]+$).
  QMap<QString, QString> slugs;

  friend bool operator==(const UpdateDownload&, const UpdateDownload&) = default;

  // Reads the "updateDownload" value of the brand configuration. Anything but
  // an object gives the empty section; entries that do not qualify are
  // dropped one by one. Never throws.
  static UpdateDownload fromJson(const nlohmann::ordered_json& value);
};

}  // namespace tarnwick::app
