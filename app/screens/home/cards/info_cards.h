#pragma once

// The home page's information cards beside or below the connect card: the
// plan (HomeSubCard), the online devices (DeviceCard), the traffic rates
// with their charts (SpeedCards), and the update-servers chip shared by the
// plan card and the narrow top bar. The server card is in node_card.h.
//
// Each card is made once and then given new values with set(); the page
// calls it from its sync() at every controller notification, so hover,
// focus and running animations survive. A card with `fill` sits in a
// column of fixed height and spreads its blocks over it (first at the top,
// last at the bottom); without it the blocks keep their natural height.

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"

class QSpacerItem;
class QVBoxLayout;

namespace tarnwick::app {

class GlassTappable;
class Spinner;
class TextLabel;

// A one-button glass dialog: `title`, `body` as dialog text and one primary
// action, `okLabel` or the catalogue's "ok" when empty. The barrier also
// closes it. Completes when it closes.
QCoro::Task<> showInfoDialog(QWidget* context, QString body, QString title, QString okLabel = {});

// A column of blocks with fixed gaps before each. With fill, the free
// height goes into the gaps, so the first block stays at the top and the
// last at the bottom; without, it goes below the last block.
class BlockColumn {
 public:
  explicit BlockColumn(QVBoxLayout* layout) : layout_(layout) {}
  void add(QWidget* block, int gapBefore = 0);
  void setFill(bool fill);
  // Shows or hides a block with its gap.
  void setBlockVisible(QWidget* block, bool visible);

 private:
  void applyGap(int index);

  QVBoxLayout* layout_;
  QList<QWidget*> blocks_;
  QList<QSpacerItem*> gaps_;
  QList<int> gapSizes_;
  QSpacerItem* tail_ = nullptr;
  bool fill_ = false;
  bool filled_ = false;  // setFill() ran once
};

// The rate chart: a filled area under a line through the samples, scaled
// from 0 to the largest sample. Draws nothing with fewer than two samples
// or no area.
class Sparkline : public QWidget {
 public:
  explicit Sparkline(QWidget* parent = nullptr);
  void setValues(QList<qint64> values);
  void setColour(std::function<QColor()> colour);
  const QList<qint64>& values() const { return values_; }
  // The chart's points in a w x h area.
  static QList<QPointF> points(const QList<qint64>& values, qreal w, qreal h);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<qint64> values_;
  std::function<QColor()> colour_;
};

struct UpdateSubChipData {
  bool refreshing = false;
  bool enabled = true;
  std::function<void()> onTap;
  bool compact = false;
  qreal height = 28;
};

// The update-servers chip: a refresh icon (a turning ring while
// refreshing) and, unless compact, its label. Only an enabled chip that is
// not refreshing reacts; a tap on an inactive one is taken and ignored.
class UpdateSubChip : public QAbstractButton {
  Q_OBJECT

 public:
  explicit UpdateSubChip(UpdateSubChipData data = {}, QWidget* parent = nullptr);
  void set(UpdateSubChipData data);
  const UpdateSubChipData& data() const { return data_; }

  bool active() const { return data_.enabled && !data_.refreshing; }
  QString label() const;
  // The colour of the icon and the label now.
  QColor colour() const;

  // The chip's full width with its label, or infinity when the label
  // alone is wider than kMaxLabel (the chip can only be compact).
  static qreal fullWidth(bool refreshing);
  static qreal fullWidthOf(const QString& label);
  static TextStyle labelStyle() { return TextStyle{12.5, 700, 0, 1.1}; }
  static constexpr qreal kMaxLabel = 132;
  static constexpr qreal kInfinite = std::numeric_limits<qreal>::infinity();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void changed();

  UpdateSubChipData data_;
  bool shownOnce_ = false;  // set() ran once
  Spinner* ring_;
};

struct HomeSubCardData {
  std::function<void()> onUpdate;  // none: no chip
  bool refreshing = false;
  bool updateEnabled = true;
  QString title;  // the plan's name, or the no-plan text
  QString usedText;
  QString totalText;
  qreal usedFraction = 0;
  int nodeCount = 0;
  std::optional<QString> expiryLine;
  std::function<void()> onManage;  // none: no manage text and chevron
  bool hasPlan = false;
  bool fill = false;
};

// The plan card: the title row (title, update chip, manage), the plan's
// name with the server count, used and total with the usage bar, and the
// expiry line.
class HomeSubCard : public QWidget {
  Q_OBJECT

