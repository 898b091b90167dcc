/*
 * Checks the home page's cards and their text helpers at boundary values. The pure functions
 * (rates, durations, delay words, chart points, the title row's fit) are called directly with
 * tables of input and result; the cards get data through set() and are then read through
 * accessors, child widgets or simulated clicks. Expected texts come from L(), so a catalogue has
 * to be in place before a test asks for one. Where one card goes through several cases, the test
 * also shows that a later set() replaces the earlier state.
 */
#include "app/screens/home/cards/info_cards.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "app/l10n/app_loc.h"
#include "app/screens/home/cards/home_format.h"
#include "app/screens/home/cards/node_card.h"
#include "app/screens/nodes/delay_badge.h"
#include "app/screens/nodes/region_badge.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

// The unit is chosen from the raw rate, before rounding: 1048575 is one byte short of the MB step,
// so it stays in KB and 1023.999 prints as 1024.0. KB has one decimal and MB two, and a negative
// rate counts as 0.
TEST(HomeFormat, SpeedDurationAndDelayWordsAtTheirBoundaries) {
  const struct {
    qint64 rate;
    const char* text;
  } speeds[] = {{0, "0 B/s"},           {-5, "0 B/s"},           {1023, "1023 B/s"},
                {1024, "1.0 KB/s"},     {1536, "1.5 KB/s"},      {1048575, "1024.0 KB/s"},
                {1048576, "1.00 MB/s"}, {5767168, "5.50 MB/s"}};
  for (const auto& c : speeds) EXPECT_EQ(formatSpeed(c.rate), QString::fromLatin1(c.text)) << c.rate;

  // Both times are in milliseconds and the first is the start; without a start the text is empty.
  // 3'723'000 ms is 3600 + 120 + 3 seconds, hours run past 24 without turning into days, and a
  // part of a second is cut off, so 999 ms still reads as 0.
  const qint64 now = 1'800'000'000'000;
  EXPECT_EQ(formatDuration(std::nullopt, now), QString());
  EXPECT_EQ(formatDuration(now - 3'723'000, now), QStringLiteral("01:02:03"));
  EXPECT_EQ(formatDuration(now - 100LL * 3600 * 1000, now), QStringLiteral("100:00:00"));
  EXPECT_EQ(formatDuration(now - 999, now), QStringLiteral("00:00:00"));
  // The wall clock moved back: never negative fields.
  EXPECT_EQ(formatDuration(now + 90'000, now), QStringLiteral("00:00:00"));

  // Has to come before the table, whose words are read from L() while it is built. Low ends below
  // 200 and mid below 500; a negative delay reads like an absent one, and pending wins over both a
  // known and an absent delay.
  KeyEchoCatalogue catalogue{KeyEchoCatalogue::en};
  const struct {
    std::optional<int> delay;
    bool pending;
    QString word;
  } words[] = {{199, false, L().homeDelayLow()},   {0, false, L().homeDelayLow()},
               {200, false, L().homeDelayMid()},   {499, false, L().homeDelayMid()},
               {500, false, L().homeDelayHigh()},  {-1, false, L().homeDelayNone()},
               {std::nullopt, false, L().homeDelayNone()}, {120, true, L().homeTesting()},
               {std::nullopt, true, L().homeTesting()}};
  // In the failure message -99 marks an absent delay, to tell it from the case -1.
  for (const auto& c : words) EXPECT_EQ(delayWord(c.delay, c.pending), c.word) << c.delay.value_or(-99);
}

TEST(Sparkline, PointsScaleFromZeroToTheLargestSample) {
  EXPECT_TRUE(Sparkline::points({5}, 100, 26).isEmpty());      // one sample: nothing
  EXPECT_TRUE(Sparkline::points({1, 2}, 0, 26).isEmpty());     // no width
  EXPECT_TRUE(Sparkline::points({1, 2}, 100, 0).isEmpty());    // no height
  // The largest sample is 0 here, so scaling by it would divide by zero; the points must still be
  // finite.
  const QList<QPointF> flat = Sparkline::points({0, 0, 0}, 100, 26);
  ASSERT_EQ(flat.size(), 3);
  for (const QPointF& p : flat) EXPECT_DOUBLE_EQ(p.y(), 26);   // along the bottom edge
  EXPECT_DOUBLE_EQ(flat[2].x(), 100);
  // Samples are spread evenly over the width, and y counts down from the top. The middle sample
  // lies at x = 40 / 2 = 20 and y = 20 - 20 * 50 / 100 = 10.
  const QList<QPointF> pts = Sparkline::points({0, 50, 100}, 40, 20);
  EXPECT_EQ(pts, (QList<QPointF>{{0, 20}, {20, 10}, {40, 0}}));
}

// Holds the catalogue as a member, so it is in place before a test body builds its first card and
// stays until the body has ended.
class InfoCardsTest : public ::testing::Test {
 protected:
  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
};

TEST_F(InfoCardsTest, TheChipCannotBeFullWhenItsLabelIsWiderThanTheLimit) {
  const qreal full = UpdateSubChip::fullWidth(false);
  ASSERT_LT(full, UpdateSubChip::kInfinite);
  EXPECT_DOUBLE_EQ(full, measureTextWidth(L().homeUpdateSub(), UpdateSubChip::labelStyle()) + 30);
  // Infinity is greater than any row's width, so a chip with such a label can never pass a width
  // check as full.
  EXPECT_EQ(UpdateSubChip::fullWidthOf(QString(60, u'W')), UpdateSubChip::kInfinite);
}

TEST_F(InfoCardsTest, ThePlanCardsTitleRowDropsTheChipLabelThenTheManageText) {
  const qreal t = measureTextWidth(L().homeSubCardTitle(), HomeSubCard::titleStyle());
  const qreal m = measureTextWidth(L().homeManageSub(), HomeSubCard::manageStyle()) + 8;
  const qreal u = UpdateSubChip::fullWidth(false);
  // The whole row is the chip, the title, the manage text with its 8 px, and 18 px more. An exact
  // fit still counts as fitting, so the rows below try each limit and one pixel less; in the
  // second pair the compact chip's 26 px take the place of u.
  const qreal all = u + t + m + 18;
  const struct {
    qreal width;
    bool compact, manage;
  } rows[] = {{all, false, true},
              {all - 1, true, true},
              {t + 26 + m + 18, true, true},
              {t + 26 + m + 18 - 1, true, false}};
  for (const auto& r : rows) {
    // In the last row the manage text goes but the chip stays compact: its label does not return
    // to the space set free.
    const auto fit = HomeSubCard::fitTitleRow(r.width, true, false, true);
    EXPECT_EQ(fit.chipCompact, r.compact) << r.width;
    EXPECT_EQ(fit.manageShown, r.manage) << r.width;
  }
  // Without a chip the 26 px it would take compact are not counted.
  EXPECT_TRUE(HomeSubCard::fitTitleRow(t + m + 18, false, false, true).manageShown);
  // Without a manage action there is nothing to show, however wide the row is.
  EXPECT_FALSE(HomeSubCard::fitTitleRow(1000, true, false, false).manageShown);
}

TEST_F(InfoCardsTest, ThePlanCardsBarTurnsWarnAtNinetyPercentAndStaysInRange) {
  HomeSubCard card;
  const struct {
    qreal fraction;
    qreal bar;
    bool warn;
  } cases[] = {{0.0, 0.0, false}, {0.5, 0.5, false}, {0.8999, 0.8999, false},
               {0.9, 0.9, true},  {1.7, 1.0, true},  {-0.2, 0.0, false},
               {std::numeric_limits<qreal>::quiet_NaN(), 0.0, false}};
  // NaN compares false with every number, so limiting the value by comparisons alone could let it
  // through to the bar. As one card takes all the cases, -0.2 after 1.7 also shows the colour
  // going back from warn to accent.
  for (const auto& c : cases) {
    HomeSubCardData data;
    data.usedFraction = c.fraction;
    card.set(data);
    EXPECT_DOUBLE_EQ(card.barValue(), c.bar) << c.fraction;
    EXPECT_EQ(card.barColour(), c.warn ? kWarn() : kAccent()) << c.fraction;
  }
}

TEST_F(InfoCardsTest, ThePlanCardsTitleFollowsTheLanguage) {
  // Made in Chinese, then shown after a switch of language.
  const AppLocZh chinese;
  // Kept so that the fixture's catalogue can be put back; otherwise L() would still refer to
  // `chinese` after it is destroyed.
  const AppLoc* echo = &L();
  setL(&chinese);
  HomeSubCard card;
  card.set(HomeSubCardData{});
  setL(echo);
  // The data equals that of the first call, so set() has to read its texts anew even when no field
  // has changed.
  card.set(HomeSubCardData{});
  auto* title = card.findChild<TextLabel*>(QStringLiteral("homeSubCardTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("homeSubCardTitle"));
}

TEST_F(InfoCardsTest, TheDeviceCardCountsALimitBelowOneAsNone) {
  DeviceCard card;
  const struct {
    int online;
    std::optional<int> limit;
    bool full;
    QString count, state, limitText;
  } cases[] = {
      {2, std::nullopt, false, L().homeDevicesOnlineCount(arg::DevicesOnline{2}),
       L().homeDevicesOnline(arg::DevicesOnline{2}), L().homeDevicesNoLimit()},
      {2, 0, false, L().homeDevicesOnlineCount(arg::DevicesOnline{2}),
       L().homeDevicesOnline(arg::DevicesOnline{2}), L().homeDevicesNoLimit()},
      {1, 3, false, L().homeDevicesCount(arg::DevicesOnline{1}, arg::DeviceLimit{3}),
       L().homeDevicesLeft(arg::DevicesLeft{2}), L().homeDevicesLimit(arg::DeviceLimit{3})},
      {3, 3, true, L().homeDevicesCount(arg::DevicesOnline{3}, arg::DeviceLimit{3}),
       L().homeDevicesFull(), L().homeDevicesLimit(arg::DeviceLimit{3})},
      {5, 3, true, L().homeDevicesCount(arg::DevicesOnline{5}, arg::DeviceLimit{3}),
       L().homeDevicesFull(), L().homeDevicesLimit(arg::DeviceLimit{3})},
  };
  // The slots left are the limit minus the devices online: 3 - 1 = 2. With 5 online of 3 that
  // would be -2, which has to read as full and not as a negative count.
  for (const auto& c : cases) {
    card.set(DeviceCardData{c.online, c.limit, {}, true, false});
    EXPECT_EQ(card.full(), c.full) << c.online;
    EXPECT_EQ(card.countText(), c.count);
    EXPECT_EQ(card.stateText(), c.state);
    EXPECT_EQ(card.limitText(), c.limitText);
  }
}

TEST_F(InfoCardsTest, SpeedChartsShowOnlyInTheWideLayoutWithTwoSamplesOrFill) {
  SpeedCards cards;
  cards.resize(400, 200);
  cards.show();
  const QList<qint64> history{10, 20, 30};
  cards.set(SpeedCardsData{formatSpeed(1536), formatSpeed(10), history, history, false, false});
  // isHidden() tells whether the chart itself was hidden, not whether it can be seen on screen, so
  // the result does not depend on the state of its parents.
  EXPECT_TRUE(cards.down()->chart()->isHidden());  // narrow: no chart at all
  EXPECT_EQ(cards.down()->value(), QStringLiteral("1.5 KB/s"));
  cards.set(SpeedCardsData{{}, {}, {7}, {7}, true, false});
  EXPECT_TRUE(cards.down()->chart()->isHidden());  // one sample, no fill
  cards.set(SpeedCardsData{{}, {}, history, history, true, false});
  EXPECT_FALSE(cards.up()->chart()->isHidden());
  EXPECT_EQ(cards.up()->chart()->values(), history);
  cards.set(SpeedCardsData{{}, {}, {7}, {7}, true, true});
  EXPECT_FALSE(cards.down()->chart()->isHidden());  // fill keeps the chart's place
}

TEST_F(InfoCardsTest, AnInactiveChipTakesItsTapWithoutPassingItToTheCard) {
  int updates = 0, manages = 0;
  HomeSubCard card;
  card.resize(420, 160);
  card.show();
  const auto data = [&](bool refreshing, bool enabled) {
    HomeSubCardData d;
    d.onUpdate = [&] { ++updates; };
    d.onManage = [&] { ++manages; };
    d.refreshing = refreshing;
    d.updateEnabled = enabled;
    return d;
  };
  // The rounds are ready, refreshing and turned off. Only the first may run onUpdate, and in none
  // may the chip's tap reach onManage, since the chip lies on a card that is tappable as a whole.
  for (const auto& [refreshing, enabled, expectUpdate] :
       {std::tuple{false, true, 1}, {true, true, 0}, {false, false, 0}}) {
    updates = manages = 0;
    card.set(data(refreshing, enabled));
    // Lets pending show and layout events run, so that the chip is in its place before its centre
    // is mapped.
    QApplication::processEvents();
    // Through the window, as a user's click comes: it lands on whatever
    // is under the pointer.
    const QPoint at = card.chip()->mapTo(&card, card.chip()->rect().center());
    // The card is the top-level widget, so its coordinates are also the window's.
    QTest::mouseClick(card.windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_EQ(updates, expectUpdate) << refreshing << enabled;
    EXPECT_EQ(manages, 0) << refreshing << enabled;
    EXPECT_EQ(card.chip()->isEnabled(), expectUpdate == 1);
    // Elsewhere on the card, the tap is the card's.
    QTest::mouseClick(card.windowHandle(), Qt::LeftButton, {}, QPoint(30, 120));
    // Exactly 1, because the counters were cleared at the start of the round and the chip's tap
    // added nothing.
    EXPECT_EQ(manages, 1);
    EXPECT_EQ(card.chip()->accessibleName(),
              refreshing ? L().homeUpdatingSub() : L().homeUpdateSub());
  }
}

TEST_F(InfoCardsTest, TheInfoDialogsButtonSaysOkUnlessTold) {
  RootPageStack stack;
  stack.resize(800, 600);
  auto* page = new QWidget;
  stack.setPage(page);
  stack.show();
  for (const QString& label : {QString(), QStringLiteral("Got it")}) {
    auto record = std::make_shared<tarnwick::testing::TaskRecord<void>>();
    tarnwick::testing::TaskRecord<void>::start(showInfoDialog(page, QStringLiteral("body"), QStringLiteral("title"), label), record);
    QApplication::processEvents();
    ASSERT_NE(stack.top(), nullptr);
    auto* action = stack.top()->findChild<GlassDialogAction*>();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), label.isEmpty() ? L().ok() : label);
    action->click();
    // The task ends through the event loop. The limit of ten rounds makes a dialog that does not
    // close fail the check below instead of hanging the test.
    for (int i = 0; i < 10 && !record->finished; ++i) QApplication::processEvents();
    EXPECT_TRUE(record->finished);
  }
}

TEST_F(InfoCardsTest, TheServerCardShowsItsLatencyBesideTheNameOrUnderARule) {
  int taps = 0;
  NodeCard card;
  card.resize(420, 200);
  card.show();
  NodeCardData data;
  data.label = QStringLiteral("Current server");
  data.name = QStringLiteral("\U0001F1ED\U0001F1F0 Hong Kong 01");
  data.regionCode = QStringLiteral("HK");
  data.subtitle = QStringLiteral("Chosen by you");
  data.delay = 86;
  data.onTap = [&] { ++taps; };
  // The same card goes from narrow to wide, so set() has to swap the side badge for the latency
  // row. The delay word is checked in both: it is kept current even while its row is hidden, and
  // 86 is below 200, hence low.
  for (const bool wide : {false, true}) {
    data.wide = wide;
    card.set(data);
    EXPECT_EQ(card.shownName(), QStringLiteral("Hong Kong 01"));
    EXPECT_EQ(card.regionBadge()->code(), QStringLiteral("HK"));
    EXPECT_EQ(card.sideBadge()->isHidden(), wide);
    EXPECT_EQ(card.latencyRow()->isHidden(), !wide);
    EXPECT_EQ(card.delayWordLabel()->text(), L().homeDelayLow());
  }
  // A name that is only a flag is shown whole.
  data.name = QStringLiteral("\U0001F1ED\U0001F1F0");
  card.set(data);
  EXPECT_EQ(card.shownName(), data.name);
  QTest::mouseClick(card.windowHandle(), Qt::LeftButton, {}, QPoint(30, 20));
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace tarnwick::app
