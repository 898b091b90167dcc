/*
 * Builds and paints a navigation column from a SideNavModel. SideNav::sync() stores the model,
 * rebuilds the widgets when their number has to change, and otherwise passes texts and selection
 * to the standing tiles; taps look up their callback in the stored model. A tile's painting and
 * its geometry queries both go through labelRect() and leaderRect(), so what is drawn and what is
 * reported agree. The locale is not stored: numerals and the contents word find it through the
 * parent chain whenever they are needed, so they depend on where the widget stands.
 */
#include "app/ui/shell/side_nav.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/l10n/app_loc_scope.h"
#include "app/ui/fonts.h"
#include "app/ui/glass.h"
#include "app/ui/painted_text.h"
#include "app/ui/seal_logo.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

const TextStyle kLabelStyle{15, 400};
const TextStyle kLabelSelectedStyle{15, 700};
const TextStyle kNumeralStyle{13.5, 400};
const TextStyle kRuleStyle{12, 400, 4};
const TextStyle kFolioStyle{13, 400, 3};

// Asks kPalette() on every call, so a paint or a colour callback that uses it picks up the palette
// of that moment.
QColor paletteColour(QRgb AppPalette::*field) { return QColor::fromRgba(kPalette().*field); }

// The entries' texts, painted at their styles' own (fractional) sizes.
const PaintedText& labelText(bool selected) {
  // Made on first use and kept, so measuring and painting a label share the same object.
  static const PaintedText regular(kLabelStyle);
  static const PaintedText bold(kLabelSelectedStyle);
  return selected ? bold : regular;
}

const PaintedText& numeralText() {
  static const PaintedText text(kNumeralStyle);
  return text;
}

// The contents rule: a line, the word, another line sharing the width. The
// word is that of the locale where the rule stands when it paints.
class TocRule : public QWidget {
 public:
  TocRule() {
    setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(appFont(kRuleStyle)).height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFont font = appFont(kRuleStyle);
    const QString word = tocContentsWord(localeAt(this));
    const qreal wordWidth = QFontMetricsF(font).horizontalAdvance(word);
    const qreal inner = width() - 44;
    const qreal line = std::max(0.0, (inner - wordWidth - 20) / 2);
    const qreal y = height() / 2.0;
    p.fillRect(QRectF(22, y, line, 1), kGlassStroke());
    p.fillRect(QRectF(22 + line + 20 + wordWidth, y, line, 1), kGlassStroke());
    p.setFont(font);
    p.setPen(paletteColour(&AppPalette::inkSoft));
    p.drawText(QRectF(22 + line + 10, 0, wordWidth + 1, height()), Qt::AlignCenter, word);
  }
};

// The brand block: the seal, the brand name and the fixed lettering.
QWidget* brandBlock(TextLabel* name) {
  auto* block = new QWidget;
  auto* row = new QHBoxLayout(block);
  row->setContentsMargins(20, 10, 16, 0);
  row->setSpacing(10);
  row->addWidget(new SealLogo(46, SealMood::logo, false), 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addStretch();
  // The caller keeps its pointer to this label to change the name later; the layout places it
  // under the block.
  column->addWidget(name);
  auto* lettering = new TextLabel(QStringLiteral("TARNWICK"), TextStyle{10.5, 400, 3.2});
  lettering->setColour([] { return paletteColour(&AppPalette::inkSoft); });
  column->addWidget(lettering);
  column->addStretch();
  row->addLayout(column, 1);
  return block;
}

}  // namespace

QString tocNumeral(int index, const std::optional<AppLocale>& locale) {
  static const QStringList financial = {
      QStringLiteral("〇"), QStringLiteral("壹"), QStringLiteral("贰"), QStringLiteral("叁"),
      QStringLiteral("肆"), QStringLiteral("伍"), QStringLiteral("陆"), QStringLiteral("柒"),
      QStringLiteral("捌"), QStringLiteral("玖"), QStringLiteral("拾")};
  const QString language = locale ? locale->languageCode() : QStringLiteral("zh");
  // The bounds protect the list lookup: 10 gives 拾, while 11 falls through to plain digits even in
  // Chinese.
  if (language == u"zh" && index >= 0 && index <= 10) return financial[index];
  return QString::number(index);
}

