/*
 * Builds the server sheet from a set of callbacks and keeps it in step with the connection.
 * openNodeSheet() binds the callbacks to a connection, showNodeSheet() puts the sheet on a route
 * and ties sync() to the connection's `changed` signal, and sync() reads the whole state again
 * rather than patching what is shown. Picks, latency rounds and updates are coroutines that can
 * outlast the sheet, so they copy the actions they need and check a QPointer before they touch the
 * sheet after a wait. rehearse() runs the same construction with no route and shows nothing.
 */
#include "app/screens/nodes/node_sheet.h"

#include <QBoxLayout>
#include <QResizeEvent>

#include "app/async/spawn.h"
#include "app/connection/screen_connection.h"
#include "app/l10n/app_loc.h"
#include "app/screens/nodes/node_buttons.h"
#include "app/screens/nodes/node_list_view.h"
#include "app/screens/nodes/retest_feedback.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// Measured from the panel's outer edge, border included, so anything placed inside the border is
// inset by kSide - kBorder, 15 px.
constexpr int kSide = 16;
// The panel's hairline border runs down both sides: the content keeps off
// it, so the list's solid fill does not cover it.
constexpr int kBorder = 1;
constexpr int kTitleGap = 12;
constexpr qsizetype kRehearsedRows = 100;

}  // namespace

// The closing sync() already calls the actions, so the required ones must be set before
// construction. The two optional ones are looked at here: without onUpdateSub no update button is
// made and update_ stays null for the sheet's life. `route` may be null, as in rehearse().
NodeSheet::NodeSheet(NodeSheetActions actions, OverlayRoute* route, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), route_(route) {
  setObjectName(QStringLiteral("node_sheet"));
  header_ = new QWidget(this);
  title_ = new TextLabel({}, TextStyle{16, 800}, header_);
  title_->setObjectName(QStringLiteral("node_sheet_title"));
  buttons_ = new QWidget(header_);
  auto* buttonRow = new QHBoxLayout(buttons_);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->setSpacing(4);
  if (actions_.onUpdateSub) {
    update_ = new IconTextButton(Icon::cloudDownload, L().homeUpdateSub(), buttons_);
    update_->setObjectName(QStringLiteral("node_sheet_update"));
    connect(update_, &QAbstractButton::clicked, this,
            [this] { spawn(runUpdate(), QStringLiteral("nodeSheetUpdate")); });
    buttonRow->addWidget(update_);
  }
  speed_ = new IconTextButton(Icon::gauge, L().homeSpeedTest(), buttons_);
  speed_->setObjectName(QStringLiteral("node_sheet_speed_test"));
  connect(speed_, &QAbstractButton::clicked, this,
          [this] { spawn(runSpeedTest(), QStringLiteral("nodeSheetSpeedTest")); });
  buttonRow->addWidget(speed_);

  list_ = new NodeListView(this);
  list_->setInsets(kSide - kBorder, 8, 16);
  // The sheet's panel is solid under the list.
  list_->setSolidBackground([] { return kDialogFill(); });
  // The list gets an empty function, not a wrapper around one, when there is no retest action.
  list_->setActions([this](int i) { spawn(pick(i), QStringLiteral("nodeSheetPick")); },
                    actions_.onRetest ? std::function<void(int)>([this](int i) {
                      spawn(actions_.onRetest(this, i), QStringLiteral("nodeSheetRetest"));
                    })
                                      : std::function<void(int)>());
  empty_ = new TextLabel(L().homeNoServersAvailable(), TextStyle{14, 500}, this);
  empty_->setObjectName(QStringLiteral("node_sheet_empty"));
  empty_->setColour(kInkSoft);
  empty_->setAlignment(Qt::AlignCenter);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kBorder, 4, kBorder, 0);
  column->setSpacing(0);
  column->addWidget(header_);
  // The list and the empty text have the same stretch because sync() shows just one of them at a
  // time, and that one fills the rest of the sheet.
  column->addWidget(list_, 1);
  column->addWidget(empty_, 1);
  sync();
}