 public:
  explicit HomeSubCard(HomeSubCardData data = {}, QWidget* parent = nullptr);
  void set(HomeSubCardData data);
  const HomeSubCardData& data() const { return data_; }

  // The title row's height: the taller of the title and the manage text
  // (only with an action), at least 18.
  static qreal titleRowHeight(bool withManage);
  static TextStyle titleStyle() { return TextStyle{13.5, 800}; }
  static TextStyle manageStyle() { return TextStyle{12.5, 700}; }

  // What the title row shows at width `available`: whether the chip is
  // compact and whether the manage text is shown.
  struct TitleRowFit {
    bool chipCompact = false;
    bool manageShown = false;
  };
  static TitleRowFit fitTitleRow(qreal available, bool withUpdate, bool refreshing, bool withManage);

  UpdateSubChip* chip() const { return chip_; }
  TextLabel* manageText() const { return manage_; }
  // The usage bar's colour and value now.
  QColor barColour() const;
  qreal barValue() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitRow();

  HomeSubCardData data_;
  GlassTappable* card_;
  std::unique_ptr<BlockColumn> column_;
  QWidget* titleRow_;
  TextLabel* title_;
  UpdateSubChip* chip_;
  TextLabel* manage_;
  IconView* manageChevron_;
  TextLabel* name_;
  TextLabel* count_;
  TextLabel* used_;
  TextLabel* total_;
  QWidget* bar_;
  QWidget* expiryRow_;
  TextLabel* expiry_;
  TextLabel* autoUpdate_;
};

struct DeviceCardData {
  int online = 0;
  std::optional<int> limit;  // below 1 counts as no limit
  std::function<void()> onTap;
  bool detail = false;
  bool fill = false;
};

// The online devices card: the count (of the limit when there is one) and,
// with `detail`, the state row (slots left or all in use).
class DeviceCard : public QWidget {
  Q_OBJECT

 public:
  explicit DeviceCard(DeviceCardData data = {}, QWidget* parent = nullptr);
  void set(DeviceCardData data);
  const DeviceCardData& data() const { return data_; }

  bool hasLimit() const { return data_.limit && *data_.limit >= 1; }
  bool full() const { return hasLimit() && *data_.limit - data_.online < 1; }
  QString countText() const;
  QString stateText() const;
  QString limitText() const;

 private:
  DeviceCardData data_;
  std::optional<bool> shownFull_;  // the state the tints were set for
  GlassTappable* card_;
  std::unique_ptr<BlockColumn> column_;
  TextLabel* title_;
  TextLabel* help_;
  TextLabel* count_;
  TextLabel* sub_;
  QWidget* detailRow_;
  IconView* stateIcon_;
  TextLabel* state_;
  TextLabel* limitLabel_;
};

struct SpeedCardsData {
  QString downText;
  QString upText;
  QList<qint64> downHistory;
  QList<qint64> upHistory;
  bool wide = false;
  bool fill = false;
};

// One half of the speed card: icon and label, the rate, and its chart.
class SpeedHalf : public QWidget {
 public:
  SpeedHalf(Icon icon, QString label, QWidget* parent = nullptr);
  void set(const QString& value, const QList<qint64>& history, bool fill);
  void setLabel(const QString& text);
  Sparkline* chart() const { return chart_; }
  QString value() const;

 private:
  TextLabel* label_;
  QWidget* value_;
  Sparkline* chart_;
  QVBoxLayout* layout_;
  std::unique_ptr<BlockColumn> column_;
};

// The traffic card: download and upload halves of equal width, charts only
// in the wide layout.
class SpeedCards : public QWidget {
  Q_OBJECT

 public:
  explicit SpeedCards(SpeedCardsData data = {}, QWidget* parent = nullptr);
  void set(SpeedCardsData data);
  SpeedHalf* down() const { return down_; }
  SpeedHalf* up() const { return up_; }

 private:
  SpeedHalf* down_;
  SpeedHalf* up_;
};

}  // namespace tarnwick::app
