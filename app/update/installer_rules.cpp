/*
 * Decides by plain text and number comparison whether versions, product words, setup file names
 * and uninstall entries fit, and builds the setup command line. The checks answer false on
 * malformed input. matchesFileVersion leans on validVersion for its limit of four groups, while
 * validInstallerName takes its word and version as given. Nothing is kept between calls but a
 * language table and a key pattern, both constant and built on first use.
 */
#include "app/update/installer_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace tarnwick::app {
namespace {

// The ranges are spelled out because QChar's own letter and digit tests also accept other scripts.
bool isAsciiLetterOrDigit(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isTagChar(QChar c) { return isAsciiLetterOrDigit(c) || c == u'_' || c == u'.' || c == u'-'; }

}  // namespace

bool validVersion(const QString& version) {
  // split keeps empty parts, so "", "1..2" and "1." each yield an empty group, which the loop
  // rejects.
  const QStringList groups = version.split(u'.');
  if (groups.size() > 4) return false;
  for (const QString& group : groups) {
    // Five digits at most keep toInt far from overflow: the largest value it can see is 99999.
    // Leading zeros pass.
    if (group.isEmpty() || group.size() > 5) return false;
    for (QChar c : group) {
      if (c < u'0' || c > u'9') return false;
    }
    if (group.toInt() > 65535) return false;
  }
  return true;
}

bool validProductWord(const QString& word) {
  if (word.isEmpty() || word.size() > 64) return false;
  if (word.startsWith(u'.') || word.endsWith(u'.')) return false;
  for (QChar c : word) {
    if (!isTagChar(c)) return false;
  }
  return true;
}

bool validInstallerName(const QString& name, const QString& word, const QString& version) {
  const QString head = word + QStringLiteral("-Setup-") + version + u'-';
  const QString tail = QStringLiteral(".exe");
  // At least one character must remain for the tag, or tag.front() would read an empty string. For
  // "Tarnwick" and "1.5.0" the head has 21 characters and the tail 4, so a name of 25 is refused
  // and one of 28 leaves a tag such as "x64".
  if (name.size() <= head.size() + tail.size()) return false;
  if (!name.startsWith(head, Qt::CaseInsensitive) || !name.endsWith(tail, Qt::CaseInsensitive))
    return false;
  const QString tag = name.mid(head.size(), name.size() - head.size() - tail.size());
  if (!isAsciiLetterOrDigit(tag.front())) return false;
  for (QChar c : tag) {
    if (!isTagChar(c)) return false;
  }
  return true;
}

bool matchesFileVersion(const nlohmann::json& value, const QString& version) {
  // A valid version has at most four groups, so indexing the list by group number below stays in
  // range.
  if (!validVersion(version) || !value.is_array() || value.size() != 4) return false;
  for (const auto& part : value) {
    if (!part.is_number_integer()) return false;
    const auto n = part.get<long long>();
    if (n < 0 || n > 65535) return false;
  }
  const QStringList groups = version.split(u'.');
  for (qsizetype i = 0; i < groups.size(); ++i) {
    if (value[static_cast<std::size_t>(i)].get<long long>() != groups[i].toLongLong()) return false;
  }
  return true;
}

QString setupLanguageName(const std::optional<QString>& tag) {
  const QStringList parts =
      tag.value_or(QStringLiteral("zh")).replace(u'_', u'-').toLower().split(u'-');
  const QString first = parts.front();
  if (first == u"zh") {
    // A script subtag outranks the region: "zh-Hans-HK" is simplified although "hk" alone selects
    // traditional.
    const bool traditional =
        parts.contains(u"hant") ||
        (!parts.contains(u"hans") &&
         (parts.contains(u"tw") || parts.contains(u"hk") || parts.contains(u"mo")));
    return traditional ? QStringLiteral("chinesetraditional") : QStringLiteral("chinesesimplified");
  }
  static const QList<std::pair<QString, QString>> table = {
      {QStringLiteral("en"), QStringLiteral("english")},
      {QStringLiteral("ja"), QStringLiteral("japanese")},
      {QStringLiteral("ko"), QStringLiteral("korean")},
      {QStringLiteral("ru"), QStringLiteral("russian")},
      {QStringLiteral("es"), QStringLiteral("spanish")},
      {QStringLiteral("de"), QStringLiteral("german")},
  };
  for (const auto& [key, name] : table) {
    if (key == first) return name;
  }
  return QStringLiteral("chinesesimplified");
}

QStringList installerArgumentsFor(const std::optional<QString>& tag) {
  return {QStringLiteral("/SILENT"), QStringLiteral("/NORESTART"), QStringLiteral("/NOCANCEL"),
          QStringLiteral("/INAPPUPDATE"), QStringLiteral("/LANG=") + setupLanguageName(tag)};
}

bool isAbsolutePath(const QString& path) {
  return path.startsWith(u'/') && !path.contains(QChar(u'\0'));
}

QString parentFolder(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return {};
  // left(0) would give an empty string, which here means that the path has no "/".
  if (slash == 0) return QStringLiteral("/");
  return path.left(slash);
}

bool isSetupUninstallKey(const QString& key) {
  // "\z" matches only at the very end, whereas "$" would also accept a newline after "_is1".
  static const QRegularExpression pattern(
      QStringLiteral("^\\{[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\}_is1\\z"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern.match(key).hasMatch();
}

namespace {

// Both sides of a comparison must pass through here. "/opt/tarnwick/\/" is cleaned to
// "/opt/tarnwick/\", loses its last two characters in the loop and becomes "/OPT/TARNWICK".
QString normalisedFolder(const QString& path) {
  QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  while (full.endsWith(u'/') || full.endsWith(u'\\')) full.chop(1);
  return full.toUpper();
}

}  // namespace

bool uninstallEntryMatches(const QList<UninstallEntry>& entries, const QString& productName,
                           const QString& appFolder) {
  const QString wanted = normalisedFolder(appFolder);
  for (const UninstallEntry& entry : entries) {
    if (!isSetupUninstallKey(entry.key) || entry.displayName != productName) continue;
    for (const QString& location : {entry.installLocation, entry.appPath}) {
      if (!location.isEmpty() && normalisedFolder(location) == wanted) return true;
    }
  }
  return false;
}

}  // namespace tarnwick::app
