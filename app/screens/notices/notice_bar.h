#pragma once

// The home header's announcement bar: a one-line carousel of the run's
// announcements, a tap on one opens it in the notice dialog.
//
//   header->addWidget(new NoticeBar(Installed<NoticeFeed>::get("NoticeFeed").notices()));
//
// Without announcements the bar is hidden and takes no space. Otherwise a
// 34 px pager shows one row per announcement; with two or more, page dots
// follow 3 px below, and the pager turns to the next page every 6 s
// (wrapping), until the user drags it once: then it never turns by itself
// again for the life of the bar. The pages turn only while the bar is on
// screen: a bar kept hidden for the other layout, or one in a hidden or
// minimised window, runs no timer and no animation.
//
// While a turn slides, the bar paints a picture of what lies under it and
// says it paints all of itself: the steps of the turn repaint the bar
// alone, not the page and the backgrounds under it. It then paints the
// pager's pictures and the dots too, in the same pass, where they would
// paint themselves. The picture is taken
// as a turn starts and kept for the next as long as the bar's place in the
// window, its size, the screen's pixel ratio, the faces and the palette
// stay the same (what lies under the bar, the page's own backgrounds,
// changes with nothing else).

#include <QList>
#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/async/scheduler.h"
#include "app/panel/airport_api.h"
#include "app/ui/motion.h"
#include "app/ui/observable.h"

namespace tarnwick::app {

class NoticeDots;
class NoticePager;

class NoticeBar : public QWidget {
  Q_OBJECT

 public:
  explicit NoticeBar(Observable<QList<Notice>>& notices, QWidget* parent = nullptr);
  ~NoticeBar() override;

  NoticePager* pager() const { return pager_; }
  NoticeDots* dots() const { return dots_; }
  int current() const;
  bool userDragged() const { return userDragged_; }
  bool autoAdvancing() const { return timer_.isActive(); }
  // The rows, in order.
  QList<QWidget*> rows() const;

  static constexpr int kPagerHeight = 34;
  static constexpr int kDotsGap = 3;
  static constexpr std::chrono::milliseconds kAdvanceEvery{6000};
  static constexpr std::chrono::milliseconds kTurn{320};

  static constexpr const char* kRowName = "notice_row";

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync(const QList<Notice>& notices);
  void syncTimer();
  void advance();
  void onUserDrag();
  void open(int index);
  void follow(qreal offset);
  void useBackdrop(bool use);
  QPixmap backdrop() const;

  QList<Notice> notices_;
  NoticePager* pager_;
  NoticeDots* dots_;
  int count_ = 0;
  bool userDragged_ = false;
  bool onScreen_ = false;
  TimerHandle timer_;
  // What lies under the bar, as the last turn found it; null when unknown.
  QPixmap backdrop_;
  struct BackdropOf {
    QPoint at;
    QSize size;
    qreal ratio = 0;
    int fonts = -1;
    bool operator==(const BackdropOf&) const = default;
  };
  BackdropOf backdropOf_;
};

// The pages: one row per announcement side by side, dragged sideways by the
// user (a page turns when let go past a fifth of the width) and turned by
// turnTo(). A click that was no drag taps the row shown. A turn slides
// pictures of the rows, taken as it starts, and puts the rows back in place
// as it ends: moving the rows themselves every frame would repaint each of
// them, and every kit effect around them, every frame.
class NoticePager : public QWidget {
  Q_OBJECT

 public:
  explicit NoticePager(QWidget* parent = nullptr);

