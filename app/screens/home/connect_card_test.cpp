#include "app/screens/home/connect_card.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>
#include <optional>

#include "app/screens/home/connect_button.h"
#include "app/screens/home/connection_seal.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/motion_fixture.h"
#include "app/ui/glass.h"
#include "app/ui/press_effects.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class ConnectCardTest : public MotionFixture {
 protected:
  KeyEchoCatalogue echo{KeyEchoCatalogue::en};
};

TEST_F(ConnectCardTest, SealShowsSpinnerOrBadgeByStatus) {
  struct Case {
    QString status;
    SealMood mood;
    bool spins;
  };
  const QList<Case> cases = {{"disconnected", SealMood::idle, false},
                             {"connecting", SealMood::waiting, true},
                             {"connected", SealMood::stamped, false},
                             {"disconnecting", SealMood::waiting, true}};
  ConnectionSeal seal("disconnected", 118);
  seal.show();  // it spins only on screen
  for (const Case& c : cases) {
    seal.setStatus(c.status);
    EXPECT_EQ(sealMoodFor(c.status), c.mood) << c.status.toStdString();
    EXPECT_EQ(seal.spinning(), c.spins) << c.status.toStdString();
  }
  // The spinner turns once per 2.2 s and keeps turning.
  seal.setStatus("connecting");
  clock.advance(1100ms);
  EXPECT_NEAR(seal.spin(), 0.5, 0.02);
  clock.advance(2200ms);
  EXPECT_TRUE(seal.spinning());
  seal.setStatus("disconnected");
  EXPECT_FALSE(seal.spinning());
  EXPECT_EQ(seal.spin(), 0);

  // The badge: 0.22 of the size within 26..42, 0.055 and 0.045 of the size
  // from the right and bottom edges.
  seal.setSealSize(150);
  const QRectF badge = seal.badgeBox();
  EXPECT_NEAR(badge.width(), 0.22 * 150, 1e-9);
  EXPECT_NEAR(badge.right(), 150 - 0.055 * 150, 1e-9);
  EXPECT_NEAR(badge.bottom(), 150 - 0.045 * 150, 1e-9);
  seal.setSealSize(300);
  EXPECT_EQ(seal.badgeBox().width(), 42);
  seal.setSealSize(90);
  EXPECT_EQ(seal.badgeBox().width(), 26);
}

TEST_F(ConnectCardTest, StampPlaysOncePerArrivalAtConnected) {
  EXPECT_DOUBLE_EQ(stampLookAt(0).scale, 1.28);
  EXPECT_DOUBLE_EQ(stampLookAt(0).opacity, 0.4);
  EXPECT_DOUBLE_EQ(stampLookAt(1).scale, 1.0);
  EXPECT_DOUBLE_EQ(stampLookAt(1).opacity, 1.0);
  EXPECT_NEAR(stampLookAt(0.7).scale, 0.96, 1e-9);

  // Created while connected: the stamp is finished.
  ConnectionSeal already("connected", 118);
  EXPECT_EQ(already.stamp(), 1);
  EXPECT_FALSE(already.stampRunning());

  ConnectionSeal seal("connecting", 118);
  seal.setStatus("connected");
  EXPECT_TRUE(seal.stampRunning());
  EXPECT_EQ(seal.stamp(), 0);
  clock.advance(260ms);
  EXPECT_NEAR(seal.stamp(), 0.5, 0.04);
  clock.advance(280ms);  // the last frame lands after the duration
  EXPECT_EQ(seal.stamp(), 1);
  EXPECT_EQ(seal.badge(), 1);
  // Staying connected does not play it again.
  seal.setStatus("connected");
  EXPECT_FALSE(seal.stampRunning());

  // Under reduced motion the logo is shown at once at scale 1.
  setReduced(true);
  seal.setStatus("disconnected");
  seal.setStatus("connected");
  EXPECT_FALSE(seal.stampRunning());
  EXPECT_EQ(seal.stamp(), 1);
}

TEST_F(ConnectCardTest, ReducedMotionStopsTheSpinnerAndLiftingItRestarts) {
  ConnectionSeal seal("connecting", 118);
  seal.show();
  clock.advance(500ms);
  EXPECT_TRUE(seal.spinning());
  setReduced(true);
  EXPECT_TRUE(seal.reduceMotion());
  EXPECT_FALSE(seal.spinning());
  EXPECT_EQ(seal.spin(), 0);
  setReduced(false);
  EXPECT_TRUE(seal.spinning());
}

class ConnectButtonTest : public ConnectCardTest {
 protected:
  void SetUp() override {
    ConnectCardTest::SetUp();
    button.set(false, "connect", [this] { ++presses; }, true);
    button.resize(300, 60);
  }
  void key(int key, bool repeat = false) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(button.face(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(button.face(), &release);
  }

  ConnectButton button;
  int presses = 0;
};

TEST_F(ConnectButtonTest, KeysActivateWithAShortPressFlash) {
  for (const int k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Select}) {
    key(k);
    EXPECT_TRUE(button.pressing());
    clock.advance(ConnectButton::kFlash);
    EXPECT_FALSE(button.pressing());
  }
  EXPECT_EQ(presses, 4);
  key(Qt::Key_Return, true);
  key(Qt::Key_A);
  EXPECT_EQ(presses, 4);

  // The flash scales the face to 0.985; reduced motion: no flash, still a press.
  key(Qt::Key_Return);
  clock.advance(ConnectButton::kFlash + 20ms);
  EXPECT_LT(button.scaleNow(), 1.0);
  clock.advance(ConnectButton::kPressOut + 20ms);
  EXPECT_DOUBLE_EQ(button.scaleNow(), 1.0);
  setReduced(true);
  key(Qt::Key_Space);
  EXPECT_FALSE(button.pressing());
  EXPECT_EQ(presses, 6);
  // A tap presses at once, without the flash.
  setReduced(false);
  button.face()->click();
  EXPECT_FALSE(button.pressing());
  EXPECT_EQ(presses, 7);
}

