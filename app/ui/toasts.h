#pragma once

// Toast messages of the plans, orders and subscription pages, and the
// application's snack-bar host for brief notes elsewhere.
//
// A page owns a ToastController (created with the page, disposed with it)
// and a ToastOverlay over its content that shows the controller's current
// message; only one toast shows at a time and a new one replaces it at once.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/async/scheduler.h"
#include "app/ui/motion.h"

namespace tarnwick::app {

enum class ToastKind { info, success, error };

struct ToastMsg {
  QString text;
  ToastKind kind = ToastKind::info;
  friend bool operator==(const ToastMsg&, const ToastMsg&) = default;
};

class ToastController {
 public:
  explicit ToastController(std::function<void()> onChange);
  ~ToastController() { dispose(); }
  ToastController(const ToastController&) = delete;
  ToastController& operator=(const ToastController&) = delete;

  // Shows `text` now for 3 s (5 s for an error), replacing any message.
  void show(const QString& text, ToastKind kind);
  // Cancels a pending hide; the message stays and the listener is not called.
  void dispose();

  const std::optional<ToastMsg>& current() const { return current_; }

  static std::chrono::milliseconds durationOf(ToastKind kind);

 private:
  std::function<void()> onChange_;
  std::optional<ToastMsg> current_;
  TimerHandle hide_;
};

// The bar of one message: a rounded box in the kind's colour with a white
// icon and white text. It does not react to taps.
class ToastBar : public QWidget {
  Q_OBJECT

 public:
  explicit ToastBar(ToastMsg msg, QWidget* parent = nullptr);
  const ToastMsg& message() const { return msg_; }
  QColor fillColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ToastMsg msg_;
};

// Lies over a page (its last child) and shows the controller's message at
// the bottom: 16 px from the sides and 10 px above the reference line,
// which is the top of the bottom tab bar when the page has one. The bar
// itself stands in the root page stack above every route, so a sheet or
// dialog opened over the page never hides it; it shows while the page does
// and lets taps through to what lies below.
class ToastOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit ToastOverlay(QWidget* page);
  ~ToastOverlay() override;

  // Shows `msg`, or nothing.
  void sync(const std::optional<ToastMsg>& msg);
  ToastBar* bar() const { return bar_; }

  // Distance of the reference line from the bottom.
  static int referenceLine(bool hasBottomNav, int bottomInset);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void place();
  // Where the bar stands: the root page stack, or this overlay when the
  // page stands in none.
  QWidget* layer();

  QPointer<ToastBar> bar_;
};

// The application's one snack-bar area: brief notes at the bottom of the
// root page stack, one at a time, each for its duration, in the palette's
// inverse colours (ink fill, paper text). It lies above the pages and above
// every dialog and sheet, so a note said while one is open stays readable;
// with a bottom tab bar showing it sits above the bar. queue() shows a note after the ones before it; replace() drops them
// all and shows the note now. Notes fade in and out, at once under reduced
// motion.
class SnackBarHost : public QWidget {
  Q_OBJECT

 public:
  // Lies in `area` (the root page stack), above its routes.
  explicit SnackBarHost(QWidget* area);

  void queue(const QString& text, std::chrono::milliseconds duration = kDuration);
  void replace(const QString& text, std::chrono::milliseconds duration = kDuration);

  // The note showing (also while it fades); empty when none.
  QString shownText() const { return current_ ? current_->text : QString(); }
  // The notes waiting behind it.
  QStringList waiting() const;
  qreal opacity() const { return fade_.value().toDouble(); }

  // The host in the root page stack above `context`; nullptr when none.
  static SnackBarHost* of(const QWidget* context);

  QColor fillColour() const;
  QColor textColour() const;

  static constexpr int kMaxWidth = 560;
  static constexpr int kRadius = 4;
  static constexpr std::chrono::milliseconds kDuration{4000};
  static constexpr std::chrono::milliseconds kFade{250};

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Note {
    QString text;
    std::chrono::milliseconds duration;
  };
  void showNext();
  void dismiss();
  void place();
  bool tabBarBelow() const;

  std::optional<Note> current_;
  QList<Note> waiting_;
  TimerHandle hide_;
  MotionDriver fade_{0.0};
  bool leaving_ = false;
};

}  // namespace tarnwick::app
