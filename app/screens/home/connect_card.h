#pragma once

// The connect card of the home page: the connection seal, the status title
// and subtitle, the connect button, and the two labelled choices (routing
// mode with the rule-source row below it in Smart mode, and the connection
// way). The page fills it from the controller at every notification
// through set(); nothing is rebuilt, so focus, hover and running animations
// survive the controller's 1 s tick.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/controls.h"
#include "app/ui/motion.h"

class QVBoxLayout;

namespace tarnwick::app {

class ConnectButton;
class ConnectionSeal;
class InkWell;
class SqueezeGap;
class SqueezeScope;
class TextLabel;

// A one-line title that cross-fades to a new text over 260 ms: the old one
// fades out during the first half, the new one in during the second (an
// ease curve on 0.5..1 for both). Only a changed text animates; under
// reduced motion it changes at once. It announces its text to
// accessibility as a live region would.
class CrossFadeTitle : public QWidget {
  Q_OBJECT

 public:
  explicit CrossFadeTitle(QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  // The outgoing text while it fades, else empty.
  QString outgoing() const { return fade_.isRunning() ? old_ : QString(); }
  bool fading() const { return fade_.isRunning(); }
  // Opacities of the new and the outgoing text now.
  qreal incomingOpacity() const;
  qreal outgoingOpacity() const;

  QSize sizeHint() const override;

  static constexpr std::chrono::milliseconds kSwitch{260};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QString old_;
  MotionDriver fade_{1.0};
};

// The rule-source row below the routing choice: "Rule source", the current
// source and a chevron; a tap opens the custom rules.
class RulesSourceRow : public QWidget {
  Q_OBJECT

 public:
  explicit RulesSourceRow(QWidget* parent = nullptr);
  void set(const QString& title, const QString& value, std::function<void()> onTap);
  QString value() const;
  InkWell* inkWell() const { return ink_; }

 private:
  InkWell* ink_;
  TextLabel* title_;
  TextLabel* value_;
};

// One labelled choice: a label with a help button, the segmented bar, an
// optional rule-source row and an optional description.
struct ModeChoiceModel {
  QString label;
  QList<SegmentedBar::Item> segments;
  QString value;
  std::function<void(const QString&)> onChanged;
  std::optional<QString> description;
  std::function<void()> onHelp;
  // The rule-source row: its value and tap action; none: no row.
  std::optional<QString> footerValue;
  std::function<void()> onFooterTap;
};

class ModeChoice : public QWidget {
  Q_OBJECT

 public:
  explicit ModeChoice(QWidget* parent = nullptr);
  void set(ModeChoiceModel model);

  SegmentedBar* bar() const { return bar_; }
  InkWell* helpButton() const { return help_; }
  TextLabel* labelView() const { return label_; }
  RulesSourceRow* footer() const { return footer_; }
  TextLabel* description() const { return description_; }
  bool footerShown() const;
  bool descriptionShown() const;

 private:
  QVBoxLayout* column_;
  TextLabel* label_;
  InkWell* help_;
  SegmentedBar* bar_ = nullptr;
  QList<SegmentedBar::Item> segments_;
  std::function<void(const QString&)> onChanged_;
  std::function<void()> onHelp_;
  SqueezeGap* footerGap_;
  RulesSourceRow* footer_;
  SqueezeGap* descriptionGap_;
  TextLabel* description_;
};

// Everything the card shows, as the page computes it.
struct ConnectCardModel {
  qreal maxSqueeze = 0;
  QString statusText;
  QString status;
  QString subtitle;
  bool busy = false;
  QString buttonLabel;
  std::function<void()> onPressed;
  bool buttonEnabled = true;
  ModeChoiceModel routing;
  ModeChoiceModel way;
  qreal sealSize = 118;
  qreal fillHeight = 0;
};

// Keeps a place in a layout for a widget that lives elsewhere (a child of
// an ancestor) and lays that widget over it: the widget measures, the slot
// takes what it measures, and the widget follows the slot wherever the
// layouts between them move it.
class LineSlot : public QWidget {
  Q_OBJECT

 public:
  explicit LineSlot(QWidget* line, QWidget* parent = nullptr);
  // Follows the slot's moves relative to the line's parent, an ancestor of
  // the slot; call once the slot is in its place below it.
  void follow();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QWidget* line_;
};

class ConnectCard : public QWidget {
  Q_OBJECT

 public:
  explicit ConnectCard(QWidget* parent = nullptr);
  void set(ConnectCardModel model);
  // The subtitle alone, as set() sets it (the duration that ticks in it).
  void setSubtitle(const QString& subtitle);

  ConnectionSeal* seal() const { return seal_; }
  CrossFadeTitle* title() const { return title_; }
  TextLabel* subtitle() const { return subtitle_; }
  ConnectButton* button() const { return button_; }
  ModeChoice* routing() const { return routing_; }
  ModeChoice* way() const { return way_; }
  SqueezeScope* squeeze() const { return squeeze_; }

 private:
  void applyFill(qreal fillHeight);

  QWidget* panel_;
  SqueezeScope* squeeze_;
  QVBoxLayout* column_;
  ConnectionSeal* seal_;
  CrossFadeTitle* title_;
  TextLabel* subtitle_;
  LineSlot* subtitleSlot_;
  ConnectButton* button_;
  ModeChoice* routing_;
  ModeChoice* way_;
  qreal fillHeight_ = -1;
  // The subtitle's colour moves to a new palette's inkSoft over 260 ms.
  QColor subtitleFrom_, subtitleTo_;
  MotionDriver subtitleColour_{1.0};
};

}  // namespace tarnwick::app
