#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Small bridges between the app's QString text and nlohmann's UTF-8 strings.
namespace tarnwick::app::json_text {

inline std::string utf8(const QString& text) { return text.toStdString(); }

// The text of UTF-8 bytes with every character kept, malformed bytes as
// U+FFFD. Qt's fromUtf8 and fromStdString drop a leading U+FEFF as a
// byte-order mark, so a name or tag beginning with one would not read back
// as it was written: text that was stored or received goes through this.
QString qstr(QByteArrayView text);

// The text of UTF-8 bytes; nothing when they are not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& bytes);

// The text of a JSON string value, or nothing for any other kind of value.
std::optional<QString> stringOf(const nlohmann::ordered_json& value);

// Parses JSON text; nothing when it is not valid JSON or nests deeper than
// any value of ours ever does.
std::optional<nlohmann::ordered_json> parse(const QString& text);

// The same for UTF-8 bytes, with the reason of a failure in `error` when
// given: files are read with this, so a file nested too deeply is refused
// like one that is no JSON at all.
std::optional<nlohmann::ordered_json> parseUtf8(const QByteArray& bytes, QString* error = nullptr);

// Compact JSON text (no white space), non-ASCII written as it is.
QString compact(const nlohmann::ordered_json& value);

}  // namespace tarnwick::app::json_text
