#pragma once

// The header that opens every main page, with the double rule painted
// below it, and the two small pieces that sit in its trailing slot: the
// tilted status pill and the small gradient button.

#include <QGraphicsEffect>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/ui/text_label.h"

namespace tarnwick::app {

class InkWell;

// Title (26 px, weight 900, one line) over a subtitle (12.5 px, inkSoft);
// an optional middle view and trailing view. Without a middle view the
// titles take the free width and the trailing view its natural width; with
// one, titles, middle and trailing slot share the row 3 : 5 : 3 (the middle
// with 20 px either side), the trailing slot empty when there is no view.
class PageHeader : public QWidget {
  Q_OBJECT

 public:
  PageHeader(QString title, QString subtitle, QWidget* middle = nullptr,
             QWidget* trailing = nullptr, QWidget* parent = nullptr);

  TextLabel* titleLabel() const { return title_; }
  TextLabel* subtitleLabel() const { return subtitle_; }
  ~PageHeader() override;
  // With a middle view: hides it and gives the row back to the titles and
  // the trailing view's natural width, or shows it again (3 : 5 : 3).
  void setMiddleShown(bool shown);
  bool middleShown() const { return middleShown_; }

  // The rule: two 1.2 px lines in kInk, 6 px and 8.8 px below the bottom.
  static constexpr qreal kRuleGap = 6;
  static constexpr qreal kRuleStep = 2.8;
  static constexpr qreal kRuleWidth = 1.2;
  // Room a page leaves below the header for the rule.
  static constexpr int kRuleRoom = 10;

 protected:
  bool event(QEvent* event) override;

 private:
  // The rule lies below the header, outside its rectangle: a widget of its
  // own beside the header in the header's parent, kept under it. (Painted
  // by an effect around the header, every change within the header, such as
  // a turning announcement, would render the whole header again.)
  void placeRule();

  TextLabel* title_;
  TextLabel* subtitle_;
  QWidget* titles_ = nullptr;
  QWidget* middleSlot_ = nullptr;
  QWidget* trailingSlot_ = nullptr;
  bool middleShown_ = false;
  QPointer<QWidget> rule_;
};

// An outlined pill tilted slightly counter-clockwise: kGood when `good`,
// else kWarn. The tilt does not change its layout size: the tilted corners
// are painted beyond the widget's box, by an effect set on it.
class HeaderPill : public QWidget {
  Q_OBJECT

 public:
  HeaderPill(QString text, bool good, QWidget* parent = nullptr);

  void set(QString text, bool good);
  const QString& text() const { return text_; }
  bool good() const { return good_; }
  QColor colour() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr qreal kTilt = -0.05;  // radians

  // Paints the pill with its upright box at `box`, tilted about its centre.
  void paintTilted(QPainter& painter, const QRectF& box) const;

 private:
  QString text_;
  bool good_;
};

// A small button filled with the brand gradient; without a tap action it is
// drawn at 60 % opacity and ignores taps.
class MiniGradientButton : public QWidget {
  Q_OBJECT

 public:
  MiniGradientButton(QString label, std::function<void()> onTap, QWidget* parent = nullptr);

  // A new label and tap action (none: disabled), in place.
  void set(QString label, std::function<void()> onTap);
  QString label() const;
  qreal paintOpacity() const { return enabled_ ? 1.0 : 0.6; }
  InkWell* inkWell() const { return ink_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool enabled_;
  TextLabel* text_;
  InkWell* ink_;
};

}  // namespace tarnwick::app
