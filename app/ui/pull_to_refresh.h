#pragma once

// A vertical scroll view whose content can be pulled down to refresh: with
// the view scrolled to the top, dragging the content down (or scrolling the
// wheel further up) pulls out a round indicator; pulled far enough, the
// refresh action runs and the indicator spins until it ends. One refresh at
// a time: pulling again meanwhile does nothing.

#include <QCoro/QCoroTask>
#include <QScrollArea>
#include <functional>

#include "app/async/scheduler.h"

namespace tarnwick::app {

class Spinner;

class PullToRefresh : public QScrollArea {
  Q_OBJECT

 public:
  // `stroke` is the indicator's stroke width; the colour is kAccent.
  PullToRefresh(QWidget* content, std::function<QCoro::Task<>()> onRefresh, qreal stroke = 2.5,
                QWidget* parent = nullptr);

  // Runs the action as a completed pull would.
  void refresh();

  bool isRefreshing() const { return refreshing_; }
  // How far the indicator is pulled out, 0..kTrigger and beyond.
  qreal pull() const { return pull_; }

  // Pulling this far (logical px) starts a refresh.
  static constexpr qreal kTrigger = 80;
  static constexpr int kIndicator = 40;

 protected:
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setPull(qreal pull);
  void release();
  QCoro::Task<> run();

  std::function<QCoro::Task<>()> onRefresh_;
  QWidget* indicator_;
  Spinner* spinner_;
  qreal pull_ = 0;
  bool refreshing_ = false;
  bool dragging_ = false;
  qreal dragStart_ = 0;
  TimerHandle wheelRest_;
};

}  // namespace tarnwick::app