TEST_F(ConnectButtonTest, BusyAndDisabledLooks) {
  button.set(true, "homeBtnConnecting", [this] { ++presses; }, true);
  clock.advance(ConnectButton::kChange + 20ms);
  EXPECT_EQ(button.busyLook(), 1);
  EXPECT_EQ(button.labelColour(), kAuroraRust());
  EXPECT_FALSE(button.pressDown()->pressEnabled());
  // Busy but enabled: a press still goes through (it disconnects), no flash.
  key(Qt::Key_Return);
  EXPECT_FALSE(button.pressing());
  EXPECT_EQ(presses, 1);

  button.set(false, "connect", [this] { ++presses; }, false);
  clock.advance(ConnectButton::kChange + 20ms);
  EXPECT_DOUBLE_EQ(button.opacityNow(), ConnectButton::kDisabledOpacity);
  EXPECT_EQ(button.labelColour(), QColor(Qt::white));
  EXPECT_FALSE(button.face()->isEnabled());
  button.face()->click();
  button.activate();
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(button.face()->accessibleName(), "connect");
}

TEST_F(ConnectCardTest, AFocusedButtonLetsItsFaceGoWhileItIsStillWhole) {
  // The focus leaving a face that goes asks the face's glow for its size,
  // and the glow reads the button's looks: the face must go while the
  // button is still a whole button, not after its looks are gone.
  QWidget window;
  auto* button = new ConnectButton(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  button->face()->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), button->face());
  const QObject* asObject = button;
  std::optional<bool> wholeWhenTheFaceWent;
  QObject::connect(button->face(), &QObject::destroyed, [&] {
    wholeWhenTheFaceWent = qobject_cast<const ConnectButton*>(asObject) != nullptr;
  });
  delete button;
  ASSERT_TRUE(wholeWhenTheFaceWent.has_value());
  EXPECT_TRUE(*wholeWhenTheFaceWent);
}

// A focus handed back without a click or Tab (as a closing dialog does)
// shows the keyboard highlight only when the keyboard was used last: a
// click that closed an update offer over the page does not light it up.
TEST_F(ConnectCardTest, AFocusHandedBackFollowsTheLastKindOfInput) {
  QWidget window;
  auto* button = new ConnectButton(&window);
  auto* elsewhere = new QWidget(&window);
  elsewhere->setFocusPolicy(Qt::StrongFocus);
  elsewhere->setGeometry(0, 200, 50, 50);
  window.show();
  QApplication::setActiveWindow(&window);
  const auto handBack = [&] {
    elsewhere->setFocus(Qt::OtherFocusReason);
    button->face()->setFocus(Qt::OtherFocusReason);
    return button->focusShown();
  };
  const auto input = [&](QEvent* event) { QApplication::sendEvent(elsewhere, event); };

  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), elsewhere->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  input(&press);
  EXPECT_FALSE(handBack());
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  input(&key);
  EXPECT_TRUE(handBack());
  input(&press);
  EXPECT_FALSE(handBack());
}

TEST_F(ConnectCardTest, TitleCrossFadesOnlyOnAChangedText) {
  CrossFadeTitle title;
  title.setText("connected");
  EXPECT_FALSE(title.fading());
  title.setText("connected");
  EXPECT_FALSE(title.fading());
  title.setText("vpnStatusDisconnecting");
  EXPECT_TRUE(title.fading());
  EXPECT_EQ(title.outgoing(), "connected");
  clock.advance(65ms);
  EXPECT_GT(title.outgoingOpacity(), 0);
  EXPECT_EQ(title.incomingOpacity(), 0);
  clock.advance(130ms);
  EXPECT_EQ(title.outgoingOpacity(), 0);
  EXPECT_GT(title.incomingOpacity(), 0);
  clock.advance(85ms);
  EXPECT_FALSE(title.fading());
  setReduced(true);
  title.setText("connected");
  EXPECT_FALSE(title.fading());
  EXPECT_EQ(title.text(), "connected");
}

TEST_F(ConnectCardTest, RoutingChoiceShowsRuleSourceOrGlobalDescription) {
  ModeChoice choice;
  int helps = 0;
  ModeChoiceModel rule;
  rule.label = "homeRoutingLabel";
  rule.segments = {{Icon::globe, "Smart", "Rule"}, {Icon::globe, "Global", "Global"}};
  rule.value = "Rule";
  rule.onHelp = [&] { ++helps; };
  rule.footerValue = "homeRulesDefault";
  ModeChoiceModel global = rule;
  global.value = "Global";
  global.footerValue.reset();
  global.description = "homeModeGlobalDesc";

  choice.set(rule);
  SegmentedBar* bar = choice.bar();
  EXPECT_TRUE(choice.footerShown());
  EXPECT_FALSE(choice.descriptionShown());
  EXPECT_EQ(choice.footer()->value(), "homeRulesDefault");
  EXPECT_EQ(choice.helpButton()->accessibleName(), QStringLiteral("homeRoutingLabel说明"));
  choice.set(global);
  EXPECT_FALSE(choice.footerShown());
  EXPECT_TRUE(choice.descriptionShown());
  EXPECT_EQ(bar->selected(), "Global");
  // The same segments keep the same bar (nothing recreated on a rebuild).
  EXPECT_EQ(choice.bar(), bar);
}

}  // namespace
}  // namespace tarnwick::app
