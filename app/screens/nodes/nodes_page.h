#pragma once

// The nodes page, the shell's second page: the whole server list with its
// latencies, a latency round, the automatic choice of the fastest server at
// start-up and, in panel mode, the update of the server list. It follows
// the connection live: every change notification syncs it in place.
//
// At 640 px and wider it opens with the page header; narrower, with a
// smaller title. Picking a server that needs a reconnect shows the home
// page first, where the reconnect is seen.

#include <QCoro/QCoroTask>
#include <QSpacerItem>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/async/scheduler.h"

namespace tarnwick::app {

class NodeListView;
class OutlinedButton;
class PageHeader;
class ScreenConnection;
class Switch;
class TextLabel;

class NodesPage : public QWidget {
  Q_OBJECT

 public:
  // `updateSub` runs the home page's update flow; none without a panel.
  NodesPage(std::function<void()> goHome, std::shared_ptr<ScreenConnection> controller,
            std::function<QCoro::Task<>()> updateSub = {}, QWidget* parent = nullptr);

  // Reads the connection afresh and updates every part in place.
  void sync();
  bool wide() const { return wide_; }

  // Picks server `index` as a tap does.
  void pick(int index);
  // The latency button's action; completes when the round and its dialog end.
  QCoro::Task<> runLatencyRound();

  static constexpr int kWideWidth = 640;

  PageHeader* header() const { return header_; }
  QWidget* narrowHeader() const { return narrowHeader_; }
  OutlinedButton* latencyButton() const { return latency_; }
  OutlinedButton* updateButton() const { return update_; }
  Switch* autoSwitch() const { return auto_; }
  TextLabel* countLabel() const { return count_; }
  NodeListView* list() const { return list_; }
  TextLabel* emptyText() const { return empty_; }
  QWidget* stamp() const { return stamp_; }
  TextLabel* stampText() const { return stampText_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<> runUpdate();
  void syncTexts();
  void place();

  std::function<void()> goHome_;
  std::shared_ptr<ScreenConnection> controller_;
  std::function<QCoro::Task<>()> updateSub_;
  bool wide_ = true;
  bool shownOnce_ = false;
  TimerHandle firstFrame_;

  QWidget* top_;
  PageHeader* header_;
  QSpacerItem* headerGap_;
  QWidget* narrowHeader_;
  TextLabel* narrowTitle_;
  TextLabel* narrowSub_;
  OutlinedButton* update_ = nullptr;
  OutlinedButton* latency_;
  TextLabel* autoTitle_;
  TextLabel* autoSub_;
  Switch* auto_;
  TextLabel* allServers_;
  TextLabel* count_;
  TextLabel* latencyLabel_;
  NodeListView* list_;
  TextLabel* empty_;
  QWidget* stamp_;
  TextLabel* stampText_;
};

}  // namespace tarnwick::app
