/*
 * Puts page content into scope widgets and lets a widget below find its closest scope by walking
 * up its parents. Nothing is cached, so an answer holds for where the asker sits at the moment of
 * the call. The two watch functions use the same walk, once, and connect to the scope they find.
 */
#include "app/ui/shell_scopes.h"

#include <QVBoxLayout>

namespace tarnwick::app {
namespace {

// The walk starts at `position` itself, so a scope passed in finds itself. A null position gives
// nullptr.
template <typename Scope>
Scope* nearest(const QWidget* position) {
  for (const QWidget* w = position; w; w = w->parentWidget()) {
    if (auto* scope = qobject_cast<Scope*>(const_cast<QWidget*>(w))) return scope;
  }
  return nullptr;
}

void holdContent(QWidget* scope, QWidget* content) {
  auto* layout = qobject_cast<QVBoxLayout*>(scope->layout());
  if (!layout) {
    layout = new QVBoxLayout(scope);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  // takeAt hands the item over, and deleting an item leaves its widget alive, so both are released
  // here. The widget goes by deleteLater because it may still be running the handler that led to
  // the swap.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* old = item->widget()) old->deleteLater();
    delete item;
  }
  if (content) layout->addWidget(content);
}

}  // namespace

ShellChrome::ShellChrome(bool hasBottomNav, QWidget* parent)
    : QWidget(parent), hasBottomNav_(hasBottomNav) {}

void ShellChrome::setContent(QWidget* content) { holdContent(this, content); }

void ShellChrome::setHasBottomNav(bool on) {
  if (on == hasBottomNav_) return;
  hasBottomNav_ = on;
  emit hasBottomNavChanged(on);
}

bool ShellChrome::hasBottomNavOf(const QWidget* position) {
  const ShellChrome* scope = nearest<ShellChrome>(position);
  return scope ? scope->hasBottomNav() : true;
}

bool ShellChrome::shownBottomNavOf(const QWidget* position) {
  const ShellChrome* scope = nearest<ShellChrome>(position);
  return scope && scope->hasBottomNav();
}

QMargins ShellChrome::pageMargins(const QWidget* page, bool wide) {
  // With no shell above the page, hasBottomNavOf answers true, so the page gets 110.
  const int bottom = hasBottomNavOf(page) ? 110 : 28;
  return wide ? QMargins(28, 22, 28, bottom) : QMargins(16, 12, 16, bottom);
}

void ShellChrome::watch(QWidget* asker, std::function<void()> onChange) {
  if (ShellChrome* scope = nearest<ShellChrome>(asker)) {
    // `asker` is the connection's context, so its destruction ends the callback. The scope is
    // looked up only now: an asker moved under another scope later keeps following this one.
    connect(scope, &ShellChrome::hasBottomNavChanged, asker, [onChange](bool) { onChange(); });
  }
}

PageEntrance::PageEntrance(MotionDriver* animation, QWidget* parent)
    : QWidget(parent), animation_(animation) {}

void PageEntrance::setContent(QWidget* content) { holdContent(this, content); }

void PageEntrance::setAnimation(MotionDriver* animation) {
  // The stored pointer is a QPointer and turns null when the driver is destroyed, so passing
  // nullptr after that counts as no change.
  if (animation == animation_) return;
  animation_ = animation;
  emit animationReplaced();
}

MotionDriver* PageEntrance::maybeOf(const QWidget* position) {
  const PageEntrance* scope = nearest<PageEntrance>(position);
  return scope ? scope->animation() : nullptr;
}

void PageEntrance::watch(QWidget* asker, std::function<void()> onReplace) {
  if (PageEntrance* scope = nearest<PageEntrance>(asker)) {
    connect(scope, &PageEntrance::animationReplaced, asker, std::move(onReplace));
  }
}

}  // namespace tarnwick::app
