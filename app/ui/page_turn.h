#pragma once

// PageTurnSwitcher shows one page at a time and turns to the next one like a
// leaf of a paper book: it photographs the old and the new page and paints
// the curl between the two images (page_curl.h). Where a page cannot be
// photographed (a web view), and under reduced motion, the old page fades
// out over the new one instead; under the test runner the switch is
// immediate.
//
//   auto* pages = new PageTurnSwitcher;
//   pages->showPage(false, new LoginScreen(...));          // no turn
//   pages->setPage(true, new MainShell(...), true);       // turns forward
//   connect(pages, &PageTurnSwitcher::finished, ...);
//
// The switcher owns its pages. A page that is replaced stays live (with its
// state) for as long as the transition shows it and is deleted when the
// transition ends.

#include <QImage>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <chrono>
#include <optional>

#include "app/async/scheduler.h"

namespace tarnwick::app {

// An opaque image (without an alpha channel) of `page` on its window
// background, at `ratio` device pixels per logical pixel, or nothing
// with the reason in `error` when it cannot be taken: an empty page, or one
// holding content drawn outside the widget tree (a web view, or a widget
// marked with PageTurnSwitcher::markUnphotographable).
std::optional<QImage> photographPage(QWidget* page, qreal ratio, QString* error);

class PageTurnSwitcher : public QWidget {
  Q_OBJECT

 public:
  enum class Phase { idle, capture, turning, fading };

  explicit PageTurnSwitcher(QWidget* parent = nullptr);
  ~PageTurnSwitcher() override;

  // Shows `page` as the page of `key`, taking ownership. When `key` differs
  // from the current key the switcher turns to it: forward, the old page
  // turns away to the left; backward, the new one turns back in from the
  // left. The same key just replaces the page. A transition still running
  // ends at once and the new one starts from the page that was current.
  // The first page of a switcher shows without a turn.
  void setPage(const QVariant& key, QWidget* page, bool forward);
  // Shows `page` as the page of `key` at once, without a transition.
  void showPage(const QVariant& key, QWidget* page);

  QWidget* currentPage() const { return current_.page; }
  QVariant pageKey() const { return current_.key; }
  Phase phase() const { return phase_; }
  // The page being left while a transition runs.
  QWidget* leavingPage() const { return old_.page; }
  // The images of the turn, front then back; null outside `turning`.
  const QImage& frontImage() const { return front_; }
  const QImage& backImage() const { return back_; }
  // The current turn progress (0..1) or the old page's opacity while fading.
  qreal turnProgress() const;
  qreal fadeOpacity() const;

  // True under the test runner (the same test the log file uses).
  static bool inTest();
  // Marks content that draws outside the widget tree, so a page holding it
  // cross-fades instead of turning.
  static void markUnphotographable(QWidget* widget);

  static constexpr std::chrono::milliseconds kSpreadTurn{640};
  static constexpr std::chrono::milliseconds kPageTurn{540};
  static constexpr std::chrono::milliseconds kFade{220};

 signals:
  // A transition ended (also when a new page change cut it short).
  void finished();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Page {
    QVariant key;
    QPointer<QWidget> page;
    QPointer<QWidget> slot;  // the page on the page background
  };

  QWidget* makeSlot(QWidget* page);
  void replaceCurrent(const QVariant& key, QWidget* page);
  void startFade();
  void capture(int generation);
  void startController(std::chrono::milliseconds duration, bool reverse);
  void frame();
  void finish();
  void arrange();
  void setPhase(Phase phase);

  Phase phase_ = Phase::idle;
  int generation_ = 0;
  Page current_;
  Page old_;
  bool forward_ = true;
  QImage front_;
  QImage back_;

  // The controller: linear progress 0..1 on the scheduler's frames.
  qreal controller_ = 0;
  bool reverse_ = false;
  qint64 startedMs_ = 0;
  std::chrono::milliseconds duration_{0};
  TimerHandle frames_;
  TimerHandle pendingCapture_;

  QWidget* shield_ = nullptr;
  class CurlView;
  CurlView* curl_ = nullptr;
};

}  // namespace tarnwick::app
