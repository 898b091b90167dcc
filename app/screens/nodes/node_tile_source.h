#pragma once

// What a server list's rows are made from, read once per sync: the
// servers' names and latencies in list order, their region codes, the
// selection, and whether the list can be used now. The server sheet reads
// it through its actions, the nodes page and the list's warm-up from the
// connection; every row is then made from it the same way.
//
//   const NodeTileSource source = NodeTileSource::of(connection, true);
//   model->sync(source.count(), [&](int i) { return source.tileAt(i); }, identity);

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/screens/nodes/node_tile.h"

namespace tarnwick::app {

class ScreenConnection;

// One server as a list receives it.
struct NodeSheetRow {
  std::optional<int> delay;  // none: no result; below 0: failed
  QString name;
};

struct NodeTileSource {
  QList<NodeSheetRow> rows;
  // One region code per row. A list of another length belongs to another
  // server list: every row then reads its region from its own name.
  QStringList regionCodes;
  int selected = -1;
  // The list is being refreshed or loaded: no row can be picked.
  bool busy = false;
  bool hasRetest = false;
  std::function<bool(int)> isPending;
  std::function<bool(int)> isRetesting;

  int count() const { return static_cast<int>(rows.size()); }
  // Row `i` as the lists show it.
  NodeTile tileAt(int i) const;

  // The servers of `connection` with their latest latencies.
  static QList<NodeSheetRow> rowsOf(const ScreenConnection& connection);
  // Everything from `connection` as it is now; the per-row questions go
  // to `connection`, which must outlive the source.
  static NodeTileSource of(const ScreenConnection& connection, bool hasRetest);
};

}  // namespace tarnwick::app
