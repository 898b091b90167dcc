/*
 * Shows the server tiles in one QListView and turns taps and keys into two callbacks, one for the
 * row and one for its retest control. Rows come in through NodeListModel::sync(), which compares
 * them with the cached ones and signals the differences; the view's slots then repaint, start or
 * stop the dots clock and fade the selection between two rows. The delegate asks the view for a
 * row's frame and state, and hit testing uses the same answers, so a tap meets what is drawn.
 * Hover, press, retest focus and the fade's rows are kept in the view, not the model.
 */
#include "app/screens/nodes/node_list_view.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include "app/l10n/app_loc.h"
#include "app/screens/nodes/delay_badge.h"

namespace tarnwick::app {
namespace {

constexpr std::chrono::milliseconds kSelectFade{200};
// Rows laid out per turn of the event loop: 5000 rows take five parts.
constexpr int kLayoutBatch = 1000;

// updateAnimatedRows() repeats this condition for its repaints; the two must agree, or the clock
// runs for rows that are not redrawn.
bool animates(const NodeTile& tile) { return tile.pending || tile.retesting; }

}  // namespace

// ------------------------------------------------------------------ model

NodeListModel::NodeListModel(QObject* parent) : QAbstractListModel(parent) {}

// Builds all rows before the first signal, so a slot that reads tile() while handling one finds
// the new data. Removal, insertion, changes and the selection are then announced in that order,
// each with count_ already final.
void NodeListModel::sync(int count, const std::function<NodeTile(int)>& tileAt,
                         const void* owner) {
  count = std::max(0, count);
  const int before = count_;
  int animated = 0;
  int selected = -1;
  std::vector<std::pair<int, int>> changed;  // ranges of rows shown before
  memo_.begin(owner);
  memo_.reserve(count);
  for (int i = 0; i < count; ++i) {
    const NodeTile& row = memo_.take(i, tileAt(i));
    // Rows from `before` on are announced by the insertion below. Neighbouring changed rows join
    // into one range: 4000 and 4001 give a single dataChanged, while 4000 and 4002 give two.
    if (memo_.lastBuilt() && i < before) {
      if (!changed.empty() && changed.back().second == i - 1) {
        changed.back().second = i;
      } else {
        changed.emplace_back(i, i);
      }
    }
    if (animates(row)) ++animated;
    if (row.selected && selected < 0) selected = i;
  }
  // Set ahead of the signals, because the view's slots read animatedCount() to decide whether the
  // dots run.
  animated_ = animated;
  if (count < before) {
    // Going from 5000 rows to 3 removes rows 3 to 4999. The cache is cut between begin and end, so
    // the old rows can still be read while the removal is being announced.
    beginRemoveRows({}, count, before - 1);
    count_ = count;
    memo_.truncate(count);
    endRemoveRows();
  } else if (count > before) {
    beginInsertRows({}, before, count - 1);
    count_ = count;
    endInsertRows();
  }
  changedInLastSync_ = 0;
  for (const auto& [first, last] : changed) {
    if (first >= count_) break;
    const int end = std::min(last, count_ - 1);
    // Both ends count: 4000 to 4001 is 2 rows.
    changedInLastSync_ += end - first + 1;
    emit dataChanged(index(first), index(end));
  }
  if (selected != selectedRow_) {
    // The field changes before the signal, so a slot that asks selectedRow() gets the new row.
    // `from` may be a row that was just removed.
    const int from = selectedRow_;
    selectedRow_ = selected;
    emit selectedMoved(from, selected);
  }
}

int NodeListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count_;
}

QVariant NodeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count_) return {};
  const NodeTile& t = tile(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return t.shownName();
    case Qt::AccessibleTextRole: {
      QString text = t.shownName();
      if (t.selected) text += QStringLiteral(", ") + L().homeNodeCurrent();
      // Testing takes the place of the delay, so an old result is not read out during a new test.
      if (t.pending || t.retesting) {
        text += QStringLiteral(", ") + L().homeTesting();
      } else if (t.delay) {
        text += QStringLiteral(", ") + DelayBadge::textFor(*t.delay);
      }
      return text;
    }
    case Qt::AccessibleDescriptionRole:
      return t.hasRetest ? L().retestSemantics(arg::ServerName{t.shownName()}) : QString();
    default:
      return {};
  }
}

// --------------------------------------------------------------- delegate

NodeTileDelegate::NodeTileDelegate(NodeListView* view) : QStyledItemDelegate(view), view_(view) {}

void NodeTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem&,
                             const QModelIndex& index) const {
  // The style option is ignored: frame, hover, focus and fade all come from the view.
  const int row = index.row();
  NodeTilePainter::paint(*painter, view_->frameOf(row), view_->nodes()->tile(row),
                         view_->stateOf(row));
}

QSize NodeTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // The view stretches rows to its own width, so a width of 1 is enough. The gap is part of the
  // item, below the tile, which is why rowAt() has to tell the two apart.
  return QSize(1, static_cast<int>(NodeTilePainter::kHeight) + view_->gap());
}

// ------------------------------------------------------------------- view

NodeListView::NodeListView(QWidget* parent)
    : QListView(parent), model_(new NodeListModel(this)), dots_([this] { updateAnimatedRows(); }) {
  setObjectName(QStringLiteral("node_list"));
  setModel(model_);
  setItemDelegate(new NodeTileDelegate(this));
  // Holds because sizeHint() gives the same size for each row; the view then need not ask for them
  // all.
  setUniformItemSizes(true);
  // Laying out rows costs about 400 instructions each: a long list is laid
  // out a part per turn of the event loop, the first part (the rows a
  // window shows) at once.
  setLayoutMode(QListView::Batched);
  setBatchSize(kLayoutBatch);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The chosen server is the tile's own `selected` flag, so Qt's selection stays off; the current
  // index serves keyboard focus alone.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  // Hover needs move events while no button is down.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setTabKeyNavigation(false);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setAttribute(Qt::WA_TranslucentBackground);
  QPalette transparent = palette();
  transparent.setColor(QPalette::Base, Qt::transparent);
  setPalette(transparent);

  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { followAnimation(); });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { followAnimation(); });
  connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] {
    // The pointer's row may have been cut off the end; a stale index would mark a row added there
    // later as hovered.
    if (hovered_ >= model_->count()) hovered_ = -1;
    followAnimation();
  });
  connect(model_, &NodeListModel::selectedMoved, this, [this](int from, int to) {
    // The animation's callback repaints by these two fields, so they are set before it starts.
    // Jumping to 0 restarts the fade even if an earlier one is still running.
    fadeFrom_ = from;
    fadeTo_ = to;
    selectShare_.jumpTo(0.0);
    selectShare_.animateTo(1.0, kSelectFade);
  });
  selectShare_.onValue(this, [this](const QVariant&) {
    updateRow(fadeFrom_);
    updateRow(fadeTo_);
  });
}

void NodeListView::setActions(std::function<void(int)> onTap, std::function<void(int)> onRetest) {
  onTap_ = std::move(onTap);
  onRetest_ = std::move(onRetest);
}

void NodeListView::setInsets(int side, int gap, int after) {
  side_ = side;
  gap_ = gap;
  after_ = after;
  // The gap is part of the item size, so the rows must be laid out again.
  scheduleDelayedItemsLayout();
}

void NodeListView::setSolidBackground(std::function<QColor()> colour) {
  solid_ = std::move(colour);
  const bool solid = static_cast<bool>(solid_);
  // The attributes switch together: an opaque part must paint each pixel itself, which the fills
  // in paintEvent() and eventFilter() do. An empty function turns the list see-through again.
  for (QWidget* part : {viewport(), static_cast<QWidget*>(verticalScrollBar())}) {
    part->setAttribute(Qt::WA_TranslucentBackground, !solid);
    part->setAttribute(Qt::WA_NoSystemBackground, !solid);
    // Opaque parts are scrolled by moving their pixels, and repainting one
    // leaves what lies under it alone.
    part->setAttribute(Qt::WA_OpaquePaintEvent, solid);
  }
  verticalScrollBar()->removeEventFilter(this);
  if (solid) verticalScrollBar()->installEventFilter(this);
  viewport()->update();
}

bool NodeListView::eventFilter(QObject* watched, QEvent* event) {
  // The scroll bar paints on the solid colour.
  if (solid_ && watched == verticalScrollBar() && event->type() == QEvent::Paint) {
    // Only the ground is filled here; the event then goes on, and the bar draws itself on top.
    QPainter p(verticalScrollBar());
    p.fillRect(static_cast<QPaintEvent*>(event)->rect(), solid_());
  }
  return QListView::eventFilter(watched, event);
}

void NodeListView::paintEvent(QPaintEvent* event) {
  if (solid_) {
    // The painter must end with this block, since the base class opens its own on the same
    // viewport.
    QPainter p(viewport());
    p.fillRect(event->rect(), solid_());
  }
  QListView::paintEvent(event);
}

void NodeListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles) {
  // The stock view repaints its whole viewport for a change to more than
  // one row; only the changed rows on screen are painted again here.
  if (topLeft == bottomRight || !topLeft.isValid() || !bottomRight.isValid()) {
    QListView::dataChanged(topLeft, bottomRight, roles);
    return;
  }
  const QModelIndex top = indexAt(QPoint(1, 0));
  if (top.isValid()) {
    // With rows 0 to 4999 changed and row 2000 at the top, the walk starts at 2000 and stops at
    // the first row below the viewport.
    const int first = std::max(topLeft.row(), top.row());
    const int height = viewport()->height();
    QRect changed;
    for (int row = first; row <= bottomRight.row(); ++row) {
      const QRect r = visualRect(model_->index(row));
      if (r.top() > height) break;
      changed |= r;
    }
    if (!changed.isEmpty()) viewport()->update(changed);
  }
#if QT_CONFIG(accessibility)
  // This path skips the base class, so assistive tools have to be told of the change here.
  if (QAccessible::isActive()) {
    QAccessibleTableModelChangeEvent change(this, QAccessibleTableModelChangeEvent::DataChanged);
    change.setFirstRow(topLeft.row());
    change.setFirstColumn(topLeft.column());
    change.setLastRow(bottomRight.row());
    change.setLastColumn(bottomRight.column());
    QAccessible::updateAccessibility(&change);
  }
#endif
}

QRectF NodeListView::frameOf(int row) const {
  // With an item 420 wide and a side inset of 16, the frame is 388 wide. Scrolling is already
  // included, as visualRect() is in viewport coordinates.
  const QRect item = visualRect(model_->index(row));
  return QRectF(item.left() + side_, item.top(), item.width() - 2 * side_,
                NodeTilePainter::kHeight);
}

QRectF NodeListView::retestRectOf(int row) const {
  if (row < 0 || row >= model_->count()) return {};
  return NodeTilePainter::layout(model_->tile(row), frameOf(row)).latency;
}

NodeTileState NodeListView::stateOf(int row) const {
  NodeTileState state;
  state.hovered = row == hovered_;
  // Row focus and retest focus exclude each other, and both need the list itself to have the
  // keyboard focus.
  const bool current = hasFocus() && currentIndex().row() == row;
  state.retestFocus = current && retestFocus_;
  state.rowFocus = current && !retestFocus_;
  state.dots = dots_.value();
  if (solid_) state.ground = solid_();
  // At a share of 0.25 the new row gets 0.25 and the old one 0.75. A fade row of -1 matches
  // nothing, and after the fade the tile's own flag decides.
  if (selectShare_.isRunning()) {
    const qreal share = selectShare_.value().toDouble();
    if (row == fadeTo_) state.selectedShare = share;
    if (row == fadeFrom_) state.selectedShare = 1 - share;
  }
  return state;
}

void NodeListView::updateRow(int row) {
  // Callers rely on this check: they pass -1 for "none", or a fade row that has since been
  // removed.
  if (row < 0 || row >= model_->count()) return;
  viewport()->update(visualRect(model_->index(row)));
}

void NodeListView::setHovered(int row) {
  // Moves within one row end here, without a repaint.
  if (row == hovered_) return;
  const int old = hovered_;
  hovered_ = row;
  updateRow(old);
  updateRow(row);
}

void NodeListView::followAnimation() {
  // Called after each model change and on show, so the clock does not tick for a hidden list or
  // one with no tests running.
  dots_.setRunning(isVisible() && model_->animatedCount() > 0);
}

void NodeListView::updateAnimatedRows() {
  // Only the rows on screen that show dots are painted again.
  const QModelIndex first = indexAt(QPoint(1, 0));
  if (!first.isValid()) return;
  const int bottom = viewport()->height();
  for (int row = first.row(); row < model_->count(); ++row) {
    const QRect r = visualRect(model_->index(row));
    if (r.top() > bottom) break;
    const NodeTile& tile = model_->tile(row);
    if (tile.pending || tile.retesting) viewport()->update(r);
  }
}

int NodeListView::rowAt(QPoint pos, bool* onRetest) const {
  *onRetest = false;
  // Whether the control counts depends on the row's state, hover and focus included; while it is
  // hidden, a tap on its place belongs to the row.
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return -1;
  const int row = index.row();
  if (!frameOf(row).contains(pos)) return -1;  // the gap between rows
  *onRetest = NodeTilePainter::retestShown(model_->tile(row), stateOf(row)) &&
              retestRectOf(row).contains(pos);
  return row;
}

