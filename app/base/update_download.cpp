#include "app/base/update_download.h"

#include <QRegularExpression>
#include <QUrl>

#include "app/base/json_text.h"

namespace tarnwick::app {

namespace {

// A site base as configured, or nothing when it is not an https address with
// a host. Trailing slashes go so that package paths join with exactly one.
std::optional<QString> siteBase(const QString& raw) {
  QString text = raw.trimmed();
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
      url.host().isEmpty()) {
    return std::nullopt;
  }
  return text;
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
      if (base && !section.sites.contains(*base)) section.sites.append(*base);
    }
  }

  static const QRegularExpression slugPattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
  if (const auto slugs = value.find("slugs"); slugs != value.end() && slugs->is_object()) {
    for (const auto& [key, slugValue] : slugs->items()) {
      const QString platform = json_text::qstr(key).trimmed();
      const QString slug = json_text::stringOf(slugValue).value_or(QString()).trimmed();
      if (!platform.isEmpty() && slugPattern.match(slug).hasMatch()) {
        section.slugs.insert(platform, slug);
      }
    }
  }
  return section;
}

}  // namespace tarnwick::app
