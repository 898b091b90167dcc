#include "app/screens/nodes/node_tile_source.h"

#include <QHash>
#include <vector>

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

namespace {

// Where each tag stands in a tag list: its first index, and after each
// index the next one with the same tag (-1 after the last).
struct TagIndex {
  QHash<QString, qsizetype> first;
  std::vector<qsizetype> nextSame;
};

// The index of `tags`, made again only for another tag list: the
// connection keeps one list while its servers stay, and every sync reads
// it.
const TagIndex& indexOf(const QStringList& tags) {
  // The list is held, so another list never takes its address.
  static QStringList indexed;
  static TagIndex index;
  static bool made = false;
  if (made && tags.constData() == indexed.constData() && tags.size() == indexed.size()) {
    return index;
  }
  indexed = tags;
  made = true;
  index.first.clear();
  index.first.reserve(tags.size());
  index.nextSame.assign(static_cast<size_t>(tags.size()), -1);
  for (qsizetype i = tags.size() - 1; i >= 0; --i) {
    const auto found = index.first.find(tags[i]);
    if (found == index.first.end()) {
      index.first.insert(tags[i], i);
    } else {
      index.nextSame[i] = *found;
      *found = i;
    }
  }
  return index;
}

}  // namespace

QList<NodeSheetRow> NodeTileSource::rowsOf(const ScreenConnection& connection) {
  const QList<ProxyNode>& nodes = connection.nodes();
  const QStringList tags = connection.nodeTags();
  const QMap<QString, int> delays = connection.delays();
  QList<NodeSheetRow> rows;
  rows.reserve(nodes.size());
  for (const ProxyNode& node : nodes) rows.append({std::nullopt, node.name});
  // Each result finds its servers by the tag index, where looking every
  // tag up in the results would compare a dozen tags apiece.
  if (delays.isEmpty()) return rows;
  const TagIndex& index = indexOf(tags);
  for (auto it = delays.cbegin(); it != delays.cend(); ++it) {
    const auto at = index.first.constFind(it.key());
    if (at == index.first.cend()) continue;
    for (qsizetype i = *at; i >= 0; i = index.nextSame[i]) {
      if (i < rows.size()) rows[i].delay = *it;
    }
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