void NodeListView::activate(int row, bool retest) {
  if (row < 0 || row >= model_->count()) return;
  const NodeTile& tile = model_->tile(row);
  // `enabled` guards the row's tap alone: a disabled row can still be retested. The callback comes
  // last, since it may sync the model and so replace the tile referred to here.
  if (retest) {
    // A retesting control takes the tap and does nothing.
    if (!tile.retesting && onRetest_) onRetest_(row);
  } else if (tile.enabled && onTap_) {
    onTap_(row);
  }
}

void NodeListView::keyPressEvent(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  const int row = current.isValid() ? current.row() : -1;
  const bool hasControl = row >= 0 && model_->tile(row).hasRetest;
  switch (event->key()) {
    case Qt::Key_Right:
      if (hasControl && !retestFocus_) {
        retestFocus_ = true;
        updateRow(row);
        event->accept();
      } else {
        // An ignored key goes on to the parent widget.
        event->ignore();
      }
      return;
    case Qt::Key_Left:
      if (retestFocus_) {
        retestFocus_ = false;
        updateRow(row);
        event->accept();
      } else {
        event->ignore();
      }
      return;
    case Qt::Key_Up:
    case Qt::Key_Down:
      // From the control: to the row, then one step.
      if (retestFocus_) {
        // Needed besides the reset in currentChanged(): on the first or last row the current index
        // may not move, and focus would stay on the control.
        retestFocus_ = false;
        updateRow(row);
      }
      QListView::keyPressEvent(event);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
      if (row >= 0) {
        activate(row, retestFocus_);
        event->accept();
      } else {
        event->ignore();
      }
      return;
    default:
      QListView::keyPressEvent(event);
  }
}

void NodeListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // A new current row starts with the focus on the row itself, however the move came about.
  retestFocus_ = false;
  QListView::currentChanged(current, previous);
  if (previous.isValid()) updateRow(previous.row());
  if (current.isValid()) updateRow(current.row());
}

void NodeListView::focusOutEvent(QFocusEvent* event) {
  QListView::focusOutEvent(event);
  retestFocus_ = false;
  viewport()->update();
}

void NodeListView::mousePressEvent(QMouseEvent* event) {
  // The view keeps its own press: no selection, no current-row change.
  pressedRow_ = -1;
  if (event->button() != Qt::LeftButton) return;
  pressedRow_ = rowAt(event->position().toPoint(), &pressedRetest_);
  event->accept();
}

void NodeListView::mouseMoveEvent(QMouseEvent* event) {
  bool onRetest = false;
  setHovered(rowAt(event->position().toPoint(), &onRetest));
  event->accept();
}

void NodeListView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || pressedRow_ < 0) return;
  bool onRetest = false;
  const int row = rowAt(event->position().toPoint(), &onRetest);
  // The press is cleared before the callback runs. Pressing on a row and releasing on its control,
  // or on another row, does nothing.
  const int pressed = std::exchange(pressedRow_, -1);
  if (row == pressed && onRetest == pressedRetest_) activate(row, onRetest);
  event->accept();
}

// The first release already cleared the press, so the release after this event finds none, and a
// double click activates once.
void NodeListView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

bool NodeListView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Leave:
      setHovered(-1);
      break;
    case QEvent::ToolTip: {
      const QPoint pos = static_cast<QHelpEvent*>(event)->pos();
      bool onRetest = false;
      rowAt(pos, &onRetest);
      if (onRetest) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), L().retestTooltip(),
                           viewport());
      } else {
        QToolTip::hideText();
      }
      // Handled here in full, so the base class does not look for a tooltip in the model.
      return true;
    }
    default:
      break;
  }
  return QListView::viewportEvent(event);
}

void NodeListView::updateGeometries() {
  // The base class sets its own range first; the one below replaces it, so the order matters.
  QListView::updateGeometries();
  // Room after the last row.
  const int content = model_->count() * (static_cast<int>(NodeTilePainter::kHeight) + gap_);
  const int extra = model_->count() > 0 ? after_ - gap_ : 0;
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, std::max(0, content + extra - viewport()->height()));
  bar->setPageStep(viewport()->height());
}

void NodeListView::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  // Rows may have begun testing while the list was hidden, when the clock was held.
  followAnimation();
}

void NodeListView::hideEvent(QHideEvent* event) {
  QListView::hideEvent(event);
  // Stopped directly, as isVisible() can stay true when the window is merely minimised.
  dots_.setRunning(false);
}

}  // namespace tarnwick::app
