#pragma once

// The bookkeeping of a layout that holds one item; the kit's one-child
// layouts derive from it and only measure and place.

#include <QLayout>
#include <utility>

namespace tarnwick::app {

class SingleItemLayout : public QLayout {
 public:
  using QLayout::QLayout;
  ~SingleItemLayout() override { delete item_; }

  // A second item replaces the first.
  void addItem(QLayoutItem* item) override {
    delete item_;
    item_ = item;
  }
  int count() const override { return item_ ? 1 : 0; }
  QLayoutItem* itemAt(int i) const override { return i == 0 ? item_ : nullptr; }
  QLayoutItem* takeAt(int i) override { return i == 0 ? std::exchange(item_, nullptr) : nullptr; }
  Qt::Orientations expandingDirections() const override {
    return item_ ? item_->expandingDirections() : Qt::Orientations();
  }

 protected:
  QLayoutItem* item() const { return item_; }

 private:
  QLayoutItem* item_ = nullptr;
};

}  // namespace tarnwick::app
