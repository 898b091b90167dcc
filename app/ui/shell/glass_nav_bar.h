#pragma once
// The main shell's navigation on a narrow window: a bottom tab bar of
// equally wide buttons, 64 px high above the window's bottom safe inset.
#include <QList>
#include <QWidget>
#include <functional>

#include "app/ui/shell/side_nav.h"

namespace tarnwick::app {

class NavButton : public QWidget {
  Q_OBJECT

 public:
  NavButton(Icon icon, QString label, bool selected, std::function<void()> onTap,
            QWidget* parent = nullptr);
  QString label() const { return label_; }
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Icon icon_;
  QString label_;
  bool selected_;
  std::function<void()> onTap_;
  bool down_ = false;
};

class GlassNavBar : public QWidget {
  Q_OBJECT

 public:
  explicit GlassNavBar(QWidget* parent = nullptr);

  void sync(int current, std::function<void(int position)> onSelect, QList<NavItem> items);
  // The window's bottom safe inset (0 on a desktop window).
  void setBottomInset(int inset);
  QList<NavButton*> buttons() const { return buttons_; }

  // 64, plus the inset less 8 when the inset is positive.
  static int barHeight(int bottomInset);
  static constexpr int kRowHeight = 64;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  QList<NavButton*> buttons_;
  int bottomInset_ = 0;
};

}  // namespace tarnwick::app
