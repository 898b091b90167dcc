#pragma once

// Pictures of parts that many rows paint alike (a row's frame, a region
// badge), painted once and then copied: a copy costs far less than filling
// and stroking antialiased rounded shapes, or clipping and scaling a flag,
// on every row of every frame.
//
//   static PaintCache frames(64);
//   frames.draw(painter, box, key, [&](QPainter& p, const QRectF& at) { paintFrame(p, at); });
//
// A picture (an image: the cache needs no display) is kept per key and
// size at the scale of the pixels painted (the screen's pixel ratio, or
// that of a picture taken of the widget); once the cache holds its limit of
// pictures it forgets them all. A cache of opaque pictures (each painted
// over its whole box) keeps them without alpha, so a copy replaces the
// pixels beneath instead of blending with them. Where a copy would
// not land on whole device pixels (a painter turned or scaled unevenly, or
// a box off the pixel grid), the part is painted directly.

#include <QHash>
#include <QPainter>
#include <QImage>
#include <QRectF>
#include <QString>
#include <functional>

namespace tarnwick::app {

class PaintCache {
 public:
  explicit PaintCache(int limit, bool opaque = false) : limit_(limit), opaque_(opaque) {}

  // Draws the picture of `key` into `box`, painting it first with `paint`
  // (given a painter and the box to fill) when it is not kept yet.
  void draw(QPainter& painter, const QRectF& box, const QString& key,
            const std::function<void(QPainter&, const QRectF&)>& paint);

  int size() const { return static_cast<int>(pictures_.size()); }

 private:
  struct Key {
    QString key;
    QSize pixels;
    qreal ratio = 1;
    friend bool operator==(const Key&, const Key&) = default;
    friend size_t qHash(const Key& k, size_t seed = 0) {
      return qHashMulti(seed, k.key, k.pixels.width(), k.pixels.height(), k.ratio);
    }
  };

  int limit_;
  bool opaque_;
  QHash<Key, QImage> pictures_;
};

}  // namespace tarnwick::app
