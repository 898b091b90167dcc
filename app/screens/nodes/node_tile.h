#pragma once

// One server row of the server picker and the nodes page, and the cache
// that keeps rows whose look did not change.
//
// A row is a value (NodeTile) painted by the lists' delegate, not a widget
// of its own, so a list of thousands of servers costs one view. From left
// to right: the region badge, the name (with "Selected" under it on the
// selected row), the latency area and, on the selected row, a check mark.
// A row with a retest control shows there either the server's latency or,
// before its first result, a "Check" pill that appears only while the row
// is hovered or has the keyboard focus; while the server is retested the
// control shows the testing dots and ignores taps.

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::app {

struct NodeTile {
  QString name;        // the full server name, as received
  QString regionCode;  // two letters or empty
  bool selected = false;
  std::optional<int> delay;  // milliseconds; none: no result; below 0: failed
  bool pending = false;      // a round runs and has no result for it yet
  bool enabled = true;       // the row can be tapped
  bool hasRetest = false;    // the row has a retest control
  bool retesting = false;    // queued for or in a single retest

  // The name as shown: without its leading flag, unless that leaves nothing.
  QString shownName() const;
  // No result and none coming from a round.
  bool untested() const { return !delay && !pending; }
};

// What a view knows of a row beyond its value.
struct NodeTileState {
  bool hovered = false;
  bool rowFocus = false;
  bool retestFocus = false;
  qreal dots = 0;           // the testing dots' animation value
  qreal selectedShare = -1;  // fill between unselected (0) and selected (1); below 0: by the row
  QColor ground = QColor();  // the solid colour the row lies on; invalid: see-through
};

// Where the parts of a row lie in its frame.
struct NodeTileLayout {
  QRectF frame;
  QRectF badge;
  QRectF name;
  QRectF latency;  // the badge, or the retest control (at least 44 x 44)
  QRectF check;    // empty unless selected
};

// The look of rows: layout and painting.
class NodeTilePainter {
 public:
  static constexpr qreal kHeight = 60;
  static constexpr qreal kPadding = 10;
  static constexpr qreal kRadius = 5;
  static constexpr qreal kControl = 44;
  static constexpr qreal kCheck = 20;

  static NodeTileLayout layout(const NodeTile& tile, const QRectF& frame);
  static void paint(QPainter& painter, const QRectF& frame, const NodeTile& tile,
                    const NodeTileState& state);

  // The untested retest control shows: hovered or focused.
  static bool revealed(const NodeTileState& state);
  // The retest control is drawn and takes taps (when not retesting).
  static bool retestShown(const NodeTile& tile, const NodeTileState& state);
  // A tap on the retest control now runs the retest.
  static bool retestTappable(const NodeTile& tile, const NodeTileState& state);
  // The selected row's check mark is drawn (it gives way to a revealed
  // "Check" pill).
  static bool checkShown(const NodeTile& tile, const NodeTileState& state);
};

// The display key of a row: two rows with equal keys look the same.
struct NodeTileKey {
  QString name;
  QString regionCode;
  bool selected = false;
  std::optional<int> delay;
  bool pending = false;
  bool retesting = false;
  bool enabled = false;
  bool hasRetest = false;
  QString palette;  // the active palette's id
  QString locale;   // the catalogue's locale name
  friend bool operator==(const NodeTileKey&, const NodeTileKey&) = default;
};

// Rows by index, each with the key it was built for. A list rebuild asks
// for every row; only rows whose key changed are built again, and the
// caller learns which, to repaint just those. A row is built from the
// fields its key is made of, so the memo keeps the row alone and the
// palette and language once for all rows: a long list costs a third of
// the memory a key beside every row would.
class NodeTileMemo {
 public:
  // The key of `tile` under the current palette and language.
  static NodeTileKey keyOf(const NodeTile& tile);

  // The row at `index`: the cached one when its key equals `key`, else a
  // new one from `build`, cached. A different `owner` than the last one
  // forgets every cached row first.
  const NodeTile& row(int index, const std::function<NodeTile()>& build, const NodeTileKey& key,
                      const void* owner);
  // The same for a pass over every row of a list, without a key per row:
  // begin() sets the owner and reads the palette and language once, then
  // take() keeps the cached row at `index` when `tile` has its fields, else
  // `tile`.
  void begin(const void* owner);
  const NodeTile& take(int index, NodeTile&& tile);
  // The cached row at `index` (one row() has made).
  const NodeTile& at(int index) const { return *rows_[index]; }
  // Whether the last row() built its row.
  bool lastBuilt() const { return lastBuilt_; }
  // Forgets rows from `count` on (the list got shorter).
  void truncate(int count);
  // Makes room for `count` rows at once, so a long list is not moved
  // row by row as it grows.
  void reserve(int count) { rows_.reserve(static_cast<size_t>(std::max(0, count))); }
  int cachedCount() const;

 private:
  // Whether `tile` was built for `key` (the palette and language aside).
  static bool builtFor(const NodeTile& tile, const NodeTileKey& key);
  // Forgets every row when `owner`, the palette or the language differ
  // from the last ones.
  void follow(const void* owner, const QString& palette, const QString& locale);
  std::optional<NodeTile>& slot(int index);

  const void* owner_ = nullptr;
  QString palette_;
  QString locale_;
  std::vector<std::optional<NodeTile>> rows_;
  bool lastBuilt_ = false;
};

}  // namespace tarnwick::app
