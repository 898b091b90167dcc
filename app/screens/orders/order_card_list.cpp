#include "app/screens/orders/order_card_list.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QScrollBar>
#include <algorithm>

#include "app/ui/glass.h"

namespace tarnwick::app {
namespace {

const QMargins kCardInsets(16, 14, 16, 14);

// What a card's height depends on, the plan name's lines aside.
int shapeOf(const Order& order) {
  return (order.status == 0 ? 1 : 0) | (order.createdAt ? 2 : 0) | (order.totalAmount ? 4 : 0);
}

Order sampleOf(int shape) {
  Order order;
  order.tradeNo = QStringLiteral("0");
  order.planName = QStringLiteral("0");
  order.status = (shape & 1) != 0 ? 0 : 3;
  if ((shape & 2) != 0) order.createdAt = 0;
  if ((shape & 4) != 0) order.totalAmount = 0;
  return order;
}

int heightAt(const QWidget* widget, int width) {
  const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
  return height >= 0 ? height : widget->sizeHint().height();
}

}  // namespace

OrderCardList::OrderCardList(QAbstractScrollArea* area, MakeCard make, QWidget* parent)
    : QWidget(parent), area_(area), make_(std::move(make)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
  connect(area_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { place(); });
}

OrderCardList::~OrderCardList() = default;

void OrderCardList::setOrders(QList<Order> orders) {
  for (const auto& [index, built] : built_) {
    built.glass->hide();
    built.glass->deleteLater();
  }
  built_.clear();
  orders_ = std::move(orders);
  shapeCounts_.fill(0);
  for (const Order& order : orders_) ++shapeCounts_[static_cast<std::size_t>(shapeOf(order))];
  // Texts may have changed with the orders (a new language): new samples.
  for (auto& sample : samples_) sample.reset();
  width_ = -1;
  heights_.clear();
  if (width() > 0) setWidth(width());
  updateGeometry();
  place();
}

QList<QWidget*> OrderCardList::cards() const {
  QList<QWidget*> cards;
  cards.reserve(static_cast<qsizetype>(built_.size()));
  for (const auto& [index, built] : built_) cards.append(built.card);
  return cards;
}

QWidget* OrderCardList::cardAt(qsizetype index) const {
  const auto it = built_.find(index);
  return it == built_.end() ? nullptr : it->second.card;
}

const QWidget* OrderCardList::sample(int shape) const {
  auto& sample = samples_[static_cast<std::size_t>(shape)];
  if (!sample) sample.reset(brandCard(make_(sampleOf(shape)), kCardInsets));
  return sample.get();
}

int OrderCardList::shapeHeight(const Order& order) const {
  const int shape = shapeOf(order);
  int& height = sampleHeights_[static_cast<std::size_t>(shape)];
  if (height < 0) height = heightAt(sample(shape), width_);
  return height;
}

int OrderCardList::estimateAt(int width) const {
  if (orders_.isEmpty()) return 0;
  int sum = static_cast<int>(orders_.size() - 1) * kGap;
  for (std::size_t shape = 0; shape < shapeCounts_.size(); ++shape) {
    if (shapeCounts_[shape] > 0) {
      sum += static_cast<int>(shapeCounts_[shape]) * heightAt(sample(static_cast<int>(shape)), width);
    }
  }
  return sum;
}

void OrderCardList::setWidth(int width) const {
  if (width == width_ && heights_.size() == static_cast<std::size_t>(orders_.size())) return;
  width_ = width;
  sampleHeights_.fill(-1);
  const auto n = static_cast<std::size_t>(orders_.size());
  heights_.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) heights_[i] = shapeHeight(orders_[static_cast<qsizetype>(i)]);
  topsStale_ = true;
}

void OrderCardList::layOutOffsets() const {
  if (!topsStale_) return;
  tops_.resize(heights_.size() + 1);
  int y = 0;
  for (std::size_t i = 0; i < heights_.size(); ++i) {
    tops_[i] = y;
    y += heights_[i] + kGap;
  }
  tops_[heights_.size()] = y;
  topsStale_ = false;
}

