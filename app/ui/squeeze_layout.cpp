#include "app/ui/squeeze_layout.h"

#include <QMouseEvent>
#include <cmath>

#include "app/ui/single_item_layout.h"

namespace tarnwick::app {

// ------------------------------------------------------------------- gap

SqueezeGap::SqueezeGap(qreal height, qreal minHeight, QWidget* parent)
    : QWidget(parent), height_(height), minHeight_(minHeight) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SqueezeGap::setGapHeight(qreal height) {
  if (height == height_) return;
  height_ = height;
  updateGeometry();
}

void SqueezeGap::setMinHeight(qreal minHeight) {
  if (minHeight == minHeight_) return;
  minHeight_ = minHeight;
  updateGeometry();
}

SqueezeScope* SqueezeGap::scope() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* s = qobject_cast<SqueezeScope*>(w)) return s;
  }
  return nullptr;
}

qreal SqueezeGap::effectiveHeight() const {
  const SqueezeScope* s = scope();
  const qreal t = s ? s->currentSqueeze() : 0;
  return height_ - (height_ - minHeight_) * t;
}

QSize SqueezeGap::sizeHint() const { return QSize(0, qRound(effectiveHeight())); }

// ----------------------------------------------------------------- scope

namespace {

void collect(const QObject* parent, QList<SqueezeGap*>& out) {
  for (QObject* o : parent->children()) {
    if (auto* gap = qobject_cast<SqueezeGap*>(o)) {
      out.push_back(gap);
    } else if (qobject_cast<SqueezeScope*>(o)) {
      // A nested scope squeezes its own gaps.
    } else if (o->isWidgetType()) {
      collect(o, out);
    }
  }
}

}  // namespace

// The scope's layout: one child, measured and squeezed as described above.
class SqueezeLayout : public SingleItemLayout {
 public:
  explicit SqueezeLayout(SqueezeScope* scope) : SingleItemLayout(scope), scope_(scope) {
    setContentsMargins(0, 0, 0, 0);
  }

  QSize sizeHint() const override {
    if (!item()) return {};
    const QSize s = item()->sizeHint();
    return {s.width(), squeezed(natural(s.height()))};
  }
  // Less room than the fully squeezed height is allowed: the content then
  // stays too tall and is cut at the scope's bottom.
  QSize minimumSize() const override {
    if (!item()) return {};
    return {item()->minimumSize().width(), 0};
  }
  bool hasHeightForWidth() const override { return item() && item()->hasHeightForWidth(); }
  int heightForWidth(int w) const override { return squeezed(natural(item()->heightForWidth(w))); }

  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    if (!item()) return;
    const QList<SqueezeGap*> gaps = scope_->gaps();
    qreal slack = 0;
    for (const SqueezeGap* g : gaps) slack += g->gapHeight() - g->minHeight();
    qreal t = 0;
    if (scope_->maxSqueeze_ > 0 && slack > 0) {
      const int measured =
          item()->hasHeightForWidth() ? item()->heightForWidth(r.width()) : item()->sizeHint().height();
      t = qBound<qreal>(0, (natural(measured) - r.height()) / slack, scope_->maxSqueeze_);
    }
    if (t != scope_->squeeze_) {
      scope_->squeeze_ = t;
      // The gaps lay out again with the new factor; their parents' layouts
      // see the new heights before the child is placed below.
      for (SqueezeGap* g : gaps) g->updateGeometry();
    }
    item()->setGeometry(r);
  }

 private:
  // The content's height with every gap at its full height, from its
  // height as the gaps stand now.
  qreal natural(int measured) const {
    qreal given = 0;
    for (const SqueezeGap* g : scope_->gaps()) given += g->gapHeight() - g->sizeHint().height();
    return measured + given;
  }
  int squeezed(qreal natural) const {
    return qMax(0, static_cast<int>(std::ceil(natural - scope_->maxSqueeze_ * scope_->slack() - 1e-9)));
  }

  SqueezeScope* scope_;
};

SqueezeScope::SqueezeScope(QWidget* child, qreal maxSqueeze, QWidget* parent) : QWidget(parent) {
  maxSqueeze_ = qBound<qreal>(0, maxSqueeze, 1);
  auto* layout = new SqueezeLayout(this);
  if (child) layout->addWidget(child);
}

void SqueezeScope::setMaxSqueeze(qreal value) {
  const qreal clamped = qBound<qreal>(0, value, 1);
  if (clamped == maxSqueeze_) return;
  maxSqueeze_ = clamped;
  updateGeometry();
  if (layout()) layout()->invalidate();
}

QList<SqueezeGap*> SqueezeScope::gaps() const {
  QList<SqueezeGap*> out;
  collect(this, out);
  return out;
}

qreal SqueezeScope::slack() const {
  qreal s = 0;
  for (const SqueezeGap* g : gaps()) s += g->gapHeight() - g->minHeight();
  return s;
}

// -------------------------------------------------------------- overhang

namespace {

// Transparent, and swallows presses.
class PressCatcher : public QWidget {
 public:
  explicit PressCatcher(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("overhang_catcher"));
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->ignore(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->ignore(); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->ignore(); }
};

}  // namespace

BottomOverhang::BottomOverhang(QWidget* widget, qreal overhang)
    : overhang_(qMax<qreal>(0, overhang)) {
  setContentsMargins(0, 0, 0, 0);
  addWidget(widget);
}

BottomOverhang::~BottomOverhang() {
  // Layouts go while their widget is being destroyed; the catcher is that
  // widget's child and must not be deleted from under it now.
  if (catcher_) catcher_->deleteLater();
}

void BottomOverhang::setOverhang(qreal overhang) {
  const qreal v = qMax<qreal>(0, overhang);
  if (v == overhang_) return;
  overhang_ = v;
  invalidate();
}


int BottomOverhang::reported(int childHeight) const {
  return qMax(0, static_cast<int>(std::round(childHeight - overhang_)));
}

int BottomOverhang::childHeightFor(int width) const {
  if (!item()) return 0;
  return item()->hasHeightForWidth() ? item()->heightForWidth(width) : item()->sizeHint().height();
}

QSize BottomOverhang::sizeHint() const {
  if (!item()) return {};
  const QSize s = item()->sizeHint();
  return {s.width(), reported(s.height())};
}

QSize BottomOverhang::minimumSize() const {
  if (!item()) return {};
  return {item()->minimumSize().width(), reported(item()->minimumSize().height())};
}

bool BottomOverhang::hasHeightForWidth() const { return item() && item()->hasHeightForWidth(); }

int BottomOverhang::heightForWidth(int width) const { return reported(childHeightFor(width)); }

void BottomOverhang::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  if (!item()) return;
  // The child keeps its own height (it may be shorter than the room) and
  // hangs from the top of the box.
  const int h = childHeightFor(r.width());
  item()->setGeometry(QRect(r.x(), r.y(), r.width(), h));
  QWidget* host = parentWidget();
  QWidget* child = item()->widget();
  if (!host || !child) return;
  const int boxBottom = r.y() + reported(h);
  const QRect hanging(r.x(), boxBottom, r.width(), r.y() + h - boxBottom);
  if (hanging.height() <= 0) {
    if (catcher_) catcher_->hide();
    return;
  }
  if (!catcher_) catcher_ = new PressCatcher(host);
  catcher_->setGeometry(hanging);
  // Just above the child, below whatever follows it.
  catcher_->stackUnder(child);
  child->stackUnder(catcher_);
  catcher_->show();
}

}  // namespace tarnwick::app
