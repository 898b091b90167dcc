#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarnwick::app {

// One licence of third-party material that ships with the application: the
// packages it covers and the licence's full text, line breaks kept.
struct LicenseEntry {
  QStringList packages;
  QString text;

  friend bool operator==(const LicenseEntry&, const LicenseEntry&) = default;
};

// The process-wide list of licences, for an about or licences screen. Sources
// are lazy: an entry is loaded only when a reader gets to it, and a reader
// that stops early loads nothing further.
class LicenseRegistry {
 public:
  // Called with 0, 1, 2, ... until it gives none.
  using Source = std::function<std::optional<LicenseEntry>(int index)>;

  static void addSource(Source source);

  // Hands every entry of every source, in order, to `visit` until it
  // returns false.
  static void read(const std::function<bool(const LicenseEntry&)>& visit);

  // Forgets every source; for tests.
  static void resetForTest();
};

// The licence files of the bundled data, (package label, file name under
// ":/assets/licenses/"), in the order they are registered.
struct AssetLicense {
  QString package;
  QString fileName;
};
const QList<AssetLicense>& assetLicenses();

// Registers the licences of the bundled flag pictures and rule data with the
// registry, once per process.
void registerAssetLicenses();

}  // namespace tarnwick::app
