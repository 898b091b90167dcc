#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarnwick::app {

// One server of the node list: its display name and the share link exactly
// as it stood in the subscription (trimmed). Tags, regions and connection
// keys are derived from these two texts whenever they are needed.
struct ProxyNode {
  QString name;
  QString link;

  friend bool operator==(const ProxyNode&, const ProxyNode&) = default;

  // {"name": ..., "link": ...}, keys in this order.
  nlohmann::ordered_json toJson() const;
  // A node when `json` is an object whose "name" and "link" are both texts.
  static std::optional<ProxyNode> fromJson(const nlohmann::ordered_json& json);

  // The stored node list: a JSON array of node objects in list order.
  static nlohmann::ordered_json listToJson(const QList<ProxyNode>& nodes);
  static QString listToText(const QList<ProxyNode>& nodes);
  // A value that is not an array, or holds one element that is not a node
  // object, reads back as an empty list; so does text that is not JSON.
  static QList<ProxyNode> listFromJson(const nlohmann::ordered_json& json);
  static QList<ProxyNode> listFromText(const QString& text);
};

}  // namespace tarnwick::app

// Two strings, moved as plain bytes when a list of nodes grows.
Q_DECLARE_TYPEINFO(tarnwick::app::ProxyNode, Q_RELOCATABLE_TYPE);
