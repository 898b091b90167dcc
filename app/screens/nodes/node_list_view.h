#pragma once

// The server list of the server picker and the nodes page: one view over a
// model of NodeTile rows, painted by a delegate, so thousands of servers
// cost one widget. A new list or new latency results update the rows whose
// look changed, in place (scroll position, hover and focus stay).
//
// Pointer: a tap on a row picks it; a tap on its retest control retests it.
// Keyboard: Up and Down move between rows, Right moves from a row to its
// retest control and Left back, Up or Down from the control go to the row
// above or below; Enter or Space activates what has the focus. Tab leaves
// the list (the retest controls are not in the Tab order).
//
//   auto* list = new NodeListView;
//   list->setActions([](int i) { pick(i); }, [](int i) { retest(i); });
//   list->model()->sync(count, [&](int i) { return tileOf(i); }, listIdentity);

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <functional>

#include "app/screens/nodes/latency_dots.h"
#include "app/screens/nodes/node_tile.h"
#include "app/ui/motion.h"

namespace tarnwick::app {

class NodeListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit NodeListModel(QObject* parent = nullptr);

  // Takes `count` rows made by `tileAt`, through the row cache with
  // `owner` (a different owner rebuilds every row). Rows are added and
  // removed at the end; only rows whose key changed are announced.
  void sync(int count, const std::function<NodeTile(int)>& tileAt, const void* owner);

  const NodeTile& tile(int row) const { return memo_.at(row); }
  int count() const { return count_; }
  // Rows announced as changed by the last sync (added rows aside).
  int changedInLastSync() const { return changedInLastSync_; }
  // Rows that show the testing dots.
  int animatedCount() const { return animated_; }
  // The selected row, -1 when none.
  int selectedRow() const { return selectedRow_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 signals:
  void selectedMoved(int from, int to);

 private:
  NodeTileMemo memo_;
  int count_ = 0;
  int changedInLastSync_ = 0;
  int animated_ = 0;
  int selectedRow_ = -1;
};

class NodeListView;

class NodeTileDelegate : public QStyledItemDelegate {
 public:
  explicit NodeTileDelegate(NodeListView* view);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  NodeListView* view_;
};

class NodeListView : public QListView {
  Q_OBJECT

 public:
  explicit NodeListView(QWidget* parent = nullptr);

  NodeListModel* nodes() const { return model_; }
  // What a tap on a row and on its retest control do (by row index).
  void setActions(std::function<void(int)> onTap, std::function<void(int)> onRetest);
  // Room left and right of the rows, between rows, and after the last.
  void setInsets(int side, int gap, int after);
  // The list lies on this solid colour (read at each paint): it fills its
  // viewport and scroll bar with it, so that a scroll moves the pixels
  // already painted and repaints the list alone, never what lies under it.
  // Without it the list is see-through.
  void setSolidBackground(std::function<QColor()> colour);
  int gap() const { return gap_; }

  // The row's frame and its retest control, in viewport coordinates.
  QRectF frameOf(int row) const;
  QRectF retestRectOf(int row) const;
  // What the delegate paints row `row` with now.
  NodeTileState stateOf(int row) const;
  int hoveredRow() const { return hovered_; }
  bool retestFocused() const { return retestFocus_; }
  const DotsClock& dots() const { return dots_; }

 protected:
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = {}) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusOutEvent(QFocusEvent* event) override;
  void updateGeometries() override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setHovered(int row);
  void updateRow(int row);
  void updateAnimatedRows();
  void followAnimation();
  // The row under `pos` and whether `pos` is on its live retest control.
  int rowAt(QPoint pos, bool* onRetest) const;
  void activate(int row, bool retest);

  NodeListModel* model_;
  std::function<QColor()> solid_;
  std::function<void(int)> onTap_;
  std::function<void(int)> onRetest_;
  int side_ = 16;
  int gap_ = 8;
  int after_ = 0;
  int hovered_ = -1;
  bool retestFocus_ = false;
  int pressedRow_ = -1;
  bool pressedRetest_ = false;
  DotsClock dots_;
  // The selection's fill moving from one row to another.
  MotionDriver selectShare_{1.0};
  int fadeFrom_ = -1;
  int fadeTo_ = -1;
};

}  // namespace tarnwick::app
