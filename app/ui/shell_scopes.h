#pragma once

// Two scopes the main shell puts around its pages, read by pages and kit
// pieces without knowing the shell:
//
// - ShellChrome: whether a bottom tab bar covers the bottom of the page
//   (true when no shell is above the asking widget, so content stays clear
//   of a bar that might be there);
// - PageEntrance: the entrance animation (0..1) of the page being shown, or
//   none.
//
// A scope is a widget holding its content; widgets below it ask with
// `...Of(this)` and, to follow changes, `watch(this, ...)` once they are
// placed under it. PageEntrance notifies only when its animation object is
// replaced, not on every frame of the animation.

#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/ui/motion.h"

namespace tarnwick::app {

class ShellChrome : public QWidget {
  Q_OBJECT

 public:
  explicit ShellChrome(bool hasBottomNav, QWidget* parent = nullptr);

  void setContent(QWidget* content);
  bool hasBottomNav() const { return hasBottomNav_; }
  void setHasBottomNav(bool on);

  static bool hasBottomNavOf(const QWidget* position);
  // Whether a shell's bottom tab bar really lies over `position`: false
  // when no shell is above it (a page the root gate shows alone), where
  // room kept for a bar would stay empty.
  static bool shownBottomNavOf(const QWidget* position);
  // The margins of a main page's content column: 28 px at the sides and
  // 22 px on top when `wide`, else 16 and 12; at the bottom 110 px while a
  // bottom tab bar covers `page`, else 28.
  static QMargins pageMargins(const QWidget* page, bool wide);
  // `onChange` runs when the nearest scope's flag changes, while `asker` lives.
  static void watch(QWidget* asker, std::function<void()> onChange);

 signals:
  void hasBottomNavChanged(bool on);

 private:
  bool hasBottomNav_;
};

class PageEntrance : public QWidget {
  Q_OBJECT

 public:
  explicit PageEntrance(MotionDriver* animation, QWidget* parent = nullptr);

  void setContent(QWidget* content);
  MotionDriver* animation() const { return animation_; }
  void setAnimation(MotionDriver* animation);

  static MotionDriver* maybeOf(const QWidget* position);
  // `onReplace` runs when the nearest scope's animation object is replaced.
  static void watch(QWidget* asker, std::function<void()> onReplace);

 signals:
  void animationReplaced();

 private:
  QPointer<MotionDriver> animation_;
};

}  // namespace tarnwick::app
