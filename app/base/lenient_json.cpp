/*
 * Turns loosely typed JSON values into text or integers, giving an empty result instead of
 * throwing when a value does not fit. numOrNull picks a route by the kind of value: numbers are
 * range-checked directly, and the rest goes through textOf and parseInteger. The whole-number
 * readers refuse non-numbers first and then share that route.
 */
#include "app/base/lenient_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/base/json_text.h"

namespace tarnwick::app {

const LenientJson* member(const LenientJson& json, const char* key) {
  if (!json.is_object()) return nullptr;
  const auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

const LenientJson* presentMember(const LenientJson& json, const char* key) {
  const LenientJson* value = member(json, key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

std::optional<qint64> numOrNull(const LenientJson* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  // Must come before the signed test, which is also true for unsigned values: 9223372036854775808
  // would otherwise be read as a negative number.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) return truncatedInteger(value->get<double>());
  // Booleans, lists and objects come here too; their text, such as "true" or "[1]", is not all
  // digits, so they give nothing.
  return parseInteger(textOf(value).trimmed());
}

std::optional<qint64> numOrNull(const LenientJson& value) { return numOrNull(&value); }

QString textOf(const LenientJson* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return json_text::qstr(value->get<std::string>());
  if (value->is_boolean())
    return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return json_text::compact(*value);
}

std::optional<qint64> parseInteger(const QString& text) {
  // An optional sign and ASCII digits, nothing else: the conversion below
  // would also pass spaces around them.
  const qsizetype digitsFrom =
      text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
  // The size test catches "" and a lone sign, since all_of is true for an empty range.
  if (text.size() == digitsFrom ||
      !std::all_of(text.begin() + digitsFrom, text.end(),
                   [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })) {
    return std::nullopt;
  }
  bool ok = false;
  const qint64 value = text.startsWith(QLatin1Char('+')) ? text.mid(1).toLongLong(&ok, 10)
                                                         : text.toLongLong(&ok, 10);
  // Digits alone can still overflow: "9223372036854775808" passes the check above but fails the
  // conversion.
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<qint64> truncatedInteger(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double t = std::trunc(value);
  // The upper bound is exclusive because 2^63 is a double but does not fit, while -2^63 fits
  // exactly. Casting a double outside the range would be undefined.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<qint64>(t);
}

std::optional<qint64> wholeNumber(const LenientJson& value) {
  // Keeps texts out: "42" gives 42 through numOrNull but nothing here, while 42.9 gives 42.
  if (!value.is_number()) return std::nullopt;
  return numOrNull(&value);
}

std::optional<int> wholeInt(const LenientJson& value) {
  const std::optional<qint64> number = wholeNumber(value);
  if (!number || *number < std::numeric_limits<int>::min() ||
      *number > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*number);
}

}  // namespace tarnwick::app
