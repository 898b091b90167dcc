/*
 * Checks the squeeze and overhang layouts by laying out real widgets and reading back heights,
 * positions and delivered presses. The squeeze tests share one card whose gaps have 14 px of slack
 * in all, and give its room as a distance from its natural 150 px. Each layout goes through the
 * event loop before anything is read, so the tests need a running QApplication.
 */
#include "app/ui/squeeze_layout.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

// The fixed height means that only the gaps can take up a change of room.
QWidget* block(int h) {
  auto* b = new QWidget;
  b->setFixedHeight(h);
  b->setMinimumWidth(10);
  return b;
}

// A column of blocks with the connect card's gaps between them:
// 40 + 14 + 30 + 8 + 30 + 8 + 20 = 150 px with every gap at full height.
struct Card {
  // The card never deletes its content. The scope it is put in becomes its parent and frees it,
  // and the pointers in `gaps` are good only as long as that scope lives.
  QWidget* content = new QWidget;
  QList<SqueezeGap*> gaps;
  Card() {
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(block(40));
    gaps << new SqueezeGap(14, 8);
    column->addWidget(gaps.back());
    column->addWidget(block(30));
    // One gap deeper down, inside a nested column.
    auto* inner = new QWidget;
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(0, 0, 0, 0);
    innerColumn->setSpacing(0);
    // Sits one widget deeper than the other two, so the scope finds it only by searching below its
    // direct children.
    gaps << new SqueezeGap(8, 4);
    innerColumn->addWidget(gaps.back());
    innerColumn->addWidget(block(30));
    column->addWidget(inner);
    gaps << new SqueezeGap(8, 4);
    column->addWidget(gaps.back());
    column->addWidget(block(20));
  }
};
constexpr int kNatural = 150;

// Layout requests are posted events, and handling one can post another for a parent or child,
// hence several rounds.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void layOut(QWidget& w, int height) {
  w.resize(200, height);
  w.show();
  settle();
}

// Reads the exact heights; the size hints are rounded to whole pixels and would turn 12.5 into 13.
QList<qreal> heights(const QList<SqueezeGap*>& gaps) {
  QList<qreal> out;
  for (const SqueezeGap* g : gaps) out << g->effectiveHeight();
  return out;
}