int OrderCardList::total() const {
  layOutOffsets();
  return heights_.empty() ? 0 : tops_.back() - kGap;
}

int OrderCardList::heightForWidth(int width) const {
  // The width the cards are placed at counts what they measured; another
  // one (a layout trying a width) takes every card at its shape's height.
  if (width == width_ && heights_.size() == static_cast<std::size_t>(orders_.size())) return total();
  return estimateAt(width);
}

QSize OrderCardList::sizeHint() const { return {0, width_ >= 0 ? total() : 0}; }

void OrderCardList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void OrderCardList::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  place();
}

void OrderCardList::place() {
  if (placing_) return;
  placing_ = true;
  // Moving the view to hold what lies above it moves the view again: a
  // second pass builds what that brought near.
  for (int pass = 0; pass < 3; ++pass) {
    if (placeOnce() == 0) break;
  }
  placing_ = false;
}

int OrderCardList::placeOnce() {
  QWidget* view = area_->viewport();
  if (orders_.isEmpty() || width() <= 0 || isHidden() || !view->isAncestorOf(this)) return 0;
  setWidth(width());
  layOutOffsets();

  // The view in the list's coordinates, and a screen above and below it.
  const int viewTop = mapFrom(view, QPoint(0, 0)).y();
  const int margin = view->height();
  const int from = viewTop - margin;
  const int to = viewTop + view->height() + margin;
  const auto n = static_cast<qsizetype>(orders_.size());
  // The first card whose bottom lies below `from`, up to the last whose
  // top lies above `to`.
  qsizetype first = std::upper_bound(tops_.begin(), tops_.end() - 1, from) - tops_.begin() - 1;
  first = std::clamp<qsizetype>(first, 0, n - 1);
  if (tops_[static_cast<std::size_t>(first)] + heights_[static_cast<std::size_t>(first)] < from) ++first;
  qsizetype last = first;
  while (last + 1 < n && tops_[static_cast<std::size_t>(last + 1)] < to) ++last;

  for (auto it = built_.begin(); it != built_.end();) {
    if (it->first < first || it->first > last) {
      // Later, not now: the card may be handling the event that scrolled.
      it->second.glass->hide();
      it->second.glass->deleteLater();
      it = built_.erase(it);
    } else {
      ++it;
    }
  }

  int grewAbove = 0;
  bool changed = false;
  for (qsizetype index = first; index <= last && index < n; ++index) {
    auto it = built_.find(index);
    if (it == built_.end()) {
      QWidget* card = make_(orders_[index]);
      QWidget* glass = brandCard(card, kCardInsets);
      glass->setParent(this);
      it = built_.emplace(index, Built{glass, card}).first;
    }
    // Every card near the view answers for its own height, each time: a
    // wrapped name, or a text that changed its size, moves what follows.
    const auto i = static_cast<std::size_t>(index);
    const int height = heightAt(it->second.glass, width_);
    if (height != heights_[i]) {
      if (tops_[i] < viewTop) grewAbove += height - heights_[i];
      heights_[i] = height;
      topsStale_ = true;
      changed = true;
    }
  }
  layOutOffsets();
  for (const auto& [index, built] : built_) {
    const auto i = static_cast<std::size_t>(index);
    const QRect rect(0, tops_[i], width_, heights_[i]);
    if (built.glass->geometry() != rect) built.glass->setGeometry(rect);
    if (built.glass->isHidden()) built.glass->show();
  }
  if (!changed) return 0;
  updateGeometry();
  if (grewAbove == 0) return 0;
  // Hold what the user sees where it was: the scroll range first takes
  // the new height, then the view moves by what grew above it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QScrollBar* bar = area_->verticalScrollBar();
  bar->setValue(bar->value() + grewAbove);
  return grewAbove;
}

}  // namespace tarnwick::app
