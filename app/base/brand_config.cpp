/*
 * Turns brand JSON into a BrandConfig and prepares that JSON beforehand. Text or bytes pass
 * through BrandEnvelope::decode and the JSON parser and come out as a raw object; mergeWithBases
 * can lay a remote object over the local one, and fromJson reads the result field by field.
 * Scalars are read leniently through textForm, while a section of the wrong shape throws
 * BrandConfigError, which loadLocalWith turns into the defaults. The panel prefix has to be
 * settled before the panel bases are normalised, since it decides which path ending is cut off.
 */
#include "app/base/brand_config.h"

#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cmath>

#include "app/base/brand_envelope.h"
#include "app/base/json_text.h"
#include "app/base/lenient_json.h"

namespace tarnwick::app {

using Json = BrandConfig::Json;
using namespace std::chrono_literals;

namespace {

// Used when a prefix is missing or refused. The initial value of BrandConfig::apiPrefix spells the
// same text on its own, so the two have to change together.
const QString kDefaultPrefix = QStringLiteral("api/web");

// The brand's few text checks are written out: a regular expression here
// would be the only one compiled before the first frame, and the matcher
// with its compiler would cost the start half a megabyte.
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool isAsciiHexDigit(QChar c) {
  const char16_t u = c.unicode() | 0x20;  // ASCII letters to lower case
  return isAsciiDigit(c) || (u >= 'a' && u <= 'f');
}

bool isPrefixCharacter(QChar c) {
  // Folds A-Z onto a-z. '_' needs its own test below, since 0x5F | 0x20 is 0x7F, past 'z'.
  const char16_t u = c.unicode() | 0x20;
  return isAsciiDigit(c) || (u >= 'a' && u <= 'z') || c == QLatin1Char('_') ||
         c == QLatin1Char('/') || c == QLatin1Char('-');
}

// White space as the time-of-day check has always taken it: Unicode's
// separators, the control characters that space text, and U+180E.
bool isPatternSpace(QChar c) { return c.isSpace() || c.unicode() == 0x180E; }

// A value's text form, as the brand's authors expect from a loosely typed
// file: the number 600 reads as "600", true as "true".
QString textForm(const Json& value) {
  if (value.is_string()) return json_text::qstr(value.get<std::string>());
  if (value.is_boolean())
    return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Whole numbers keep a ".0", so "600.0" is not read as the integer 600.
    if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 1e21) {
      return QString::number(d, 'f', 1);
    }
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
  }
  return json_text::compact(value);
}

QString textOr(const Json& object, const char* key, const QString& fallback) {
  const Json* value = presentMember(object, key);
  return value ? textForm(*value) : fallback;
}

// A nested section ("airport", "update"); nullptr when absent. Throws when it
// is there but not an object: a brand file of the wrong shape is refused as
// a whole rather than read half.
const Json* section(const Json& object, const char* key) {
  const Json* value = presentMember(object, key);
  if (value && !value->is_object()) {
    throw BrandConfigError(std::string("brand configuration: \"") + key + "\" is not an object");
  }
  return value;
}

const Json& orEmpty(const Json* value) {
  // Static, because callers keep the returned reference; a local object would be gone by then.
  static const Json empty = Json::object();
  return value ? *value : empty;
}

}  // namespace

std::chrono::seconds BrandConfig::aliveRefreshInterval() const {
  // Clamped on reading only, so the field keeps what the file said: 10 gives 60 seconds here,
  // 99999 gives 3600.
  return std::chrono::seconds(std::clamp<qint64>(aliveRefreshSeconds, 60, 3600));
}