QString tocContentsWord(const std::optional<AppLocale>& locale) {
  const QString language = locale ? locale->languageCode() : QStringLiteral("zh");
  if (language == u"zh") {
    // Script or region is enough: zh with region TW and no script gets the traditional word, bare
    // zh or no locale the simplified one.
    const bool traditional = locale && (locale->scriptCode() == u"Hant" ||
                                        locale->regionCode() == u"TW" ||
                                        locale->regionCode() == u"HK");
    return traditional ? QStringLiteral("目錄") : QStringLiteral("目录");
  }
  if (language == u"ja") return QStringLiteral("目次");
  if (language == u"ko") return QStringLiteral("목차");
  if (language == u"ru") return QStringLiteral("Оглавление");
  if (language == u"es") return QStringLiteral("Índice");
  if (language == u"de") return QStringLiteral("Inhalt");
  return QStringLiteral("Contents");
}

// A scope is a child object of the widget it covers, not an ancestor of `position`, so the direct
// children are searched at every step up. The nearest level with a scope wins.
std::optional<AppLocale> localeAt(const QWidget* position) {
  for (const QObject* o = position; o; o = o->parent()) {
    for (const QObject* child : o->children()) {
      if (const auto* scope = qobject_cast<const AppLocScope*>(child)) return scope->locale();
    }
  }
  return std::nullopt;
}

QString pageNumeralAt(int page, const QWidget* position) {
  // Page 0 has to be caught here, since tocNumeral() would turn it into 〇 or 0.
  return page > 0 ? tocNumeral(page, localeAt(position)) : QString();
}

QList<qreal> dotLeaderCentres(qreal width) {
  QList<qreal> xs;
  // The bound is strict: width 10 gives 1, 5 and 9, width 9 gives 1 and 5, and a width of 1 or
  // less gives none.
  for (qreal x = 1; x < width; x += 4) xs.append(x);
  return xs;
}

// Paints the tile; taps go through to the ink well around it.
class NavTileFace : public QWidget {
 public:
  // A plain pointer is enough, as the face sits inside the tile's own ink well and is not used
  // apart from it.
  explicit NavTileFace(const NavTile* tile) : tile_(tile) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    tile_->paintFace(p, rect());
  }

 private:
  const NavTile* tile_;
};

NavTile::NavTile(Icon icon, QString label, int page, bool selected, std::function<void()> onTap,
                 QWidget* parent)
    : QWidget(parent), icon_(icon), label_(std::move(label)), page_(page), selected_(selected) {
  describe();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ink_ = new InkWell(new NavTileFace(this), std::move(onTap), 0);
  layout->addWidget(ink_);
}

void NavTile::set(Icon icon, QString label, bool selected) {
  // sync() calls this for every entry, so unchanged tiles leave here without a repaint.
  if (icon == icon_ && label == label_ && selected == selected_) return;
  icon_ = icon;
  label_ = std::move(label);
  selected_ = selected;
  describe();
  ink_->update();
  update();
}

// Name and accessible texts derive from the label and the selection, so this must run again after
// either changes.
void NavTile::describe() {
  setObjectName(QStringLiteral("navTile:") + label_);
  setAccessibleName(label_);
  setAccessibleDescription(selected_ ? QStringLiteral("button, selected") : QStringLiteral("button"));
}

QSize NavTile::sizeHint() const {
  // Measured in the regular weight even for a selected tile, so selecting it does not change its
  // height. The floor of 18 makes room for the 16 px icon, which stands 2 px above the text's
  // bottom; a 20 px text gives 12 + 20 + 11 = 43.
  const qreal text = labelText(false).height();
  return QSize(SideNav::kWidth, static_cast<int>(std::ceil(12 + std::max(text, 18.0) + 11)));
}

QRectF NavTile::labelRect() const {
  const qreal bottom = height() - 11;
  const qreal numeralWidth = numeralText().width(numeral());
  // What is left after the icon column (47), the right margin (20), the numeral and a 6 px gap on
  // either side of the leader. At width 223 with a 14 px numeral that is 130, so a 90 px label
  // keeps its width and a 150 px one is cut to 108.
  const qreal room = std::max(0.0, (width() - 20) - numeralWidth - 6 - 6 - 47);
  const PaintedText& text = labelText(selected_);
  const qreal natural = text.width(label_);
  const qreal w = std::min({natural, kLabelMaxWidth, room});
  const qreal h = text.height();
  return QRectF(47, bottom - h, w, h);
}

QRectF NavTile::leaderRect() const {
  const QRectF label = labelRect();
  const qreal numeralWidth = numeralText().width(numeral());
  const qreal left = label.right() + 6;
  const qreal right = (width() - 20) - numeralWidth - 6;
  const qreal bottom = height() - 11;
  // For that 90 px label the leader runs from 143 to 183, 40 px with ten dots. When the room
  // itself limits the label, left meets right and no dots are drawn.
  return QRectF(left, bottom - 10, std::max(0.0, right - left), 10);
}

