#pragma once

// Pieces the plans and orders pages share: the toast callback they hand the
// purchase flow, their header (the page header with a refresh button when
// wide, a smaller title row when narrow), the round icon of their empty
// views, and their accent button.

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/async/spawn.h"
#include "app/base/diag_log.h"

#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/toasts.h"

namespace tarnwick::app {

class PageHeader;
class Spinner;
class TextLabel;

// The named flags of a toast: an error, else a success, else information.
struct ToastFlags {
  bool error = false;
  bool success = false;
};
using ShopToast = std::function<void(const QString& text, ToastFlags flags)>;
ToastKind toastKindOf(ToastFlags flags);

QColor inkSoftColour();

// Awaits a page's load; what it throws is logged after `logPrefix` and
// counts as no answer, as does a missing loader.
template <typename T>
QCoro::Task<std::optional<T>> loadOrNone(std::function<QCoro::Task<std::optional<T>>()> loader,
                                         QString logPrefix) {
  std::optional<T> answer;
  if (!loader) co_return answer;
  try {
    // Made apart from the wait: GCC destroys temporaries of an awaited
    // expression twice.
    QCoro::Task<std::optional<T>> loading = loader();
    answer = co_await std::move(loading);
  } catch (...) {
    DiagLog::add(logPrefix + describeException(std::current_exception()));
  }
  co_return answer;
}

// Wide: the page header with the title, subtitle and refresh button, 20 px
// below it. Narrow: the title (22 px, one line) beside the refresh button,
// the subtitle below (12.5 px, at most two lines), 14 px below.
class ShopHeader : public QWidget {
  Q_OBJECT

 public:
  explicit ShopHeader(std::function<void()> onRefresh, QWidget* parent = nullptr);

  void setTexts(const QString& title, const QString& subtitle, const QString& refreshTip);
  void setWide(bool wide);
  bool wide() const { return wide_; }

  PageHeader* header() const { return header_; }
  QWidget* compact() const { return compact_; }
  // The refresh button showing now.
  IconButton* refreshButton() const { return wide_ ? wideRefresh_ : narrowRefresh_; }

 private:
  bool wide_ = true;
  PageHeader* header_;
  IconButton* wideRefresh_;
  QWidget* compact_;
  TextLabel* compactTitle_;
  TextLabel* compactSubtitle_;
  IconButton* narrowRefresh_;
};

// A 74 px disc in the glass fill with the glass shadow, holding a 34 px
// icon; the widget leaves room around the disc for the shadow.
class EmptyDisc : public QWidget {
  Q_OBJECT

 public:
  explicit EmptyDisc(QWidget* parent = nullptr);
  void setIcon(Icon icon, std::function<QColor()> colour);
  Icon icon() const { return icon_; }

  static constexpr int kDisc = 74;
  static constexpr int kShadowRoom = 14;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_ = Icon::package;
  std::function<QColor()> colour_;
};

// The centred accent spinner a page shows alone while it loads.
QWidget* loadingView(Spinner** spinner);

// An empty view, centred in its box: the disc, 16 px below it the text
// (centred) and, when given, an action below that. Failed: the no-network
// icon and the text in the warning colour; otherwise the page's own icon in
// the accent colour and the text in secondary ink.
class ShopEmptyView : public QWidget {
  Q_OBJECT

 public:
  ShopEmptyView(TextStyle textStyle, int maxLines, QWidget* action = nullptr,
                QWidget* parent = nullptr);
  void setState(bool failed, Icon calmIcon, const QString& text);

  EmptyDisc* disc() const { return disc_; }
  TextLabel* text() const { return text_; }

 private:
  EmptyDisc* disc_;
  TextLabel* text_;
};

// A pill of text on a tint of its colour (the text takes the colour too).
class TintPill : public QWidget {
  Q_OBJECT

 public:
  TintPill(TextLabel* text, std::function<QColor()> colour, qreal alpha, qreal radius,
           QMargins padding = QMargins(8, 3, 8, 3), QWidget* parent = nullptr);
  TextLabel* label() const { return text_; }
  void setColour(std::function<QColor()> colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TextLabel* text_;
  std::function<QColor()> colour_;
  qreal alpha_;
  qreal radius_;
};

// A row of two texts in different styles on one baseline, `gap` apart
// (the larger first unless `smallFirst`): both sit on the bottom, the
// smaller one lifted by the difference of the two fonts' descents.
QHBoxLayout* baselineRow(TextLabel* large, const TextStyle& largeStyle, TextLabel* small,
                         const TextStyle& smallStyle, int gap, bool smallFirst = false);
// Gives `small` its style and its lift beside a text in `largeStyle`.
void liftToBaseline(TextLabel* small, const TextStyle& largeStyle, const TextStyle& smallStyle);

// A button on the accent decoration with a white label; disabled, the
// strong glass fill with a faint label.
class AccentButton : public QAbstractButton {
  Q_OBJECT

 public:
  AccentButton(QString text, TextStyle style, qreal radius, QMargins padding,
               QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QColor labelColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TextStyle style_;
  qreal radius_;
  QMargins padding_;
};

}  // namespace tarnwick::app
