#pragma once
// The main shell's navigation on a wide window, styled like a book's table
// of contents: the brand block, the "Contents" rule, one entry per page with
// a dotted leader and a page numeral, the support entry and the account
// tile. PageFolio prints the current page's numeral under the page area.
// The sign-in screen uses tocNumeral and PageFolio too.
#include <QList>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/l10n/app_locale.h"
#include "app/ui/icons.h"

namespace tarnwick::app {

class InkWell;
class TextLabel;

// The page numeral of a 1-based index: Chinese financial numerals 〇..拾
// for a Chinese locale (or none), decimal digits otherwise.
QString tocNumeral(int index, const std::optional<AppLocale>& locale);

// The word of the contents rule in the locale's language.
QString tocContentsWord(const std::optional<AppLocale>& locale);

// The locale of the catalogue in effect at `position`; none outside any scope.
std::optional<AppLocale> localeAt(const QWidget* position);

// The numeral of page `page` (none for 0 or less) in the locale at
// `position`, read when it is asked for: a widget made before it stood
// under the application's locale scope speaks the scope's language from its
// first paint there.
QString pageNumeralAt(int page, const QWidget* position);

// The x centres of a leader's dots across `width`: 1, 5, 9, ... below it.
QList<qreal> dotLeaderCentres(qreal width);

struct NavItem {
  Icon icon;
  QString label;
};

// One entry: icon, label (at most 108 px), dotted leader, and the numeral
// of its page (none for page 0).
class NavTile : public QWidget {
  Q_OBJECT

 public:
  NavTile(Icon icon, QString label, int page, bool selected, std::function<void()> onTap,
          QWidget* parent = nullptr);

  // A new icon, label or selection, in place: the tile (and a press it
  // holds) stays.
  void set(Icon icon, QString label, bool selected);

  QString label() const { return label_; }
  QString numeral() const { return pageNumeralAt(page_, this); }
  bool selected() const { return selected_; }
  // Where the face paints its parts, for the current width.
  QRectF labelRect() const;
  QRectF leaderRect() const;
  // The label as drawn (elided to its room).
  QString shownLabel() const;

  QSize sizeHint() const override;

  static constexpr qreal kLabelMaxWidth = 108;

 private:
  friend class NavTileFace;
  void describe();
  void paintFace(QPainter& painter, const QRect& rect) const;

  Icon icon_;
  QString label_;
  int page_;
  bool selected_;
  InkWell* ink_;
};

class AccountTile : public QWidget {
  Q_OBJECT

 public:
  AccountTile(QString email, std::function<void()> onTap, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

struct SideNavModel {
  int selected = 0;
  std::function<void(int index)> onSelect;
  QList<NavItem> items;
  QString appName;
  std::function<void()> onSupport;  // none: no support entry
  QString supportLabel;
  std::optional<QString> email;     // none: no account tile
  std::function<void()> onAccount;
};

class SideNav : public QWidget {
  Q_OBJECT

 public:
  explicit SideNav(QWidget* parent = nullptr);

  // Brings the entries up to `model` in place. The tiles stay from sync to
  // sync, so a press on one still taps when a sync comes before its
  // release; they are made anew only when the number of pages or the
  // presence of the support entry changes. Taps reach the callbacks of the
  // latest model.
  void sync(SideNavModel model);
  QList<NavTile*> tiles() const;
  NavTile* supportTile() const { return supportTile_; }
  AccountTile* accountTile() const { return accountTile_; }
  // The word of the contents rule as it is drawn now.
  QString contentsWord() const { return tocContentsWord(localeAt(this)); }

  static constexpr int kWidth = 224;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  void syncAccount();

  SideNavModel model_;
  QWidget* body_ = nullptr;
  TextLabel* appName_ = nullptr;
  // Holds the account tile, or the gap that stands for it.
  QVBoxLayout* accountRow_ = nullptr;
  std::optional<QString> shownEmail_;
  NavTile* supportTile_ = nullptr;
  AccountTile* accountTile_ = nullptr;
};

// "— " + the numeral of its page + " —".
class PageFolio : public QWidget {
  Q_OBJECT

 public:
  explicit PageFolio(int page = 0, QWidget* parent = nullptr);
  void setPage(int page);
  QString text() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int page_;
};

}  // namespace tarnwick::app