std::optional<int> BrandConfig::subRefreshMinuteOfDay() const {
  // "H:M" with one or two ASCII digits each, space allowed around the colon
  // (a full-width colon counts as one).
  QString text = subRefreshAt;
  text.replace(QChar(0xFF1A), QLatin1Char(':'));
  text = text.trimmed();
  qsizetype at = 0;
  // Reads at most two digits and moves `at` past them; false when there was none. For "123:00" it
  // stops after 12, and the '3' where a colon belongs refuses the text.
  const auto number = [&](int* value) {
    const qsizetype from = at;
    *value = 0;
    while (at < text.size() && at - from < 2 && isAsciiDigit(text[at])) {
      *value = *value * 10 + (text[at++].unicode() - '0');
    }
    return at > from;
  };
  const auto skipSpace = [&] {
    while (at < text.size() && isPatternSpace(text[at])) ++at;
  };
  int hour = 0;
  int minute = 0;
  if (!number(&hour)) return std::nullopt;
  skipSpace();
  if (at >= text.size() || text[at] != QLatin1Char(':')) return std::nullopt;
  ++at;
  skipSpace();
  if (!number(&minute) || at != text.size()) return std::nullopt;
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

quint32 BrandConfig::themeColorValue() const {
  constexpr quint32 kDefault = 0xFFA8321F;
  const QString text = QString(themeColor).remove(QLatin1Char('#')).trimmed();
  // Every character is checked first, as toULongLong alone could take text such as "0x1E88E5".
  if (text.isEmpty() || !std::all_of(text.begin(), text.end(), isAsciiHexDigit)) return kDefault;
  bool ok = false;
  const quint64 value = text.toULongLong(&ok, 16);
  if (!ok) return kDefault;
  // Seven or more digits bring their own alpha, and only the low 32 bits count: "1FF00FF00" gives
  // 0xFF00FF00. Shorter text becomes opaque without being expanded, so "#fff" gives 0xFF000FFF.
  if (text.size() > 6) return static_cast<quint32>(value & 0xFFFFFFFFu);
  return static_cast<quint32>(value) | 0xFF000000u;
}

QString BrandConfig::normalizePrefix(const QString& prefix) {
  QString text = prefix.trimmed();
  while (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  // A fault discards the whole prefix instead of repairing it: "api//web" gives the default, while
  // " //api/v2// " is already down to "api/v2" here.
  if (text.isEmpty() || text.contains(QLatin1String("..")) || text.contains(QLatin1String("//")) ||
      !std::all_of(text.begin(), text.end(), isPrefixCharacter)) {
    return kDefaultPrefix;
  }
  return text;
}

QString BrandConfig::normalizeBase(const QString& base, const QString& prefix) {
  auto chopSlashes = [](QString& s) {
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
  };
  QString text = base.trimmed();
  if (text.isEmpty()) return text;
  chopSlashes(text);
  const QString suffix = QLatin1Char('/') + prefix;
  // The given prefix is tried first and ends the work when it matches, so at most one API path is
  // cut. With prefix "api/client", a base ending in "/api/client/api/v1" loses only "/api/v1".
  if (text.endsWith(suffix, Qt::CaseInsensitive)) {
    text.chop(suffix.size());
    chopSlashes(text);
    return text;
  }
  for (const QLatin1String api : {QLatin1String("/api/v1"), QLatin1String("/api/web")}) {
    if (text.endsWith(api, Qt::CaseInsensitive)) {
      text.chop(api.size());
      break;
    }
  }
  chopSlashes(text);
  return text;
}

QStringList BrandConfig::parsePlainUrls(const Json& value) {
  QStringList raw;
  if (value.is_string()) {
    raw.append(json_text::qstr(value.get<std::string>()));
  } else if (value.is_array()) {
    for (const auto& element : value) {
      // Unlike the scalar fields, lists take strings only: a number in the list is skipped, not
      // turned into text.
      if (const auto text = json_text::stringOf(element)) raw.append(*text);
    }
  }
  QStringList out;
  for (const auto& text : raw) {
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) out.append(trimmed);
  }
  return out;
}

QStringList BrandConfig::parseUrls(const Json& value, const QString& prefix) {
  QStringList out;
  for (const auto& text : parsePlainUrls(value)) {
    const QString base = normalizeBase(text, prefix);
    if (!base.isEmpty()) out.append(base);
  }
  return out;
}

BrandConfig BrandConfig::fromJson(const Json& json) {
  BrandConfig c;
  const Json& airport = orEmpty(section(json, "airport"));
  const Json& update = orEmpty(section(json, "update"));
  // valueOf returns references to this for absent members, so it has to outlive their use.
  const Json null;
  auto valueOf = [&null](const Json& object, const char* key) -> const Json& {
    const Json* v = presentMember(object, key);
    return v ? *v : null;
  };

  c.appName = textOr(json, "appName", c.appName);
  c.themeColor = textOr(json, "themeColor", c.themeColor);
  c.logoUrl = textOr(json, "logoUrl", c.logoUrl);
  c.airportName = textOr(airport, "name", c.airportName);
  c.apiPrefix = normalizePrefix(textOr(airport, "apiPrefix", c.apiPrefix));
  c.apiBaseUrls = parseUrls(valueOf(airport, "apiBaseUrl"), c.apiPrefix);
  c.configUrls = parsePlainUrls(valueOf(json, "configUrl"));
  c.crispId = textOr(json, "crispId", c.crispId).trimmed();
  c.crispGreetBase = textOr(json, "crispGreetBase", c.crispGreetBase).trimmed();
  c.crispHost = textOr(json, "crispHost", c.crispHost).trimmed();
  if (c.crispHost.isEmpty()) c.crispHost = BrandConfig{}.crispHost;
  c.updateVersion = textOr(update, "version", c.updateVersion).trimmed();
  c.updateNote = textOr(update, "note", c.updateNote).trimmed();
  c.websiteUrls = parsePlainUrls(valueOf(json, "websiteUrl"));
  c.speedTestUrls = parsePlainUrls(valueOf(json, "speedTestUrl"));
  c.speedTestMode = textOr(json, "speedTestMode", c.speedTestMode).trimmed();
  c.subRefreshAt = textOr(json, "subRefreshAt", c.subRefreshAt).trimmed();
  if (const Json* alive = presentMember(json, "aliveRefreshSeconds")) {
    // parseInteger sees the text form, so 600 and "600" agree, while 600.0 reads as "600.0" and
    // gives 300.
    c.aliveRefreshSeconds = parseInteger(textForm(*alive).trimmed()).value_or(300);
  }
  c.updateDownload = UpdateDownload::fromJson(valueOf(json, "updateDownload"));
  for (const QString& scheme : parsePlainUrls(valueOf(json, "paymentAppSchemes"))) {
    QString name = scheme.toLower();
    if (name.endsWith(QLatin1String("://"))) name.chop(3);
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    if (!name.isEmpty() && !c.paymentAppSchemes.contains(name)) c.paymentAppSchemes.append(name);
  }
  return c;
}

// Recurses only where both sides hold an object; otherwise the value of `over` replaces the old
// one, so lists are not joined and a null overwrites too. A base that is not an object counts as
// empty, and an `over` that is not one changes nothing.
Json BrandConfig::merge(const Json& base, const Json& over) {
  Json out = base.is_object() ? base : Json::object();
  if (!over.is_object()) return out;
  for (const auto& [key, value] : over.items()) {
    const auto existing = out.find(key);
    if (existing != out.end() && existing->is_object() && value.is_object()) {
      *existing = merge(*existing, value);
    } else {
      out[key] = value;
    }
  }
  return out;
}

Json BrandConfig::mergeWithBases(const Json& local, const Json& remote) {
  Json merged = merge(local, remote);

  // Update sites decide where code is downloaded from, and the payment-app
  // schemes which links leave the application; only the build's own asset
  // may name them.
  for (const char* key : {"updateDownload", "paymentAppSchemes"}) {
    // Erased first, so a remote value disappears even when the asset has none to put back.
    merged.erase(key);
    if (local.is_object() && local.contains(key)) merged[key] = local.at(key);
  }

  const Json& mergedAirport = orEmpty(section(merged, "airport"));
  // Taken from the merged copy, so a remote prefix also decides how the asset's own bases are cut.
  const QString prefix = normalizePrefix(textOr(mergedAirport, "apiPrefix", kDefaultPrefix));
  auto basesOf = [&prefix](const Json& config) {
    const Json* bases = presentMember(orEmpty(section(config, "airport")), "apiBaseUrl");
    return bases ? parseUrls(*bases, prefix) : QStringList();
  };
  // Looks at `local` itself, so a wrong "airport" in the asset is caught even where a remote
  // object has replaced it in `merged`.
  QStringList bases = basesOf(local);
  if (bases.isEmpty()) return merged;
  for (const auto& base : basesOf(remote)) {
    if (!bases.contains(base)) bases.append(base);
  }

  // A copy, because mergedAirport refers into `merged`, which is written below.
  Json airport = mergedAirport;
  Json list = Json::array();
  for (const auto& base : bases) list.push_back(json_text::utf8(base));
  airport["apiBaseUrl"] = std::move(list);
  merged["airport"] = std::move(airport);
  return merged;
}

std::optional<Json> BrandConfig::parseText(const QString& text) {
  auto json = json_text::parse(BrandEnvelope::decode(text));
  // decode hands back text it cannot open, so plain JSON takes the same path and a broken envelope
  // fails in the parser.
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

std::optional<Json> BrandConfig::parseBytes(const QByteArray& bytes) {
  const auto text = json_text::strictUtf8(bytes);
  if (!text) return std::nullopt;
  return parseText(*text);
}

std::optional<Json> BrandConfig::localRaw() {
  QFile file(QString::fromLatin1(kAssetPath));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return parseBytes(file.readAll());
}

BrandConfig BrandConfig::loadLocalWith(const std::optional<Json>& asset) {
  if (!asset) return fallback();
  try {
    return fromJson(*asset);
  } catch (const std::exception&) {
    // One section of the wrong shape gives up the whole asset, valid fields included.
    return fallback();
  }
}

QCoro::Task<BrandConfig> BrandConfig::loadLocal() { co_return loadLocalWith(localRaw()); }

}  // namespace tarnwick::app