QString NavTile::shownLabel() const {
  // The half pixel absorbs rounding; without it a label whose rectangle was measured from its own
  // text could still be elided.
  return labelText(selected_).elided(label_, labelRect().width() + 0.5);
}

// `r` is the face's rectangle, but the label and leader are computed from the tile's own size, so
// the face must fill the tile. A margin around it would move the text away from the icon and the
// bar.
void NavTile::paintFace(QPainter& p, const QRect& r) const {
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    p.fillRect(r, paletteColour(&AppPalette::accentSoft));
    QPainterPath bar;
    // Starting at -2 pushes the left rounded corners out of sight: 5 px stay visible, rounded on
    // the right side only.
    bar.addRoundedRect(QRectF(-2, 7, 7, r.height() - 14), 2, 2);
    p.fillPath(bar, kAccent());
  }
  const qreal bottom = r.height() - 11;
  paintIcon(p, QRectF(22, bottom - 2 - 16, 16, 16), icon_,
            selected_ ? kAccent() : paletteColour(&AppPalette::inkFaint));
  const QRectF label = labelRect();
  labelText(selected_).paint(p, label.adjusted(0, 0, 1, 0), shownLabel(), kInk(),
                             Qt::AlignLeft | Qt::AlignBottom);
  const QRectF leader = leaderRect();
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(paletteColour(&AppPalette::inkFaint), 0.6));
  for (const qreal x : dotLeaderCentres(leader.width())) {
    p.drawEllipse(QPointF(leader.left() + x, leader.bottom() - 1.5), 0.8, 0.8);
  }
  // The box ends 20 px from the right edge and shares its bottom with the label, so the numerals
  // of all tiles line up on the right.
  numeralText().paint(p, QRectF(leader.right() + 6, 0, r.width() - 20 - leader.right() - 6, bottom),
                      numeral(), paletteColour(&AppPalette::inkSoft), Qt::AlignRight | Qt::AlignBottom);
}

AccountTile::AccountTile(QString email, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("accountTile"));
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(new SealLogo(24, SealMood::logo, true));
  row->addSpacing(9);
  row->addWidget(new TextLabel(std::move(email), TextStyle{12.5}), 1);
  row->addWidget(new IconView(Icon::chevronRight, 18,
                              [] { return paletteColour(&AppPalette::inkSoft); }));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new InkWell(content, std::move(onTap), 4, QMargins(10, 9, 10, 9)));
}

void AccountTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 4, 4);
  p.fillPath(box, kGlassFillStrong());
}

SideNav::SideNav(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sideNav"));
  setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(this);
  // The free pixel on the right is where paintEvent() draws the edge line, so the tiles are 223
  // wide, not kWidth.
  layout->setContentsMargins(0, 0, 1, 0);
}

// Relies on the tiles being made with body_ as their parent, in page order: findChildren() returns
// them in that order and sync() matches them to the items by index. The support tile is a direct
// child too and is left out.
QList<NavTile*> SideNav::tiles() const {
  QList<NavTile*> out;
  if (!body_) return out;
  for (NavTile* t : body_->findChildren<NavTile*>(Qt::FindDirectChildrenOnly)) {
    if (t != supportTile_) out.append(t);
  }
  return out;
}

void SideNav::sync(SideNavModel model) {
  // Compared before model_ is replaced. Going from four pages to five, or gaining a support
  // callback, rebuilds; a new label or another selection does not.
  const bool sameShape = body_ && model.items.size() == model_.items.size() &&
                         bool(model.onSupport) == bool(model_.onSupport);
  model_ = std::move(model);
  if (!sameShape) build();
  appName_->setText(model_.appName);
  const QList<NavTile*> entries = tiles();
  for (int i = 0; i < entries.size(); ++i) {
    // In range because the tiles were either just built from these items or kept for the same
    // number of them.
    const NavItem& item = model_.items[i];
    entries[i]->set(item.icon, item.label, i == model_.selected);
  }
  if (supportTile_) supportTile_->set(Icon::help, model_.supportLabel, false);
  syncAccount();
  update();
}

