// The home page at rest: the controller's notification with nothing new
// repaints and lays out nothing, and a window that is hidden or minimised runs neither
// the announcement carousel nor the seal's spin until it is shown again.

#include <QApplication>
#include <QEvent>
#include <functional>
#include <gtest/gtest.h>

#include "app/screens/home/cards/info_cards.h"
#include "app/screens/home/connect_card.h"
#include "app/screens/home/connection_seal.h"
#include "app/screens/notices/notice_bar.h"
#include "app/ui/text_label.h"
#include "app/testing/home_page_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Every paint and layout request the application delivers while it lives.
class AnyPaint : public QObject {
 public:
  AnyPaint() { qApp->installEventFilter(this); }
  ~AnyPaint() override { qApp->removeEventFilter(this); }
  QStringList painted;
  QList<QObject*> paintedObjects;
  QList<QRegion> regions;  // of each paint event, as the object was sent it
  QStringList laidOut;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QString name = QString::fromLatin1(watched->metaObject()->className());
    if (event->type() == QEvent::Paint) {
      painted << name;
      paintedObjects << watched;
      regions << static_cast<QPaintEvent*>(event)->region();
    }
    if (event->type() == QEvent::LayoutRequest) laidOut << name;
    return false;
  }
};

class HomeIdleTest : public HomePageFixture {
 protected:
  HomePageDeps deps() override {
    HomePageDeps d = HomePageFixture::deps();
    d.notices = &notices;
    return d;
  }
  static QList<Notice> twoNotices() {
    return {Notice{QStringLiteral("One"), QStringLiteral("a"), QStringLiteral("a")},
            Notice{QStringLiteral("Two"), QStringLiteral("b"), QStringLiteral("b")}};
  }
  // The bar the page shows (wide or narrow) and the one it keeps hidden.
  NoticeBar* shownBar() const {
    for (NoticeBar* bar : page->findChildren<NoticeBar*>()) {
      if (bar->isVisible()) return bar;
    }
    return nullptr;
  }

  Observable<QList<Notice>> notices{{}};
};

TEST_F(HomeIdleTest, ANotificationThatChangesNothingRepaintsOrLaysOutNothing) {
  // Disconnected without a panel; connected, signed in to a panel with a
  // plan (the plan pill and the plan and device cards show).
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "disconnected");
    fake->state.status = connected ? QStringLiteral("connected") : QStringLiteral("disconnected");
    fake->state.statusText = connected ? QStringLiteral("Connected") : QStringLiteral("Disconnected");
    if (connected) {
      fake->state.config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
      AirportSession session;
      session.planName = QStringLiteral("Standard");
      session.total = 100LL << 30;
      session.expiredAt = clock.wallMs() / 1000 + 90 * 24 * 3600;
      session.planIdKnown = true;
      session.planId = 2;
      fake->state.session = session;
    }
    open();
    clock.advance(2s);  // entrance and first-frame work behind
    AnyPaint paints;
    for (int tick = 0; tick < 3; ++tick) {
      fake->notify();
      clock.advance(1s);
    }
    EXPECT_EQ(paints.painted, QStringList());
    EXPECT_EQ(paints.laidOut, QStringList());
    // A change it shows does repaint.
    fake->state.statusText = QStringLiteral("Something else");
    fake->notify();
    clock.advance(1s);
    EXPECT_FALSE(paints.painted.isEmpty());
  }
}

