/*
 * Reads the runner's exit report into a NativeExit and renders it for the log. Anything that is
 * not an object with "crashed" ends in the default record, whose known is false.
 */
#include "app/connection/native_exit.h"

#include "app/base/json_text.h"
#include "app/connection/json_fields.h"

namespace tarnwick::app {
namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

NativeExit NativeExit::parse(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  const std::optional<nlohmann::ordered_json> json = json_text::parse(*text);
  // The object test comes before contains(), and a missing "crashed" discards the other fields
  // too.
  if (!json || !json->is_object() || !json->contains("crashed")) return {};
  NativeExit exit;
  exit.known = true;
  exit.crashed = json_fields::isTrue(*json, "crashed");
  exit.code = json_fields::text(*json, "code");
  exit.detail = json_fields::text(*json, "detail");
  const auto mine = json->find("mine");
  // A "mine" of another type leaves the optional empty, which the log shows as "?".
  if (mine != json->end() && mine->is_boolean()) exit.mine = mine->get<bool>();
  return exit;
}

QString NativeExit::toLogText() const {
  if (!known) return QStringLiteral("unknown");
  return QStringLiteral("crashed=") + boolText(crashed) + QStringLiteral(" code=") + code +
         QStringLiteral(" mine=") + (mine ? boolText(*mine) : QStringLiteral("?"));
}

}  // namespace tarnwick::app
