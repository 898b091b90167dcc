#pragma once

// A server's latency as the server lists and the home page's server card
// show it: testing dots while a round waits for the server, nothing before
// the first result, the timeout word in the danger colour for a failed
// test, else the milliseconds ("86ms") coloured by how fast they are, as a
// small pill or as plain text.

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>

namespace tarnwick::app {

class LatencyDots;
class PaintedText;

// A short text on a pill of its own colour at 15 %: radius 8, padding 8 by
// 3, the text 12 px semibold in the colour.
struct DelayPill {
  QString text;
  QColor colour;

  QSizeF size() const;
  // The pill at its size, centred in `box`.
  void paint(QPainter& painter, const QRectF& box) const;

  static const PaintedText& font();
};

class DelayBadge : public QWidget {
  Q_OBJECT

 public:
  explicit DelayBadge(std::optional<int> delay = std::nullopt, bool pending = false,
                      bool inlineText = false, QWidget* parent = nullptr);

  void setDelay(std::optional<int> delay, bool pending);
  std::optional<int> delay() const { return delay_; }
  bool pending() const { return pending_; }
  QSize sizeHint() const override;

  // Pending or no result: inkSoft; failed: danger; below 200 ms good, below
  // 500 ms warning, else danger.
  static QColor tintFor(std::optional<int> delay, bool pending);
  // "86ms", or the timeout word for a failed test (delay below 0).
  static QString textFor(int delay);
  // The size the badge takes (zero without a result and not pending).
  static QSizeF sizeFor(std::optional<int> delay, bool pending, bool inlineText);
  // The badge centred in `box`; `dotsValue` is the testing dots' animation.
  static void paint(QPainter& painter, const QRectF& box, std::optional<int> delay, bool pending,
                    bool inlineText, qreal dotsValue);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();

  std::optional<int> delay_;
  bool pending_;
  bool inline_;
  LatencyDots* dots_;
};

}  // namespace tarnwick::app
