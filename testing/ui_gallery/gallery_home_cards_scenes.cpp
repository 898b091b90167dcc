// The home page's information cards on their own, in the states the page
// gives them: plans without and with a limit, near and over it; devices
// without a limit, with slots left, full and over; traffic with no,
// one and many samples, all zeros.

#include <QGridLayout>

#include "app/screens/home/cards/home_format.h"
#include "app/screens/home/cards/info_cards.h"
#include "app/screens/home/cards/node_card.h"
#include "app/ui/glass.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

// Lays out twelve home page cards in one grid that fits the window's width. Small helpers make the
// sample data, and the scene function adds the cards in groups of three of one kind, so with three
// columns each row shows one kind. The callbacks handed to the cards are empty, so a card can be
// built without a page behind it.
app::HomeSubCardData plan(const QString& title, qreal fraction, bool refreshing, bool hasPlan) {
  app::HomeSubCardData data;
  data.onUpdate = [] {};
  data.onManage = [] {};
  data.refreshing = refreshing;
  data.title = title;
  data.usedText = QStringLiteral("%1 GB").arg(fraction * 200, 0, 'f', 1);
  data.totalText = QStringLiteral("200 GB");
  data.usedFraction = fraction;
  data.nodeCount = 24;
  if (hasPlan) data.expiryLine = QStringLiteral("2027-03-01 到期 · 剩 76 天");
  data.hasPlan = hasPlan;
  return data;
}

// The curve is computed, not random, so it is the same on every run. It repeats after 11 samples
// and stays between 8,000 and 528,000: i = 1 gives 37 % 11 = 4, so 216,000.
QList<qint64> wave(int n) {
  QList<qint64> out;
  for (int i = 0; i < n; ++i) out << (i * 37 % 11) * 52'000 + 8'000;
  return out;
}

// The cards in a grid of three columns (one on a narrow window).
QWidget* cardsScene(QSize size) {
  auto* body = new QWidget;
  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(20, 18, 20, 18);
  grid->setSpacing(12);
  const int columns = size.width() < 700 ? 1 : 3;
  int at = 0;
  for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
  const auto add = [&](QWidget* card) {
    // Ignored makes the layout disregard the card's width hint, so a very long name can't push its
    // column wider than the others.
    card->setSizePolicy(QSizePolicy::Ignored, card->sizePolicy().verticalPolicy());
    // Cards fill row by row: with three columns the seventh card has at = 6 and lands in row 2,
    // column 0. AlignTop keeps a short card from stretching to its row's height.
    grid->addWidget(card, at / columns, at % columns, Qt::AlignTop);
    ++at;
  };
  const auto node = [](const QString& name, std::optional<int> delay, bool pending, bool wide) {
    app::NodeCardData data;
    data.label = QStringLiteral("当前线路");
    data.name = name;
    data.subtitle = QStringLiteral("已自动选择最快的线路");
    data.delay = delay;
    data.pending = pending;
    data.onTap = [] {};
    data.wide = wide;
    return new app::NodeCard(data);
  };
  add(node(QStringLiteral("\U0001F1ED\U0001F1F0 香港 IPLC 专线 01 · 高速稳定不限速"), 86, false, columns > 1));
  add(node(QStringLiteral("Japan Tokyo Premium Route with an extraordinarily long name"), 612, false, columns > 1));
  add(node(QStringLiteral("\U0001F1FA\U0001F1F8 US West"), std::nullopt, true, false));
  add(new app::HomeSubCard(plan(QStringLiteral("Standard · 月付"), 0.42, false, true)));
  add(new app::HomeSubCard(plan(QStringLiteral("Premium yearly plan with a very long name"), 0.95, true, true)));
  add(new app::HomeSubCard(plan(QStringLiteral("暂无套餐"), 0, false, false)));
  add(new app::DeviceCard(app::DeviceCardData{2, std::nullopt, [] {}, true, false}));
  add(new app::DeviceCard(app::DeviceCardData{1, 3, [] {}, true, false}));
  add(new app::DeviceCard(app::DeviceCardData{5, 3, [] {}, true, false}));
  add(new app::SpeedCards(app::SpeedCardsData{app::formatSpeed(1'572'864), app::formatSpeed(65'536),
                                              wave(40), wave(40), true, false}));
  add(new app::SpeedCards(app::SpeedCardsData{app::formatSpeed(512), app::formatSpeed(0),
                                              {512}, {0}, true, false}));
  // The parentheses matter: they give 40 zeros, while braces would give a list of the two values
  // 40 and 0.
  add(new app::SpeedCards(app::SpeedCardsData{app::formatSpeed(0), app::formatSpeed(0),
                                              QList<qint64>(40, 0), QList<qint64>(40, 0), true, false}));
  // The empty row after the last card takes the spare height, so the cards stay together at the
  // top.
  grid->setRowStretch(grid->rowCount(), 1);
  return new app::AuroraBackground(body);
}

}  // namespace

void registerHomeCardScenes() { addScene(Scene{QStringLiteral("home_cards"), cardsScene}); }

}  // namespace tarnwick::gallery
