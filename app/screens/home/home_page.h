#pragma once

// The home page. Wide (640 px and more): the page header with the notice
// bar and the plan pill, then the connect card beside the column of
// information cards, and the controller's message line hanging into the
// bottom inset. Narrow: the top bar (brand mark, name, update chip), the
// notice bar, the connect card, the cards and the short lines, and the
// message line. Short windows squeeze the gaps by the compact factor.
// sync() updates every widget in place from the connection and the page
// state; it runs on a change of language, palette or announcements, on a
// resize, and on each notification of the connection that changed
// something the page shows (the controller notifies every second).

#include <QWidget>
#include <memory>

#include "app/screens/home/home_page_state.h"

class QBoxLayout;
class QVBoxLayout;

namespace tarnwick::app {

class BrandMark;
class CenteredScroll;
class ConnectCard;
class ContentWidth;
class HeaderPill;
class HomeRightColumn;
class NoticeBar;
class PageHeader;
class TextLabel;
class UpdateSubChip;

class HomePage : public QWidget {
  Q_OBJECT

 public:
  explicit HomePage(HomePageDeps deps, QWidget* parent = nullptr);
  ~HomePage() override;

  HomePageState& state() const { return *state_; }
  ConnectCard* card() const { return card_; }
  HomeRightColumn* rightColumn() const { return column_; }
  TextLabel* footer() const { return footer_; }
  PageHeader* header() const { return header_; }
  HeaderPill* planPill() const { return pill_; }
  QWidget* topBar() const { return topBar_; }
  BrandMark* brandMark() const { return brandMark_; }
  UpdateSubChip* topChip() const { return topChip_; }
  bool wide() const { return wide_; }
  // How many times sync() ran; for tests and the benchmark.
  int syncs() const { return syncs_; }

  void sync();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // What the page shows that a notification of the connection can change.
  struct Steady;
  struct Shown;
  Shown shownNow() const;
  // sync() when a notification changed what the page shows.
  void syncIfChanged();
  // sync() with what the page shows now, `shown`, already worked out.
  void syncTo(Shown&& shown);
  // Brings `shown` in when it differs from the last only in what moves
  // every second while connected: the duration and the traffic rates.
  void syncMoving(Shown&& shown);

  void queueSync();
  // The update chip's action: the page's update-servers flow.
  std::function<void()> updateSubAction();
  void syncTopBar(bool refreshing);
  void syncPill();
  bool hasNotices() const;

  HomePageState* state_ = nullptr;
  CenteredScroll* scroll_;
  ContentWidth* width_;
  PageHeader* header_;
  NoticeBar* wideNotices_ = nullptr;
  HeaderPill* pill_;
  QWidget* topBar_;
  BrandMark* brandMark_;
  TextLabel* appName_;
  UpdateSubChip* topChip_;
  NoticeBar* narrowNotices_ = nullptr;
  QWidget* noticeGap_;
  QWidget* headerGap_;
  QWidget* rowHolder_;
  QBoxLayout* row_;
  ConnectCard* card_;
  HomeRightColumn* column_;
  QWidget* footerGap_;
  TextLabel* footer_;
  bool wide_ = true;
  int syncs_ = 0;
  std::unique_ptr<Shown> shown_;  // as of the last sync()
  bool syncQueued_ = false;
};

}  // namespace tarnwick::app
