#pragma once

// The one dialog style of the application: the glass dialog frame, its
// text buttons and its body text. The frame is shown by an overlay route
// (overlay_routes.h), which centres it on the root page stack.

#include <QAbstractButton>
#include <QLayout>
#include <QList>
#include <QScrollArea>
#include <QWidget>
#include <functional>

#include "app/ui/text_label.h"

class QVBoxLayout;

namespace tarnwick::app {

// A flat text button of a dialog's action row. Red when destructive, accent
// when primary (destructive wins), inkSoft otherwise; weight 800 with either
// flag. Without a press action it is shown disabled and does nothing. It
// never closes the dialog itself: the press action does.
class GlassDialogAction : public QAbstractButton {
  Q_OBJECT

 public:
  GlassDialogAction(QString label, std::function<void()> onPress, bool primary = false,
                    bool destructive = false, QWidget* parent = nullptr);

  // The label's colour and weight as painted now.
  QColor labelColour() const;
  int labelWeight() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool primary_, destructive_;
};

// The dialog frame: optional title, a scrolling body, and the action row
// when there are actions. 420 px wide unless the route has less room.
class GlassDialog : public QWidget {
  Q_OBJECT

 public:
  GlassDialog(QString title, QWidget* content, QList<QWidget*> actions = {},
              QWidget* parent = nullptr);

  // The standard body text: 14 px, line height 1.55, inkSoft, wrapping.
  static TextLabel* text(const QString& text);

  static constexpr int kWidth = 420;
  static constexpr qreal kRadius = 8;

  QScrollArea* body() const { return scroll_; }
  // Replaces the actions, for a dialog whose buttons follow a state; an
  // empty list takes the action row away. The old buttons go at once from
  // the row and are deleted later (one of them may be the one being pressed).
  void setActions(const QList<QWidget*>& actions);
  // The action row; nullptr when the dialog has no actions.
  QWidget* actionRow() const { return actionRow_; }
  TextLabel* title() const { return title_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A body whose size changes (a line shown, a text replaced) asks for the
  // dialog's size again, so the route places it anew.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Tells the route around the dialog that its size may have changed.
  void sizeChanged();

  TextLabel* title_ = nullptr;
  QScrollArea* scroll_;
  QVBoxLayout* column_;
  QVBoxLayout* bodyBox_;
  QWidget* actionRow_ = nullptr;
};

// Lays out widgets in reading order aligned to the end of the row,
// `itemSpacing` apart, wrapping to further lines `lineSpacing` apart, each
// line centred vertically.
class ActionRowLayout : public QLayout {
 public:
  explicit ActionRowLayout(QWidget* parent, int lineSpacing = 4, int itemSpacing = 0);
  ~ActionRowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int lineSpacing_;
  int itemSpacing_;
};

}  // namespace tarnwick::app