// The page skips a notification that changes nothing it shows; each input
// that does change reaches the view at the next notification, a server
// list changed in place included.
TEST_F(HomeIdleTest, EachChangeANotificationBringsIsShown) {
  const auto texts = [this] {
    QStringList all;
    for (const TextLabel* label : page->findChildren<TextLabel*>()) all << label->text();
    return all.join(u'\n');
  };
  struct Case {
    const char* name;
    std::function<void(FakeVpnState&)> change;
    std::function<bool(HomePage&)> shown;
  };
  const auto showsText = [&texts](const QString& text) {
    return [&texts, text](HomePage&) { return texts().contains(text); };
  };
  const Case cases[] = {
      {"status text", [](FakeVpnState& s) { s.statusText = QStringLiteral("Odd status"); },
       [](HomePage& p) { return p.card()->title()->text() == u"Odd status"; }},
      {"message", [](FakeVpnState& s) { s.message = QStringLiteral("A new message"); },
       showsText(QStringLiteral("A new message"))},
      {"selected server", [](FakeVpnState& s) { s.selected = 2; },
       showsText(QStringLiteral("Server 3"))},
      {"server renamed in place",
       [](FakeVpnState& s) { s.nodes[0].name = QStringLiteral("Renamed server"); },
       showsText(QStringLiteral("Renamed server"))},
      {"download rate", [](FakeVpnState& s) { s.downRate = 2048; },
       [](HomePage& p) { return p.findChild<SpeedCards*>()->down()->value() == u"2.0 KB/s"; }},
      {"download history", [](FakeVpnState& s) { s.downHistory = {0, 0, 4096}; },
       [](HomePage& p) {
         return p.findChild<SpeedCards*>()->down()->chart()->values() == QList<qint64>{0, 0, 4096};
       }},
      {"plan name", [](FakeVpnState& s) { s.session->planName = QStringLiteral("Premium"); },
       showsText(QStringLiteral("Premium"))},
      {"devices online", [](FakeVpnState& s) { s.aliveIp = 3; },
       [](HomePage& p) { return p.findChild<DeviceCard*>()->data().online == 3; }},
      {"busy", [](FakeVpnState& s) { s.busy = true; },
       [](HomePage& p) { return !p.card()->button()->enabledState(); }},
  };
  AirportSession session;
  session.planName = QStringLiteral("Standard");
  session.total = 100LL << 30;
  session.planIdKnown = true;
  session.planId = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->state = FakeVpnState();
    fake->state.config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
    fake->state.nodes = FakeVpnController::someNodes(3);
    fake->state.session = session;
    fake->state.aliveIp = 1;
    fake->state.deviceLimit = 5;
    fake->state.downHistory = {0, 0};
    open();
    clock.advance(2s);
    fake->notify();  // nothing new
    clock.advance(1s);
    ASSERT_FALSE(c.shown(*page));
    c.change(fake->state);
    fake->notify();
    clock.advance(1s);
    EXPECT_TRUE(c.shown(*page));
  }
}

// Connected, the card's duration moves every second: its text repaints and
// nothing else does: not the card under it, nor the effect that casts the
// card's shadow (it would be sent the paint of the card), nor the seal and
// the button beside it; and nothing is laid out, whatever its digits'
// widths.
TEST_F(HomeIdleTest, TheConnectionsDurationRepaintsItsTextAlone) {
  fake->state.status = QStringLiteral("connected");
  fake->state.statusText = QStringLiteral("Connected");
  fake->state.connectedSince = clock.wallMs() - 3600'000;
  open();
  clock.advance(2s);
  TextLabel* line = page->findChild<ConnectCard*>()->subtitle();
  AnyPaint paints;
  for (int tick = 0; tick < 12; ++tick) {
    fake->notify();
    clock.advance(1s);
  }
  EXPECT_TRUE(line->text().endsWith(QStringLiteral("01:00:13"))) << line->text().toStdString();
  EXPECT_EQ(paints.laidOut, QStringList());
  EXPECT_EQ(paints.paintedObjects.size(), 12);
  for (qsizetype i = 0; i < paints.paintedObjects.size(); ++i) {
    EXPECT_EQ(paints.paintedObjects[i], line) << paints.painted[i].toStdString();
    EXPECT_LT(paints.regions[i].boundingRect().width(), line->width())
        << "the text's place, not the line's whole width";
  }
}

TEST_F(HomeIdleTest, OnlyTheShownAnnouncementBarTurnsItsPages) {
  setReduced(false);
  notices.set(twoNotices());
  open();
  const QList<NoticeBar*> bars = page->findChildren<NoticeBar*>();
  ASSERT_EQ(bars.size(), 2);
  NoticeBar* shown = shownBar();
  ASSERT_NE(shown, nullptr);
  for (NoticeBar* bar : bars) EXPECT_EQ(bar->autoAdvancing(), bar == shown);
  clock.advance(NoticeBar::kAdvanceEvery + 1s);
  EXPECT_EQ(shown->current(), 1);
}

TEST_F(HomeIdleTest, AHiddenOrMinimisedWindowRunsNoAnimation) {
  struct Case {
    const char* name;
    void (*away)(QWidget&);
  };
  const Case cases[] = {{"hidden", [](QWidget& w) { w.hide(); }},
                        {"minimised", [](QWidget& w) { w.showMinimized(); }}};
  setReduced(false);
  notices.set(twoNotices());
  fake->state.status = QStringLiteral("connecting");
  fake->state.statusText = QStringLiteral("Connecting");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stack.showNormal();
    open();
    ConnectionSeal* seal = page->findChild<ConnectCard*>()->seal();
    NoticeBar* bar = shownBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(seal->spinning());
    EXPECT_TRUE(bar->autoAdvancing());

    c.away(stack);
    clock.settle();
    const int page0 = bar->current();
    clock.advance(30s);
    EXPECT_FALSE(seal->spinning());
    EXPECT_FALSE(bar->autoAdvancing());
    EXPECT_FALSE(bar->pager()->turning());
    EXPECT_EQ(bar->current(), page0);
    EXPECT_EQ(clock.activeTimers(), 0);

    stack.showNormal();
    clock.settle();
    EXPECT_TRUE(seal->spinning());
    EXPECT_TRUE(bar->autoAdvancing());
  }
}

}  // namespace
}  // namespace tarnwick::app
