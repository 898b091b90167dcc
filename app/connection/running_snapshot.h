#pragma once

// Which servers, under which outbound tags, and with which custom rules the
// running connection's configuration was built, and which server it uses.
// Noted at every connect, stored (secure preference "running_snapshot")
// once the connection is up, and read back at start so that a connection
// found running is understood.

#include <QList>
#include <QMap>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/base/node.h"
#include "app/nodes/custom_rules.h"

namespace tarnwick::app {

struct RunningSnapshot {
  std::optional<QString> nodesFp;
  QMap<QString, QString> tagKeys;  // outbound tag -> connection key
  std::optional<QString> rulesFp;
  std::optional<QString> selName;
  std::optional<QString> selKey;

  bool operator==(const RunningSnapshot&) const = default;

  // The connection keys of all nodes, sorted in code-unit order, one a line.
  static QString nodesFingerprint(const QList<ProxyNode>& nodes);

  // The configuration about to be built from `nodes`, `selected` and the
  // custom rules in effect.
  static RunningSnapshot of(const QList<ProxyNode>& nodes, int selected,
                            const QList<CustomRule>& rulesInEffect);

  // The running connection now uses node `index` (inside the list).
  void noteSelection(const ProxyNode& node);

  // The tag the running configuration gives a node whose current tag is
  // `tag` and whose connection key is `connKey`: `tag` itself when it maps
  // to that key, else the one tag that does; nothing when none or several do.
  std::optional<QString> runningTagFor(const QString& tag, const QString& connKey) const;

  nlohmann::ordered_json toJson() const;
  // Adopts the stored form field by field in its order; a value of the
  // wrong type stops the adoption there (what came before stays).
  void adopt(const nlohmann::ordered_json& stored);
};

}  // namespace tarnwick::app
