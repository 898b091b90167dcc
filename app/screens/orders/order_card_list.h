#pragma once

// The orders page's column of order cards, 12 px apart, that builds only
// the cards in its scroll area's view and a screen above and below it: a
// list of any length costs about the cards two or three screens hold, to
// refresh, to scroll a step and to resize. A card scrolled far enough away
// goes; it is built again when it comes back.
//
// A card not built stands in with the height a card of its shape (pending
// or not, with a creation time or not, a readable amount or not) has at the
// list's width; once built, its own height counts. So the column is as tall
// as its cards from the start, and a plan name that wraps to a second line
// moves what lies below it (what lies above the view is held in place).

#include <QList>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/panel/airport_api.h"

class QAbstractScrollArea;

namespace tarnwick::app {

class OrderCardList : public QWidget {
  Q_OBJECT

 public:
  // `make` builds the card of an order (the list puts it on its glass).
  using MakeCard = std::function<QWidget*(const Order&)>;
  OrderCardList(QAbstractScrollArea* area, MakeCard make, QWidget* parent = nullptr);
  ~OrderCardList() override;

  // Shows these orders; every card built so far goes.
  void setOrders(QList<Order> orders);
  qsizetype count() const { return orders_.size(); }

  // The cards built now, in the orders' order, and the index of the first.
  QList<QWidget*> cards() const;
  qsizetype firstBuilt() const { return built_.empty() ? -1 : built_.begin()->first; }
  // The card of the order at `index`; null when it is not built.
  QWidget* cardAt(qsizetype index) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

  static constexpr int kGap = 12;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  struct Built {
    QWidget* glass;
    QWidget* card;
  };
  // Heights for another width: every card not built takes its shape's.
  void setWidth(int width) const;
  const QWidget* sample(int shape) const;
  int shapeHeight(const Order& order) const;
  // The column's height at `width` with every card at its shape's height.
  int estimateAt(int width) const;
  void layOutOffsets() const;
  int total() const;
  // Builds the cards near the view and drops the others; how far the
  // cards above the view grew, which the view is then moved by.
  int placeOnce();
  void place();

  QAbstractScrollArea* area_;
  MakeCard make_;
  QList<Order> orders_;
  std::map<qsizetype, Built> built_;
  bool placing_ = false;

  // Per card at width_: its height (its own once built there, else its
  // shape's) and its top.
  mutable int width_ = -1;
  mutable std::vector<int> heights_;
  mutable std::vector<int> tops_;
  mutable bool topsStale_ = true;
  // A card of each shape, measured for its height at width_, and how many
  // orders have each shape.
  mutable std::array<std::unique_ptr<QWidget>, 8> samples_;
  std::array<qsizetype, 8> shapeCounts_{};
  mutable std::array<int, 8> sampleHeights_{};
};

}  // namespace tarnwick::app