TEST(SqueezeScope, GapsGiveUpTheSameFractionOfTheirSlack) {
  struct Case {
    const char* name;
    qreal maxSqueeze;
    int height;
    qreal t;
    QList<qreal> gaps;
  };
  // The slack is 6 + 4 + 4 = 14. With 7 px missing, t = 7 / 14 = 0.5 and the gaps become 14 - 3 =
  // 11, 8 - 2 = 6 and 6. A cap of 0.25 leaves 12.5, 7 and 7, so that content stays too tall. With
  // 30 px missing, t would exceed 1 and is held there, which puts each gap at its minimum.
  const Case cases[] = {
      {"fits", 1, kNatural, 0, {14, 8, 8}},
      {"roomy", 1, kNatural + 40, 0, {14, 8, 8}},
      {"7 px short", 1, kNatural - 7, 0.5, {11, 6, 6}},
      {"capped", 0.25, kNatural - 7, 0.25, {12.5, 7, 7}},
      {"never", 0, kNatural - 7, 0, {14, 8, 8}},
      {"clamped above", 1.5, kNatural - 30, 1, {8, 4, 4}},
      {"clamped below", -1, kNatural - 7, 0, {14, 8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card;
    SqueezeScope scope(card.content, c.maxSqueeze);
    EXPECT_EQ(scope.slack(), 14);
    layOut(scope, c.height);
    EXPECT_DOUBLE_EQ(scope.currentSqueeze(), c.t);
    EXPECT_EQ(heights(card.gaps), c.gaps);
    // When the squeeze is enough, the content fits exactly.
    if (c.t < scope.maxSqueeze() || c.t == 0) {
      EXPECT_LE(card.content->childrenRect().bottom() + 1, qMax(c.height, kNatural));
    }
  }
}

TEST(SqueezeScope, ReportsTheFullySqueezedHeight) {
  for (const auto& [maxSqueeze, reported] :
       {std::pair{1.0, kNatural - 14}, std::pair{0.5, kNatural - 7}, std::pair{0.0, kNatural}}) {
    Card card;
    SqueezeScope scope(card.content, maxSqueeze);
    // The report is 150 less maxSqueeze × 14, so 136, 143 and 150.
    EXPECT_EQ(scope.sizeHint().height(), reported);
    // Laid out at that height, the gaps squeeze to fit it.
    layOut(scope, scope.sizeHint().height());
    // At the reported height the missing room is exactly the allowed share of the slack: for 143
    // px, 7 / 14 = 0.5, which is the limit itself.
    EXPECT_DOUBLE_EQ(scope.currentSqueeze(), maxSqueeze);
    EXPECT_EQ(card.content->childrenRect().bottom() + 1, scope.height());
    // The report does not depend on the current squeeze.
    EXPECT_EQ(scope.sizeHint().height(), reported);
  }
  // Without gaps nothing is squeezed.
  SqueezeScope plain(block(60), 1);
  EXPECT_EQ(plain.slack(), 0);
  EXPECT_EQ(plain.sizeHint().height(), 60);
}

TEST(SqueezeScope, NestedScopesKeepTheirOwnGaps) {
  Card outerCard, innerCard;
  // A limit of 0 makes the inner scope report its full 150 px, and the outer content is then 300
  // px tall.
  auto* inner = new SqueezeScope(innerCard.content, 0);
  outerCard.content->layout()->addWidget(inner);
  SqueezeScope outer(outerCard.content, 1);
  EXPECT_EQ(outer.gaps(), outerCard.gaps);
  // 293 px leaves 7 px missing. The outer scope spreads them over its own 14 px of slack only;
  // counting the inner gaps would give 0.25.
  layOut(outer, 2 * kNatural - 7);
  EXPECT_DOUBLE_EQ(outer.currentSqueeze(), 0.5);
  EXPECT_EQ(heights(innerCard.gaps), (QList<qreal>{14, 8, 8}));

  // A gap outside any scope keeps its full height.
  SqueezeGap lonely(14, 8);
  EXPECT_EQ(lonely.effectiveHeight(), 14);
  EXPECT_EQ(lonely.sizeHint().height(), 14);
}

TEST(SqueezeScope, ChangedGapsAndLimitsLayOutAgain) {
  Card card;
  SqueezeScope scope(card.content, 1);
  layOut(scope, kNatural - 7);
  EXPECT_DOUBLE_EQ(scope.currentSqueeze(), 0.5);
  card.gaps[0]->setMinHeight(0);  // slack 22: 7 / 22
  settle();
  EXPECT_NEAR(scope.currentSqueeze(), 7.0 / 22, 1e-9);
  // The 7 px still missing ask for about 0.32, so the new limit decides.
  scope.setMaxSqueeze(0.1);
  settle();
  EXPECT_DOUBLE_EQ(scope.currentSqueeze(), 0.1);
}

// --------------------------------------------------------------- overhang

TEST(BottomOverhang, ReportsTheChildLessItsOverhang) {
  // 50 - 20 = 30. A child shorter than its overhang reports 0 and not -5, and a negative overhang
  // counts as 0, which leaves 50.
  for (const auto& [child, overhang, reported] :
       {std::tuple{50, 20.0, 30}, std::tuple{15, 20.0, 0}, std::tuple{50, -5.0, 50}}) {
    QWidget host;
    auto* layout = new BottomOverhang(block(child), overhang);
    host.setLayout(layout);
    host.show();
    EXPECT_EQ(layout->sizeHint().height(), reported);
    EXPECT_GE(layout->overhang(), 0);
  }
}

// A widget that counts presses.
class Target : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(BottomOverhang, HangsIntoWhatFollowsButTakesNoPressThere) {
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* footer = new Target;
  footer->setFixedHeight(50);
  // The footer is 50 px tall but takes up only 30 in the column, so `below` starts at 30 and the
  // two overlap from 30 to 50.
  column->addLayout(new BottomOverhang(footer, 20));
  auto* below = new Target;
  below->setFixedHeight(100);
  column->addWidget(below);
  column->addStretch();
  page.resize(200, 300);
  page.show();
  settle();
  EXPECT_EQ(footer->geometry(), QRect(0, 0, 200, 50));
  EXPECT_EQ(below->y(), 30);
  // In the box: the footer gets it.
  ASSERT_EQ(page.childAt(100, 10), footer);
  QTest::mouseClick(footer, Qt::LeftButton, {}, QPoint(100, 10));
  EXPECT_EQ(footer->presses, 1);
  // On the hanging part: the footer does not.
  QWidget* at = page.childAt(100, 40);
  ASSERT_NE(at, nullptr);
  EXPECT_NE(at, footer);
  // mouseClick wants the position in the target's own coordinates; here (100, 40) on the page is
  // (100, 10) in `below`.
  QTest::mouseClick(at, Qt::LeftButton, {}, at->mapFrom(&page, QPoint(100, 40)));
  EXPECT_EQ(footer->presses, 1);
  // What follows gets its press there, as it lies above the hanging part.
  EXPECT_EQ(at, below);
  EXPECT_EQ(below->presses, 1);
}

}  // namespace
}  // namespace tarnwick::app
