/*
 * Condenses a node list, its tags, the rules and the selection into texts that can be compared and
 * stored. Connection keys taken from the share links identify servers, so a renamed server can
 * still be matched to its running tag. toJson() and adopt() must agree on the field names and on
 * null for an unset text.
 */
#include "app/connection/running_snapshot.h"

#include <QStringList>

#include "app/base/json_text.h"
#include "app/base/code_unit_order.h"
#include "app/nodes/kernel_config.h"
#include "app/net/share_link.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;

Json textOrNull(const std::optional<QString>& text) {
  return text ? Json(text->toStdString()) : Json(nullptr);
}

// A text for a string value, nothing for null; false for another type.
bool readText(const Json& stored, const char* key, std::optional<QString>* out) {
  const auto it = stored.find(key);
  if (it == stored.end() || it->is_null()) {
    *out = std::nullopt;
    // A missing key counts as null, so adoption goes on; only a wrong type stops it.
    return true;
  }
  if (!it->is_string()) return false;
  *out = json_text::qstr(it->get_ref<const std::string&>());
  return true;
}

// A value that is no string becomes its JSON text: the number 7 reads as "7".
QString asText(const Json& value) {
  return json_text::qstr(value.is_string() ? value.get_ref<const std::string&>() : value.dump());
}

}  // namespace

QString RunningSnapshot::nodesFingerprint(const QList<ProxyNode>& nodes) {
  QStringList keys;
  keys.reserve(nodes.size());
  for (const ProxyNode& node : nodes) keys.append(ShareLink::connKeyOf(node.link));
  // Sorting makes the fingerprint independent of list order. Duplicates stay, so a server listed
  // twice gives another fingerprint than one listed once.
  sortByCodeUnits(keys);
  return keys.join(u'\n');
}

RunningSnapshot RunningSnapshot::of(const QList<ProxyNode>& nodes, int selected,
                                    const QList<CustomRule>& rulesInEffect) {
  RunningSnapshot s;
  s.nodesFp = nodesFingerprint(nodes);
  const QStringList tags = KernelConfig::tagsFor(nodes);
  for (qsizetype i = 0; i < nodes.size() && i < tags.size(); ++i) {
    s.tagKeys.insert(tags[i], ShareLink::connKeyOf(nodes[i].link));
  }
  s.rulesFp = CustomRules::fingerprint(rulesInEffect);
  // With a selection outside the list both selection fields stay unset.
  if (selected >= 0 && selected < nodes.size()) s.noteSelection(nodes[selected]);
  return s;
}

void RunningSnapshot::noteSelection(const ProxyNode& node) {
  selName = node.name;
  selKey = ShareLink::connKeyOf(node.link);
}

std::optional<QString> RunningSnapshot::runningTagFor(const QString& tag,
                                                      const QString& connKey) const {
  // The exact pair goes first because several tags may share a key. If A and B both map to k,
  // asking for A with k gives A, while asking for C with k is ambiguous and gives nothing.
  if (const auto it = tagKeys.constFind(tag); it != tagKeys.cend() && it.value() == connKey) {
    return tag;
  }
  std::optional<QString> found;
  for (auto it = tagKeys.cbegin(); it != tagKeys.cend(); ++it) {
    if (it.value() != connKey) continue;
    if (found) return std::nullopt;
    found = it.key();
  }
  return found;
}

Json RunningSnapshot::toJson() const {
  Json tags = Json::object();
  for (auto it = tagKeys.cbegin(); it != tagKeys.cend(); ++it) {
    tags[it.key().toStdString()] = it.value().toStdString();
  }
  Json out;
  out["nodesFp"] = textOrNull(nodesFp);
  out["tagKeys"] = std::move(tags);
  out["rulesFp"] = textOrNull(rulesFp);
  out["selName"] = textOrNull(selName);
  out["selKey"] = textOrNull(selKey);
  return out;
}

void RunningSnapshot::adopt(const Json& stored) {
  if (!stored.is_object()) return;
  if (!readText(stored, "nodesFp", &nodesFp)) return;
  // Cleared before reading, so old tags never mix with stored ones; without a stored object the
  // map stays empty.
  tagKeys.clear();
  if (const auto it = stored.find("tagKeys"); it != stored.end() && it->is_object()) {
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
      tagKeys.insert(json_text::qstr(entry.key()), asText(entry.value()));
    }
  }
  if (!readText(stored, "rulesFp", &rulesFp)) return;
  if (!readText(stored, "selName", &selName)) return;
  readText(stored, "selKey", &selKey);
}

}  // namespace tarnwick::app
