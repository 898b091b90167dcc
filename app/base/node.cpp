/*
 * Converts nodes to and from JSON, one at a time or as a list, with the text forms built on the
 * JSON ones. Reading is strict about the two fields, and a list is taken whole or not at all.
 */
#include "app/base/node.h"

#include "app/base/json_text.h"

namespace tarnwick::app {

using nlohmann::ordered_json;

ordered_json ProxyNode::toJson() const {
  // An ordered object writes keys as they were inserted, so the order of these assignments is the
  // order in the stored text.
  ordered_json json = ordered_json::object();
  json["name"] = json_text::utf8(name);
  json["link"] = json_text::utf8(link);
  return json;
}

std::optional<ProxyNode> ProxyNode::fromJson(const ordered_json& json) {
  if (!json.is_object()) return std::nullopt;
  auto name = json.find("name");
  auto link = json.find("link");
  if (name == json.end() || link == json.end()) return std::nullopt;
  auto nameText = json_text::stringOf(*name);
  auto linkText = json_text::stringOf(*link);
  // Only the kind of value is checked: empty texts pass, and extra keys are ignored.
  if (!nameText || !linkText) return std::nullopt;
  return ProxyNode{*nameText, *linkText};
}

ordered_json ProxyNode::listToJson(const QList<ProxyNode>& nodes) {
  ordered_json list = ordered_json::array();
  for (const auto& node : nodes) list.push_back(node.toJson());
  return list;
}

QString ProxyNode::listToText(const QList<ProxyNode>& nodes) {
  return json_text::compact(listToJson(nodes));
}

QList<ProxyNode> ProxyNode::listFromJson(const ordered_json& json) {
  QList<ProxyNode> nodes;
  if (!json.is_array()) return nodes;
  for (const auto& element : json) {
    auto node = fromJson(element);
    // Nodes already read are discarded too, so callers cannot tell a damaged list from an empty
    // one.
    if (!node) return {};
    nodes.append(*node);
  }
  return nodes;
}

QList<ProxyNode> ProxyNode::listFromText(const QString& text) {
  auto json = json_text::parse(text);
  return json ? listFromJson(*json) : QList<ProxyNode>{};
}

}  // namespace tarnwick::app
