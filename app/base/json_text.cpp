#include "app/base/json_text.h"

#include <QStringDecoder>

namespace tarnwick::app::json_text {

QString qstr(QByteArrayView text) {
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  return decoder.decode(text);
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

std::optional<QString> stringOf(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  return qstr(value.get_ref<const std::string&>());
}

std::optional<nlohmann::ordered_json> parseUtf8(const QByteArray& bytes, QString* error) {
  // Values from outside are walked recursively later (copying, sorting,
  // writing), so absurdly deep nesting is refused here rather than
  // exhausting the stack.
  constexpr int kMaxDepth = 200;
  bool tooDeep = false;
  auto guard = [&tooDeep](int depth, nlohmann::ordered_json::parse_event_t,
                          nlohmann::ordered_json&) {
    if (depth > kMaxDepth) tooDeep = true;
    return !tooDeep;
  };
  try {
    auto parsed = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), guard);
    if (!tooDeep) return parsed;
    if (error) *error = QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth);
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
  }
  return std::nullopt;
}

std::optional<nlohmann::ordered_json> parse(const QString& text) { return parseUtf8(text.toUtf8()); }

QString compact(const nlohmann::ordered_json& value) {
  // Texts reaching here came from QString, so they are valid UTF-8; `replace`
  // keeps a stray invalid sequence from throwing all the same.
  return qstr(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace tarnwick::app::json_text