void SideNav::build() {
  // Deleting the body takes its tiles and labels along, so the pointers into it are cleared or set
  // again below. The shown e-mail is forgotten as well, since the new account row starts out
  // empty.
  delete body_;
  supportTile_ = nullptr;
  accountTile_ = nullptr;
  shownEmail_.reset();
  body_ = new QWidget(this);
  layout()->addWidget(body_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(8);
  appName_ = new TextLabel(model_.appName, TextStyle{20, 900, 2});
  column->addWidget(brandBlock(appName_));
  column->addSpacing(16);
  column->addWidget(new TocRule);
  column->addSpacing(8);
  // The taps read the model of the latest sync.
  for (int i = 0; i < model_.items.size(); ++i) {
    const NavItem& item = model_.items[i];
    // Pages count from 1 because 0 stands for no numeral: the first item shows 壹 in Chinese and 1
    // in English.
    auto* tile = new NavTile(item.icon, item.label, i + 1, i == model_.selected, [this, i] {
                               if (model_.onSelect) model_.onSelect(i);
                             },
                             body_);
    column->addWidget(tile);
  }
  // Takes up the spare height and so pushes the support entry and the account row to the bottom.
  column->addStretch(1);
  if (model_.onSupport) {
    // Only reserves one pixel of height; the visible line is drawn by SideNav::paintEvent().
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(20, 0, 20, 0);
    dividerRow->addWidget(divider);
    divider->setAutoFillBackground(false);
    divider->setObjectName(QStringLiteral("supportDivider"));
    column->addLayout(dividerRow);
    column->addSpacing(10);
    supportTile_ = new NavTile(Icon::help, model_.supportLabel, 0, false, [this] {
                                 if (model_.onSupport) model_.onSupport();
                               },
                               body_);
    column->addWidget(supportTile_);
  }
  accountRow_ = new QVBoxLayout;
  accountRow_->setContentsMargins(0, 0, 0, 0);
  accountRow_->setSpacing(0);
  column->addLayout(accountRow_);
  syncAccount();
}

// Without an e-mail a 14 px gap ends the column; with one, the account
// tile in its row. Made anew only when the e-mail changes.
void SideNav::syncAccount() {
  // The count tells a freshly built row from one that already shows the gap. Without it, no e-mail
  // before and none now would compare equal and the gap would be missing after a rebuild.
  if (accountRow_->count() > 0 && shownEmail_ == model_.email) return;
  shownEmail_ = model_.email;
  // takeAt() hands over the layout item but does not delete the widget it manages, so the tile
  // inside the nested row is deleted on its own. A nested layout is itself the item, and the last
  // delete removes it.
  while (QLayoutItem* item = accountRow_->takeAt(0)) {
    if (QLayout* row = item->layout()) {
      while (QLayoutItem* inner = row->takeAt(0)) {
        delete inner->widget();
        delete inner;
      }
    }
    delete item;
  }
  accountTile_ = nullptr;
  if (!model_.email) {
    accountRow_->addSpacing(14);
    return;
  }
  accountRow_->addSpacing(4);
  accountTile_ = new AccountTile(*model_.email, [this] {
    if (model_.onAccount) model_.onAccount();
  });
  auto* row = new QHBoxLayout;
  row->setContentsMargins(12, 0, 12, 14);
  row->addWidget(accountTile_);
  accountRow_->addLayout(row);
}

void SideNav::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kGlassFillStrong());
  p.fillRect(QRect(width() - 1, 0, 1, height()), kGlassStroke());
  if (supportTile_) {
    // Eleven pixels up is the 10 px spacing plus the divider's own height, so the line falls on
    // the divider. The tile lies inside body_, hence the mapping. At width 224 the line runs from
    // 20 to 203.
    const QPoint at = supportTile_->mapTo(this, QPoint(0, 0));
    p.fillRect(QRect(20, at.y() - 11, width() - 1 - 40, 1), kGlassStroke());
  }
}

PageFolio::PageFolio(int page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName(QStringLiteral("pageFolio"));
}

void PageFolio::setPage(int page) {
  page_ = page;
  // Another numeral can be wider or narrower, so the layout has to ask sizeHint() again; a repaint
  // alone would keep the old width.
  updateGeometry();
  update();
}

QString PageFolio::text() const {
  return QStringLiteral("— ") + pageNumeralAt(page_, this) + QStringLiteral(" —");
}

// Measures the text in the locale found at the time of asking, so the hint can differ before and
// after the widget is placed under a scope.
QSize PageFolio::sizeHint() const {
  const QFontMetricsF fm(appFont(kFolioStyle));
  return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text()))) + 2,
               static_cast<int>(std::ceil(fm.height())));
}

void PageFolio::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(appFont(kFolioStyle));
  p.setPen(paletteColour(&AppPalette::inkFaint));
  p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace tarnwick::app