// Runs on every change of the connection as well as around the sheet's own actions, so it must
// stay cheap when little has changed. The texts are set before placeHeader(), which measures them.
void NodeSheet::sync() {
  NodeTileSource source;
  source.rows = actions_.rows();
  const int n = source.count();
  title_->setText(L().homeNodeSheetTitle(arg::ServerCount{n}));
  const bool refreshing = actions_.refreshing();
  const bool testing = actions_.testing();
  if (update_) {
    update_->setEnabled(!refreshing && !testing && !actions_.updateBlocked());
    update_->setState(Icon::cloudDownload,
                      refreshing ? L().homeUpdatingSub() : L().homeUpdateSub(), refreshing);
  }
  speed_->setEnabled(!testing && !refreshing);
  speed_->setState(Icon::gauge, testing ? L().homeTesting() : L().homeSpeedTest(), testing);
  empty_->setText(L().homeNoServersAvailable());

  source.regionCodes = actions_.regionCodes();
  source.selected = actions_.selected();
  // Only a refresh makes the rows busy. During a latency round they can still be picked, while
  // both buttons are off.
  source.busy = refreshing;
  source.hasRetest = static_cast<bool>(actions_.onRetest);
  source.isPending = actions_.isPending;
  source.isRetesting = actions_.isRetesting;
  // The tile function borrows the local `source`, so it is valid only during this call.
  list_->nodes()->sync(n, [&source](int i) { return source.tileAt(i); }, this);
  list_->setVisible(n > 0);
  empty_->setVisible(n == 0);
  placeHeader();
}

void NodeSheet::placeHeader() {
  // The buttons sit beside the title, or under it when both do not fit.
  // Measuring shapes the texts, so it is done again only when a text or
  // the width changed, not on every sync.
  QStringList texts{title_->text(), speed_->label()};
  if (update_) texts.append(update_->label());
  auto* box = qobject_cast<QBoxLayout*>(header_->layout());
  if (box && texts == headerTexts_ && width() == headerWidth_) return;
  headerTexts_ = texts;
  headerWidth_ = width();
  // The first call makes the layout; later calls keep it and change only its direction, spacing
  // and alignment.
  if (!box) {
    box = new QBoxLayout(QBoxLayout::LeftToRight, header_);
    box->setContentsMargins(kSide - kBorder, 0, kSide - kBorder, 12);
    box->addWidget(title_, 1);
    box->addWidget(buttons_, 0);
  }
  // Equals the header's width less its own margins: at 640 px, 640 - 2 - 2 * 15 = 608. A 200 px
  // title with 390 px of buttons needs 602 and stays on one line; with 400 px of buttons it needs
  // 612 and they go below.
  const int room = width() - 2 * kSide;
  const bool fits =
      title_->sizeHint().width() + kTitleGap + buttons_->sizeHint().width() <= room;
  box->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  box->setSpacing(fits ? kTitleGap : 6);
  box->setAlignment(buttons_, fits ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft);
}

void NodeSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A change of height alone, as when the sheet is dragged, cannot alter what fits.
  if (event->size().width() != event->oldSize().width()) placeHeader();
}

// An 800 px window gives a 640 px sheet, so a row is 640 - 2 - 30 = 608 px less the scroll bar.
// This must follow the margins and insets set in the constructor, or the width differs from that
// of the real rows.
int NodeSheet::rowWidthIn(int windowWidth) {
  return std::min(windowWidth, kMaxWidth) - 2 * kBorder - kScrollBarWidth - 2 * (kSide - kBorder);
}

// Does nothing without a route, after the route is destroyed or once it is no longer active, so a
// late or second call cannot pop another route.
void NodeSheet::closeSheet() {
  if (route_ && route_->isActive()) route_->pop();
}

QCoro::Task<> NodeSheet::pick(int index) {
  QPointer<NodeSheet> self(this);
  // The actions stay with this step while the sheet goes.
  const NodeSheetActions actions = actions_;
  // Asked before the pick, since the answer decides the order: a reconnect closes the sheet first
  // and never touches it again, while any other pick leaves it open until the selection is made.
  if (actions.needsReconnect(index)) {
    closeSheet();
    QCoro::Task<> picked = actions.onPick(index);
    co_await picked;
    co_return;
  }
  QCoro::Task<> picked = actions.onPick(index);
  co_await picked;
  // The user may have closed the sheet during the wait; the members are then gone, and only the
  // local copies are usable.
  if (!self) co_return;
  self->sync();
  self->closeSheet();
}

// The action is copied into the coroutine's frame because the sheet, and actions_ with it, may go
// during the wait. A lambda that is itself a coroutine keeps its captures in the function object,
// which must therefore live until the task ends.
QCoro::Task<> NodeSheet::runSpeedTest() {
  QPointer<NodeSheet> self(this);
  const auto action = actions_.onSpeedTest;
  sync();
  co_await action();
  if (self) self->sync();
}

