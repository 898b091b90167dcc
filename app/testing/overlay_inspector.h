#pragma once

// Reads the overlay routes (dialogs, sheets) open on a root page stack, for
// assertions in screen tests, and presses their buttons.
//
//   OverlayInspector overlays(stack);                  // or OverlayInspector::of(page)
//   ASSERT_EQ(overlays.count(), 1);
//   EXPECT_EQ(overlays.top().title, "Couldn't connect");
//   EXPECT_TRUE(overlays.top().body.contains("boom"));
//   EXPECT_EQ(overlays.top().actions, (QStringList{"OK"}));
//   overlays.press(0);                                 // the top route's first action
//   EXPECT_EQ(overlays.describe(), "");                // nothing open (message on failure)
//
// For a glass dialog: `title` is its title, `body` the texts of every text
// label and QLabel in its body joined by "\n" in layout order, `actions` the
// labels of its action buttons in row order. Other content (a bottom sheet)
// gives an empty title, the texts of all its labels as body, and the labels
// of its visible buttons (QAbstractButton with a text) as actions.
// `spinner` says the body shows a progress ring (busy and loading dialogs).

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/ui/controls.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"

namespace tarnwick::app {

struct RouteSnapshot {
  OverlayRoute* route = nullptr;
  RouteKind kind = RouteKind::dialog;
  bool dismissible = true;
  QString title;
  QString body;
  QStringList actions;
  bool spinner = false;
};

class OverlayInspector {
 public:
  explicit OverlayInspector(RootPageStack* stack) : stack_(stack) {}
  // The root page stack above `context`.
  static OverlayInspector of(const QWidget* context) {
    return OverlayInspector(RootPageStack::of(context));
  }

  RootPageStack* stack() const { return stack_; }

  // The routes on the stack, bottom to top; none without a stack.
  QList<RouteSnapshot> routes() const {
    QList<RouteSnapshot> out;
    if (!stack_) return out;
    for (OverlayRoute* route : stack_->routes()) out.append(snapshot(route));
    return out;
  }
  int count() const { return stack_ ? int(stack_->routes().size()) : 0; }
  bool empty() const { return count() == 0; }
  // The top route; an empty snapshot when none is open.
  RouteSnapshot top() const {
    return stack_ && stack_->top() ? snapshot(stack_->top()) : RouteSnapshot{};
  }

  // Clicks action `action` of the route `fromTop` places below the top
  // (0: the top one). False when there is no such route or button.
  bool press(int action, int fromTop = 0) const {
    QAbstractButton* button = actionButton(action, fromTop);
    if (!button) return false;
    button->click();
    return true;
  }
  // Clicks the action labelled `label` of the top route.
  bool press(const QString& label) const {
    const RouteSnapshot t = top();
    const int index = int(t.actions.indexOf(label));
    return index >= 0 && press(index);
  }

  // One line per route, top first: "title | body | [action, action]";
  // "" when none is open. Meant for failure messages and exact checks.
  QString describe() const {
    QStringList lines;
    const QList<RouteSnapshot> all = routes();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      lines.append(it->title + QStringLiteral(" | ") + it->body + QStringLiteral(" | [") +
                   it->actions.join(QStringLiteral(", ")) + QStringLiteral("]"));
    }
    return lines.join(QLatin1Char('\n'));
  }

  static RouteSnapshot snapshot(OverlayRoute* route) {
    RouteSnapshot s;
    s.route = route;
    s.kind = route->kind();
    s.dismissible = route->dismissible();
    QWidget* content = route->content();
    if (!content) return s;
    QWidget* body = content;
    if (auto* dialog = qobject_cast<GlassDialog*>(content)) {
      if (dialog->title()) s.title = dialog->title()->text();
      body = dialog->body()->widget();
    }
    QStringList texts;
    if (body) {
      for (QWidget* w : body->findChildren<QWidget*>()) {
        if (auto* t = qobject_cast<TextLabel*>(w)) {
          texts.append(t->text());
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
          texts.append(l->text());
        } else if (qobject_cast<Spinner*>(w)) {
          s.spinner = true;
        }
      }
      if (auto* t = qobject_cast<TextLabel*>(body)) texts.prepend(t->text());
    }
    s.body = texts.join(QLatin1Char('\n'));
    for (QAbstractButton* b : buttonsOf(content)) s.actions.append(b->text());
    return s;
  }

 private:
  // A dialog's action buttons, or a sheet's visible buttons with a text.
  static QList<QAbstractButton*> buttonsOf(QWidget* content) {
    QList<QAbstractButton*> buttons;
    if (auto* dialog = qobject_cast<GlassDialog*>(content)) {
      if (dialog->actionRow()) buttons = dialog->actionRow()->findChildren<QAbstractButton*>();
      return buttons;
    }
    for (QAbstractButton* b : content->findChildren<QAbstractButton*>()) {
      if (!b->text().isEmpty() && !b->isHidden()) buttons.append(b);
    }
    return buttons;
  }

  QAbstractButton* actionButton(int action, int fromTop) const {
    if (!stack_) return nullptr;
    const QList<OverlayRoute*> all = stack_->routes();
    const int index = int(all.size()) - 1 - fromTop;
    if (index < 0 || index >= all.size()) return nullptr;
    QWidget* content = all[index]->content();
    if (!content) return nullptr;
    const QList<QAbstractButton*> buttons = buttonsOf(content);
    return action >= 0 && action < buttons.size() ? buttons[action] : nullptr;
  }

  QPointer<RootPageStack> stack_;
};

}  // namespace tarnwick::app
