#include "app/screens/nodes/node_tile_source.h"

#include "app/connection/screen_connection.h"
#include "app/nodes/node_regions.h"

namespace tarnwick::app {

NodeTile NodeTileSource::tileAt(int i) const {
  NodeTile tile;
  tile.name = rows[i].name;
  tile.regionCode = regionCodes.size() == rows.size() ? regionCodes[i] : regionCodeOf(tile.name);
  tile.selected = i == selected;
  tile.delay = rows[i].delay;
  tile.pending = isPending && isPending(i);
  tile.retesting = isRetesting && isRetesting(i);
  tile.enabled = !busy;
  tile.hasRetest = hasRetest;
  return tile;
}

QList<NodeSheetRow> NodeTileSource::rowsOf(const ScreenConnection& connection) {
  const QList<ProxyNode>& nodes = connection.nodes();
  const QStringList tags = connection.nodeTags();
  const QMap<QString, int> delays = connection.delays();
  QList<NodeSheetRow> rows;
  rows.reserve(nodes.size());
  for (int i = 0; i < nodes.size(); ++i) {
    std::optional<int> delay;
    if (i < tags.size()) {
      const auto it = delays.constFind(tags[i]);
      if (it != delays.constEnd()) delay = *it;
    }
    rows.append({delay, nodes[i].name});
  }
  return rows;
}

NodeTileSource NodeTileSource::of(const ScreenConnection& connection, bool hasRetest) {
  const ScreenConnection* c = &connection;
  NodeTileSource source;
  source.rows = rowsOf(connection);
  source.regionCodes = connection.regionCodes();
  source.selected = connection.selected();
  source.busy = connection.subRefreshing() || connection.nodesLoading();
  source.hasRetest = hasRetest;
  source.isPending = [c](int i) { return c->isLatencyPending(i); };
  source.isRetesting = [c](int i) { return c->isRetesting(i); };
  return source;
}

}  // namespace tarnwick::app