QCoro::Task<> NodeSheet::runUpdate() {
  QPointer<NodeSheet> self(this);
  const auto action = actions_.onUpdateSub;
  // Holds the sheet weakly, so the update flow may keep this function and call it after the sheet
  // is gone.
  const std::function<void()> close = [self] {
    if (self) self->closeSheet();
  };
  QCoro::Task<> updating = action(close);
  co_await updating;
  if (self) self->sync();
}

QCoro::Task<> showNodeSheet(QWidget* context, NodeSheetActions actions,
                            std::shared_ptr<ScreenConnection> connection) {
  RouteOptions options;
  options.heights = SheetHeights{0.7, 0.4, 0.92};
  options.maxWidth = NodeSheet::kMaxWidth;
  // Built and awaited by name: temporaries inside a co_await expression are
  // destroyed twice by GCC 12.
  const RouteBuilder build = [actions = std::move(actions), connection](OverlayRoute* route) {
    auto* sheet = new NodeSheet(actions, route);
    // With the sheet as the receiver, Qt drops this connection when the sheet is destroyed. The
    // sheet gets its own copy of the actions.
    QObject::connect(connection.get(), &ScreenConnection::changed, sheet, &NodeSheet::sync);
    return sheet;
  };
  QCoro::Task<std::optional<bool>> shown = showBottomSheet<bool>(context, build, options);
  co_await shown;
}

namespace {

// Each callback that asks the connection holds a shared pointer to it, so the connection lives as
// long as some copy of the actions does. The page is held weakly, since it can go while the
// actions remain, and may be null from the start.
NodeSheetActions actionsFor(QWidget* page, const std::shared_ptr<ScreenConnection>& connection,
                            std::function<QCoro::Task<>(std::function<void()> close)> updateSub) {
  const auto c = connection;
  const QPointer<QWidget> shown(page);
  NodeSheetActions actions;
  actions.needsReconnect = [c](int i) { return c->pickNeedsReconnect(i); };
  actions.onPick = [c](int i) { return whileHolding(c, c->select(i, true)); };
  // The context here is the sheet, not the page: NodeSheet passes itself.
  actions.onRetest = [c](QWidget* context, int i) { return retestWithFeedback(context, c, i); };
  actions.onSpeedTest = [c, shown] { return speedTestWithFeedback(shown, c); };
  actions.onUpdateSub = std::move(updateSub);
  actions.isPending = [c](int i) { return c->isLatencyPending(i); };
  actions.regionCodes = [c] { return c->regionCodes(); };
  actions.isRetesting = [c](int i) { return c->isRetesting(i); };
  actions.rows = [c] { return NodeTileSource::rowsOf(*c); };
  actions.selected = [c] { return c->selected(); };
  actions.testing = [c] { return c->roundRunning(); };
  actions.updateBlocked = [c] { return c->subUpdateBlocked(); };
  // Loading the server list counts as refreshing too, so either one turns off both buttons and
  // shows the updating label.
  actions.refreshing = [c] { return c->subRefreshing() || c->nodesLoading(); };
  return actions;
}

}  // namespace

void NodeSheet::rehearse(std::shared_ptr<ScreenConnection> connection, QSize window) {
  NodeSheetActions actions =
      actionsFor(nullptr, connection, [](std::function<void()>) -> QCoro::Task<> { co_return; });
  // A few screens of rows run through the same code as thousands do.
  actions.rows = [c = connection] {
    QList<NodeSheetRow> rows = NodeTileSource::rowsOf(*c);
    // Only ever shortens the list: 30 rows stay 30, and 5000 become 100.
    rows.resize(std::min<qsizetype>(rows.size(), kRehearsedRows));
    return rows;
  };
  NodeSheet sheet(std::move(actions), nullptr);
  sheet.resize(std::min(window.width(), kMaxWidth), window.height());
  // A widget that is never shown gets no layout pass by itself, so it is forced here before the
  // sheet is dropped at the end of the scope.
  sheet.layout()->activate();
}

QCoro::Task<> openNodeSheet(QWidget* page, std::shared_ptr<ScreenConnection> connection,
                            std::function<QCoro::Task<>(std::function<void()> close)> updateSub) {
  // Must come before the sheet is built, as the constructor's sync() already reads the results.
  connection->pruneExpiredLatency();
  NodeSheetActions actions = actionsFor(page, connection, std::move(updateSub));
  QCoro::Task<> sheet = showNodeSheet(page, std::move(actions), connection);
  co_await sheet;
}

}  // namespace tarnwick::app
