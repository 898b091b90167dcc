#pragma once

// The server picker: a bottom sheet over the page that lists the servers
// in the connection's order, each with its region, name and latency, and
// lets the user pick one (which moves a running connection), retest one,
// run a latency round and, in panel mode, update the server list. It
// follows the connection live: every change notification syncs it.
//
//   co_await openNodeSheet(homePage, connection, updateSubscription);
//
// The sheet opens at 70 % of the window's height and is dragged between
// 40 % and 92 %; its list scrolls with the drag. A pick that needs a
// reconnect closes the sheet before the switch starts; any other pick
// closes it once the new selection is shown.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/screens/nodes/node_tile_source.h"

namespace tarnwick::app {

class IconTextButton;
class NodeListView;
class OverlayRoute;
class ScreenConnection;
class TextLabel;

// What the sheet asks and does, all by server index.
struct NodeSheetActions {
  // Picking this row takes a reconnect.
  std::function<bool(int)> needsReconnect;
  std::function<QCoro::Task<>(int)> onPick;
  // Optional: the rows have retest controls. Called with the sheet.
  std::function<QCoro::Task<>(QWidget* context, int)> onRetest;
  std::function<QCoro::Task<>()> onSpeedTest;
  // Optional (panel mode): the update-servers flow, given the sheet's close.
  std::function<QCoro::Task<>(std::function<void()> close)> onUpdateSub;
  std::function<bool(int)> isPending;
  // One region code per row; a list of another length is not used.
  std::function<QStringList()> regionCodes;
  std::function<bool(int)> isRetesting;
  std::function<QList<NodeSheetRow>()> rows;
  std::function<int()> selected;
  std::function<bool()> testing;
  std::function<bool()> updateBlocked;
  std::function<bool()> refreshing;
};

class NodeSheet : public QWidget {
  Q_OBJECT

 public:
  NodeSheet(NodeSheetActions actions, OverlayRoute* route, QWidget* parent = nullptr);

  // Reads everything afresh from the actions.
  void sync();
  // Removes exactly this sheet's route while it is on the stack.
  void closeSheet();

  // The width of a row of the sheet in a window `windowWidth` wide, with
  // the list long enough to scroll.
  static int rowWidthIn(int windowWidth);
  static constexpr int kMaxWidth = 640;
  // Makes, lays out and drops an unseen sheet over `connection`, with an
  // update button, so the first one a user opens is not also the first in
  // the process to run through this code and its parts' first uses.
  static void rehearse(std::shared_ptr<ScreenConnection> connection, QSize window);
  // Picks row `index` as a tap does; completes when the pick is done.
  QCoro::Task<> pick(int index);

  TextLabel* title() const { return title_; }
  IconTextButton* updateButton() const { return update_; }
  IconTextButton* speedButton() const { return speed_; }
  NodeListView* list() const { return list_; }
  TextLabel* emptyText() const { return empty_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> runSpeedTest();
  QCoro::Task<> runUpdate();
  void placeHeader();

  NodeSheetActions actions_;
  QPointer<OverlayRoute> route_;
  QWidget* header_;
  TextLabel* title_;
  QWidget* buttons_;
  IconTextButton* update_ = nullptr;
  IconTextButton* speed_;
  NodeListView* list_;
  TextLabel* empty_;
  // What the header was last placed for.
  QStringList headerTexts_;
  int headerWidth_ = -1;
};

// Opens the sheet with `actions`, synced on every change of `connection`;
// completes when it closes.
QCoro::Task<> showNodeSheet(QWidget* context, NodeSheetActions actions,
                            std::shared_ptr<ScreenConnection> connection);

// The home page's server sheet: first drops latency results past their
// expiry, then opens the sheet over `connection` with the retest and
// latency round of the server lists (their dialogs above `page`) and, when
// given (panel mode), the page's update-servers flow.
QCoro::Task<> openNodeSheet(
    QWidget* page, std::shared_ptr<ScreenConnection> connection,
    std::function<QCoro::Task<>(std::function<void()> close)> updateSub = {});

}  // namespace tarnwick::app
