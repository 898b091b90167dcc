// The preference file is read once at start and may hold anything a crash,
// a disk or another program left. Each typed read gives a value exactly when
// the file holds one of that type; a file that is not JSON is never
// overwritten; and a write keeps every value it does not change, as a
// second reading of the written file shows.

#include <limits>
#include <string>

#include "app/base/json_text.h"
#include "app/base/prefs_file.h"
#include "fuzz/fuzz_target.h"

namespace {

using namespace tarnwick::app;
using Json = nlohmann::ordered_json;

constexpr char kNewKey[] = "fuzz_written";

struct Reading {
  std::optional<QString> text;
  std::optional<qint64> integer;
  std::optional<bool> flag;
  bool operator==(const Reading&) const = default;
};

Reading readingOf(PrefsFile& prefs, const QString& key) {
  return {prefs.getString(key), prefs.getInt(key), prefs.getBool(key)};
}

void useBytes(PrefsFile& prefs, const QByteArray& bytes) {
  prefs.setReader([bytes](const QString&) {
    FileRead read;
    read.bytes = bytes;
    return read;
  });
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const QByteArray bytes = tarnwick::fuzz::byteArrayOf(data, size);
  PrefsFile prefs;
  useBytes(prefs, bytes);
  std::optional<std::string> written;
  prefs.setWriter([&written](const std::string&, std::string_view out) {
    written = std::string(out);
    return tarnwick::platform::OpResult::Success();
  });

  const std::optional<Json> parsed =
      bytes.trimmed().isEmpty() ? std::optional<Json>(Json::object()) : json_text::parseUtf8(bytes);
  QStringList keys;
  if (parsed && parsed->is_object()) {
    for (const auto& [key, value] : parsed->items()) {
      const QString name = json_text::qstr(key);
      if (json_text::utf8(name) != key) continue;  // not valid UTF-8: no QString names it
      keys.append(name);
      const Reading r = readingOf(prefs, name);
      FUZZ_CHECK(r.text.has_value() == value.is_string());
      FUZZ_CHECK(r.flag.has_value() == value.is_boolean());
      const bool fits = value.is_number_integer() &&
                        (!value.is_number_unsigned() ||
                         value.get<std::uint64_t>() <=
                             static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()));
      FUZZ_CHECK(r.integer.has_value() == fits);
    }
  }

  QList<Reading> before;
  for (const QString& key : keys) before.append(readingOf(prefs, key));
  const bool wrote = prefs.setString(QString::fromLatin1(kNewKey), QStringLiteral("値"));
  FUZZ_CHECK(wrote == parsed.has_value());
  if (!wrote) {
    FUZZ_CHECK(!written);
    return 0;
  }
  FUZZ_CHECK(written.has_value());
  PrefsFile reread;
  useBytes(reread, QByteArray::fromStdString(*written));
  FUZZ_CHECK(reread.getString(QString::fromLatin1(kNewKey)) == QStringLiteral("値"));
  for (qsizetype i = 0; i < keys.size(); ++i) {
    if (keys[i] == QLatin1String(kNewKey)) continue;
    FUZZ_CHECK(readingOf(reread, keys[i]) == before[i]);
  }
  return 0;
}
