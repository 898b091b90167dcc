/*
 * Filters the brand's update section into download sites, slugs and a size limit, and builds
 * package addresses from them. fromJson checks sites and slugs once, so the URL builders can join
 * them as they are and only check the version, which arrives with each call. Configured sites and
 * the panel's origin share one path layout.
 */
#include "app/base/update_download.h"

#include <QRegularExpression>
#include <QUrl>
#include <cstdint>
#include <limits>

#include "app/base/json_text.h"

namespace tarnwick::app {

namespace {

// A site base as configured, or nothing when it is not an https address with
// a host. Trailing slashes go so that package paths join with exactly one.
std::optional<QString> siteBase(const QString& raw) {
  QString text = raw.trimmed();
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  // Strict parsing rejects malformed text instead of repairing it. The returned base is the
  // trimmed text, not Qt's normal form.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
      url.host().isEmpty()) {
    return std::nullopt;
  }
  return text;
}

bool isPackageVersion(const QString& version) {
  // Uses \z because $ would also match before a final line break. "1.2.3" passes; "", "1." and
  // "1..2" do not, and no slash can get into the path.
  static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*\\z"));
  return pattern.match(version).hasMatch();
}

QString packagePath(const QString& slug, const QString& version, const QString& platform) {
  return QStringLiteral("/d/%1/v/%2/%3").arg(slug, version, platform);
}

}  // namespace

UpdateDownload UpdateDownload::fromJson(const nlohmann::ordered_json& value) {
  UpdateDownload section;
  if (!value.is_object()) return section;

  if (const auto sites = value.find("sites"); sites != value.end() && sites->is_array()) {
    for (const auto& element : *sites) {
      const auto text = json_text::stringOf(element);
      if (!text) continue;
      const auto base = siteBase(*text);
      // Compared after trimming, so two entries that differ only in trailing slashes count once,
      // at the first one's place.
      if (base && !section.sites.contains(*base)) section.sites.append(*base);
    }
  }

  static const QRegularExpression slugPattern(QStringLiteral("^[A-Za-z0-9_-]+\\z"));
  if (const auto slugs = value.find("slugs"); slugs != value.end() && slugs->is_object()) {
    for (const auto& [key, slugValue] : slugs->items()) {
      const QString platform = json_text::qstr(key).trimmed();
      // A slug that is not a string becomes "" here, which the pattern refuses, so only that entry
      // is dropped.
      const QString slug = json_text::stringOf(slugValue).value_or(QString()).trimmed();
      if (!platform.isEmpty() && slugPattern.match(slug).hasMatch()) {
        section.slugs.insert(platform, slug);
      }
    }
  }

  if (const auto limit = value.find("maxPackageBytes"); limit != value.end()) {
    // Negative, fractional and text values fail the type check. The upper bound keeps the cast
    // from wrapping: 2^63 would turn negative.
    if (limit->is_number_unsigned() && limit->get<std::uint64_t>() > 0 &&
        limit->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())) {
      section.maxPackageBytes = static_cast<qint64>(limit->get<std::uint64_t>());
    }
  }
  return section;
}

bool UpdateDownload::supports(const QString& platform) const {
  return !sites.isEmpty() && slugs.contains(platform);
}

QList<QUrl> UpdateDownload::pinnedUrls(const QString& platform, const QString& version) const {
  const QString v = version.trimmed();
  const auto slug = slugs.constFind(platform);
  if (slug == slugs.cend() || !isPackageVersion(v)) return {};
  QList<QUrl> urls;
  for (const QString& site : sites) {
    urls.append(QUrl(site + packagePath(*slug, v, platform)));
  }
  return urls;
}

std::optional<QUrl> UpdateDownload::pinnedUrlOn(const QString& panelAddress,
                                                const QString& platform,
                                                const QString& version) const {
  const QString v = version.trimmed();
  const auto slug = slugs.constFind(platform);
  if (slug == slugs.cend() || !isPackageVersion(v)) return std::nullopt;
  const QUrl panel(panelAddress.trimmed(), QUrl::StrictMode);
  // An http panel is accepted here and yields an http URL, which updateSchemeAllowed then refuses.
  const QString scheme = panel.scheme().toLower();
  if (!panel.isValid() || panel.host().isEmpty() ||
      (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
    return std::nullopt;
  }
  // Only the origin: whatever path or query the panel address carries never
  // steers where the package comes from.
  QUrl url;
  url.setScheme(scheme);
  url.setHost(panel.host());
  // QUrl reports -1 when the address names no port; the scheme's default then applies.
  if (panel.port() != -1) url.setPort(panel.port());
  url.setPath(packagePath(*slug, v, platform));
  return url;
}

bool updateSchemeAllowed(const QString& scheme) { return scheme == QLatin1String("https"); }

}  // namespace tarnwick::app
