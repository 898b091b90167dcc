#include "app/base/license_registry.h"

#include <QFile>
#include <utility>

namespace tarnwick::app {
namespace {

QList<LicenseRegistry::Source>& sources() {
  static QList<LicenseRegistry::Source> list;
  return list;
}

bool& assetLicensesRegistered() {
  static bool registered = false;
  return registered;
}

QString readLicenseText(const QString& fileName) {
  QFile file(QStringLiteral(":/assets/licenses/") + fileName);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

}  // namespace

void LicenseRegistry::addSource(Source source) { sources().append(std::move(source)); }

void LicenseRegistry::read(const std::function<bool(const LicenseEntry&)>& visit) {
  // A copy, so a visitor that registers more sources cannot pull the list
  // out from under the loop.
  const QList<Source> list = sources();
  for (const Source& source : list) {
    for (int index = 0;; ++index) {
      const std::optional<LicenseEntry> entry = source(index);
      if (!entry) break;
      if (!visit(*entry)) return;
    }
  }
}

void LicenseRegistry::resetForTest() {
  sources().clear();
  assetLicensesRegistered() = false;
}

const QList<AssetLicense>& assetLicenses() {
  static const QList<AssetLicense> list = {
      // The flag pictures, rendered from the package's 4:3 SVGs.
      {QStringLiteral("flag-icons"), QStringLiteral("flag-icons-LICENSE.txt")},
      // The mainland China IP ranges of the built-in rule set. The domain
      // lists and Telegram's ranges are the application's own.
      {QStringLiteral("IPFire Location database"),
       QStringLiteral("ipfire-location-CC-BY-SA-4.0.txt")},
      // The interface's line icons.
      {QStringLiteral("Lucide"), QStringLiteral("lucide-icons-LICENSE.txt")},
      // The serif CJK face the interface loads from the system's font package.
      {QStringLiteral("Noto Serif CJK"), QStringLiteral("noto-serif-cjk-OFL.txt")},
  };
  return list;
}

void registerAssetLicenses() {
  if (std::exchange(assetLicensesRegistered(), true)) return;
  LicenseRegistry::addSource([](int index) -> std::optional<LicenseEntry> {
    if (index < 0 || index >= assetLicenses().size()) return std::nullopt;
    const AssetLicense& license = assetLicenses()[index];
    return LicenseEntry{{license.package}, readLicenseText(license.fileName)};
  });
}

}  // namespace tarnwick::app