  void setRows(QList<QWidget*> rows);
  QList<QWidget*> rows() const { return rows_; }
  int current() const { return current_; }
  // Where the slide stands, in pages (the current page at rest).
  qreal offset() const { return offset_.value().toDouble(); }
  // Turns to `page` over `duration` (at once under reduced motion).
  void turnTo(int page, std::chrono::milliseconds duration);
  bool turning() const { return offset_.isRunning(); }
  // A turn slides the rows' pictures; whoever follows its steps repaints
  // the pager (place() only marks the last step).
  bool sliding() const { return turning() && !slide_.isEmpty(); }
  // The pictures are on (as a turn starts) or off (as it ends).
  bool slidePictures() const { return !slide_.isEmpty(); }
  // Paints the pictures where the pager's paint event would, for a parent
  // that paints them in its own pass; the pager then paints nothing.
  void paintSlide(QPainter& painter) const;
  void setPaintedByParent(bool painted) { paintedByParent_ = painted; }
  bool paintedByParent() const { return paintedByParent_; }
  // Ends a running turn at its page.
  void settle();

  static constexpr int kDragStart = 6;

 signals:
  void pageChanged(int page);
  // Every step of the slide, and a jump.
  void offsetChanged(qreal offset);
  // A drag by the user began (never for turnTo()).
  void dragStarted();
  void rowTapped(int page);
  // The rows' pictures came or went (see slidePictures()).
  void slidePicturesChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void place();
  void setCurrent(int page);
  void beginSlide();
  void endSlide();
  void parkRows();

  // Far enough below the pager that no row's shadow reaches into it.
  static constexpr int kParkedBelow = 200;

  QList<QWidget*> rows_;
  // Holds the rows side by side, one page wide each, and is what moves: a
  // row moved by itself marks the reach of its shadow as changed (past the
  // pager, where the shadow is clipped away), and the cards beside the bar
  // would repaint; the strip casts no shadow, so moving it marks no more
  // than the pager. Moving the rows with updates off instead would mark
  // every widget in them as they come back on, and paint the pager again
  // from the window down, at every turn.
  QWidget* strip_;
  // The rows' pictures while a turn slides them; empty otherwise.
  QList<QPixmap> slide_;
  // The pictures of the last turn, for the next: a row looks the same as
  // long as its size, the screen's pixel ratio, the faces, the palette and
  // the language do (nothing else about it changes while it is shown).
  struct KeptFor {
    QSize size;
    qreal ratio = 0;
    int fonts = -1;
    bool operator==(const KeptFor&) const = default;
  };
  QList<QPixmap> kept_;
  KeptFor keptFor_;
  int current_ = 0;
  bool paintedByParent_ = false;
  MotionDriver offset_{0.0};  // in pages
  bool pressed_ = false;
  bool dragging_ = false;
  qreal pressX_ = 0;
  qreal pressOffset_ = 0;
};

// The page dots: the current one 14 px wide in the accent colour, the
// others 5 px in inkSoft at 45 %, each 5 px high with 3 px either side;
// width and colour move over 200 ms.
class NoticeDots : public QWidget {
  Q_OBJECT

 public:
  explicit NoticeDots(QWidget* parent = nullptr);
  void setCount(int count);
  // Where the pager's slide stands, in pages: the dots follow it, each
  // step of the slide repainting them once (they run no motion of their
  // own); `repaintLater` false leaves the repaint to the caller.
  void setPosition(qreal position, bool repaintLater = true);
  int count() const { return count_; }
  // How far dot `index` shows as current, 0..1.
  qreal selectionOf(int index) const;
  // The painted width of dot `index`.
  qreal widthOf(int index) const;
  // Paints the dots where their paint event would, for a parent that
  // paints them in its own pass; the dots then paint nothing themselves.
  void paintDots(QPainter& painter);
  void setPaintedByParent(bool painted) { paintedByParent_ = painted; }
  bool paintedByParent() const { return paintedByParent_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int count_ = 0;
  qreal position_ = 0;
  bool paintedByParent_ = false;
  // A dot at rest as painted, kept for its colour and pixel ratio: a turn
  // repaints the dots every frame, and all but the two it moves stand still.
  QPixmap restingDot_;
  QRgb restingColour_ = 0;
};

}  // namespace tarnwick::app
