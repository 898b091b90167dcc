/*
 * Drives a TrayIcon through a fake desktop and checks what the user would see and which callbacks
 * run. The fixture's callbacks write their names into one list, so a test compares both the calls
 * and their order, and they read flags a test can flip at any moment. Time does not pass: a test
 * reads the delay of an armed timer and calls onTimer itself. Work from other threads arrives only
 * when the test runs Qt's events. The menu plan and the tooltip cuts are also tested as plain
 * functions, without a tray.
 */
#include "runner/tray/tray_icon.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_util.h"
#include "testing/fake_tray_desktop.h"

namespace tarnwick::runner {
namespace {

using K = TrayStatusKind;
using Item = TrayMenuItem;

using FakeDesktop = tarnwick::testing::FakeTrayDesktop;

// Reads the same built-in "zh" labels that the fixture merges, so expected and shown texts come
// from one source.
std::u16string Label(TrayLabel key) { return DefaultTrayLabelsFor("zh")[key]; }

// Built with the function the tray uses, so a comparison checks which kind and note were chosen;
// how texts are cut is tested in TrayTooltipTest.
std::u16string Tooltip(K kind, std::u16string_view note = {}) {
  return BuildTrayTooltip(Label(TrayStatusLabel(kind)), note);
}

// The callbacks capture the fixture, so a change to alive_, helperQueues_, hintRecorded_ or
// onScreen_ counts from the next call on. The functions themselves are copied when createTrayIcon
// is called; replacing one in callbacks_ later does not reach a tray already created.
class TrayIconTest : public ::testing::Test {
 protected:
  TrayIconTest() {
    // The tray reads its labels through free functions, not through a callback, so they are put in
    // place before any test asks for a text.
    MergeTrayLabels(DefaultTrayLabelsFor("zh"));
    callbacks_.showMainWindow = [this] { calls_.push_back("show"); };
    callbacks_.isAppAlive = [this] { return alive_; };
    callbacks_.askAppDisconnect = [this] { calls_.push_back("appDisconnect"); };
    callbacks_.stopFastModeWithoutApp = [this] { calls_.push_back("stopFastMode"); };
    callbacks_.requestHelperStop = [this] {
      calls_.push_back("helperStop");
      return helperQueues_;
    };
    callbacks_.requestHelperStatus = [this] {
      calls_.push_back("helperStatus");
      return true;
    };
    callbacks_.quitApplication = [this] { calls_.push_back("quit"); };
    callbacks_.askAppConnect = [this] { calls_.push_back("appConnect"); };
    callbacks_.askAppPickWay = [this](bool fast) {
      calls_.push_back(fast ? "wayFast" : "wayTun");
    };
    callbacks_.askAppPickNode = [this](int index) {
      calls_.push_back("node " + std::to_string(index));
    };
    callbacks_.readCloseHintShown = [this] { return hintRecorded_; };
    callbacks_.writeCloseHintShown = [this] { calls_.push_back("hintWritten"); };
    // Keeps the answer function instead of calling it, so a test decides when and how the
    // application replies.
    callbacks_.showCloseHintInWindow = [this](std::function<void(bool)> done) {
      calls_.push_back("hintInWindow");
      hintDone_ = std::move(done);
    };
    callbacks_.isWindowOnScreen = [this] { return onScreen_; };
    callbacks_.trayIconSettled = [this](bool shown) {
      calls_.push_back(shown ? "iconShown" : "iconFailed");
    };
  }

  // Creates the icon and forgets the word that it is there.
  void create() {
    tray_.createTrayIcon(callbacks_);
    calls_.clear();
  }

  void setModel(const std::string& status, bool wayFast = false, int servers = 0,
                bool canConnect = true) {
    TrayModel model;
    model.wayFast = wayFast;
    model.connStatus = status;
    // Names the servers s0, s1 and so on, so a menu text shows which index it came from.
    for (int i = 0; i < servers; ++i) model.nodes.push_back(u"s" + platform::Utf8ToWide(std::to_string(i)));
    // Has to come first, because traySetMenuModel copies this value into the model it stores.
    tray_.setTrayCanConnect(canConnect);
    tray_.traySetMenuModel(model);
  }

  // Puts the tray in `kind` as the helper would, without the app.
  void helperSays(const std::string& word) { tray_.showHelperStatusText(word, false); }

  void fire(TrayTimer timer) {
    // A failed assertion leaves only this helper, not the test that called it; the timer step is
    // then skipped.
    ASSERT_TRUE(desktop_.delay(timer).has_value());
    tray_.onTimer(timer);
  }

  FakeDesktop desktop_;
  // Declared after desktop_ because it holds a reference to it and has to be destroyed first.
  TrayIcon tray_{desktop_};
  TrayCallbacks callbacks_;
  std::vector<std::string> calls_;
  bool alive_ = false;
  bool helperQueues_ = true;
  std::function<void(bool)> hintDone_;
  bool hintRecorded_ = false;
  bool onScreen_ = true;
};

TEST_F(TrayIconTest, BeforeAnyModelTheMenuShowsUnknownStatusAndNoServers) {
  create();
  const std::vector<Item> items = tray_.menuItems();
  // Title, separator, show, disconnect, ways, servers, separator and quit. A connect item would
  // make nine and move everything from disconnect on down by one.
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].id, kTrayMenuTitle);
  EXPECT_EQ(items[0].text, TrayTitle(Label(TrayLabel::kStUnknown)));
  EXPECT_FALSE(items[0].enabled);
  EXPECT_EQ(items[1].kind, Item::Kind::kSeparator);
  EXPECT_EQ(items[2].id, kTrayMenuShowWindow);
  EXPECT_EQ(items[3].id, kTrayMenuDisconnect);  // no connect item
  EXPECT_TRUE(items[3].enabled);

  const Item& ways = items[4];
  EXPECT_EQ(ways.text, Label(TrayLabel::kWayMenu));
  ASSERT_EQ(ways.items.size(), 2u);
  EXPECT_FALSE(ways.items[0].checked);
  EXPECT_TRUE(ways.items[1].checked);  // TUN
  EXPECT_FALSE(ways.items[0].enabled);
  EXPECT_FALSE(ways.items[1].enabled);

  const Item& servers = items[5];
  ASSERT_EQ(servers.items.size(), 1u);
  EXPECT_EQ(servers.items[0].id, kTrayMenuNodesEmpty);
  EXPECT_EQ(servers.items[0].text, Label(TrayLabel::kNodesEmpty));
  EXPECT_FALSE(servers.items[0].enabled);
  EXPECT_EQ(items[6].kind, Item::Kind::kSeparator);
  EXPECT_EQ(items[7].id, kTrayMenuQuit);
}

TEST_F(TrayIconTest, FortyOneServersShowFortyAndTheRestAsACount) {
  create();
  setModel("stopped", false, 41);
  const std::vector<Item> items = tray_.menuItems();
  // One place further than in the test above, because setModel allows connecting by default and
  // the connect item takes a place.
  const Item& servers = items[6];
  // Forty servers, a separator and the line that counts the rest.
  ASSERT_EQ(servers.items.size(), 42u);
  EXPECT_EQ(servers.items[39].id, kTrayMenuFirstNode + 39);
  EXPECT_EQ(servers.items[39].text, u"s39");
  EXPECT_EQ(servers.items[40].kind, Item::Kind::kSeparator);
  EXPECT_EQ(servers.items[41].id, kTrayMenuMoreNodes);
  EXPECT_EQ(servers.items[41].text, u"还有 1 条，请到主界面选");
  EXPECT_FALSE(servers.items[41].enabled);

  tray_.onMenuCommand(kTrayMenuFirstNode + 39);
  // The 41st server is in the model but not in the menu, so its id must not reach the application.
  tray_.onMenuCommand(kTrayMenuFirstNode + 40);
  tray_.onMenuCommand(kTrayMenuMoreNodes);
  EXPECT_EQ(calls_, std::vector<std::string>{"node 39"});
}

TEST(TrayMenuPlanTest, SelectionAndNameCuts) {
  TrayModel model;
  for (int i = 0; i < 45; ++i) model.nodes.push_back(u"n");
  // Pairs of the model's selection and the one the plan shows. 39 is the last listed server; 40
  // and 44 exist but are not listed, and negative values select nothing, so all of these give -1.
  for (const auto& [selected, shown] :
       std::vector<std::pair<int, int>>{{0, 0}, {39, 39}, {40, -1}, {44, -1}, {-1, -1}, {-7, -1}}) {
    model.selected = selected;
    EXPECT_EQ(PlanTrayMenu(K::kStopped, model, u"").selected, shown) << selected;
  }

  const std::u16string forty(40, u'a');
  // The emoji takes two units, the 32nd and the 33rd. A plain cut at 32 would keep half of it, so
  // the expected name stops at 31.
  const std::u16string pairAt31 = std::u16string(31, u'b') + u"\U0001F680" + u"cccccc";
  model.nodes = {forty, pairAt31, u"A&B"};
  model.selected = 2;
  const TrayMenuPlan plan = PlanTrayMenu(K::kStopped, model, u"");
  EXPECT_EQ(plan.nodeNames[0], std::u16string(32, u'a'));
  EXPECT_EQ(plan.nodeNames[1], std::u16string(31, u'b'));
  EXPECT_EQ(plan.moreCount, 0u);
  // A fresh model cannot connect, so there is no connect item and the servers sit at index 5.
  const Item last = TrayMenuItems(plan, DefaultTrayLabelsFor("en"))[5].items[2];
  EXPECT_EQ(last.text, u"A&&B");  // shows as "A&B", not an underlined B
  EXPECT_TRUE(last.checked);
}

TEST(TrayMenuPlanTest, WhatCanBeChosenFollowsTheStatus) {
  struct Case {
    K kind;
    bool canConnect;
    bool connectVisible, connectEnabled, disconnectEnabled, waysEnabled;
  };
  // The row with canConnect false hides the connect item but leaves the ways open, as they depend
  // on the status alone. The last row is a value outside the enum: the items stay visible, but
  // connect, disconnect and the ways are all off.
  const Case cases[] = {
      {K::kUnknown, true, true, false, true, false},
      {K::kStopped, true, true, true, false, true},
      {K::kStarting, true, true, false, true, false},
      {K::kRunning, true, true, false, true, true},
      {K::kStopping, true, true, false, false, false},
      {K::kStopped, false, false, false, false, true},
      {static_cast<K>(9), true, true, false, false, false},
  };
  for (const Case& c : cases) {
    TrayModel model;
    model.canConnect = c.canConnect;
    const TrayMenuPlan plan = PlanTrayMenu(c.kind, model, u"");
    const int kind = static_cast<int>(c.kind);
    EXPECT_EQ(plan.connectVisible, c.connectVisible) << kind;
    EXPECT_EQ(plan.connectEnabled, c.connectEnabled) << kind;
    EXPECT_TRUE(plan.disconnectVisible) << kind;
    EXPECT_EQ(plan.disconnectEnabled, c.disconnectEnabled) << kind;
    EXPECT_EQ(plan.wayFastEnabled, c.waysEnabled) << kind;
    EXPECT_EQ(plan.wayTunEnabled, c.waysEnabled) << kind;
    // The servers can be chosen in every status; only a refresh under way, tested below, closes
    // them.
    EXPECT_TRUE(plan.nodesEnabled) << kind;
  }
  EXPECT_EQ(TrayStatusLabel(static_cast<K>(9)), TrayLabel::kStUnknown);

  TrayModel refreshing;
  refreshing.refreshing = true;
  refreshing.nodes = {u"x"};
  const TrayMenuPlan plan = PlanTrayMenu(K::kRunning, refreshing, u"");
  EXPECT_FALSE(plan.nodesEnabled);
  EXPECT_FALSE(TrayMenuItems(plan, DefaultTrayLabelsFor("zh"))[5].enabled);
}

TEST(TrayTooltipTest, CutsKeepWithinTheLimitAndNeverSplitAPair) {
  const std::u16string name = TrayTitle(u"");  // display name and the dash
  const std::size_t head = name.size();
  struct Case {
    const char* why;
    std::u16string label, note;
    std::u16string expected;
  };
  const std::u16string label200(200, u'x');
  // Title and label fill 126 units, so the emoji would take the 127th and 128th. Only its first
  // half fits within 127, so the whole pair has to go.
  const std::u16string pairAtCut = std::u16string(126 - head, u'y') + u"\U0001F680";
  const std::u16string shortLabel = u"ok";
  const std::u16string prefix = name + shortLabel + u" \u00B7 ";
  // The units left for a note once the title, the label and the dot between them are placed in the
  // 127.
  const std::size_t room = 127 - prefix.size();
  // The note is too long, so one unit goes to the ellipsis and room - 1 remain. The last of these
  // would be half of the emoji, so room - 2 letters are kept.
  const std::u16string noteWithPair = std::u16string(room - 2, u'n') + u"\U0001F680" + u"tail";
  // In the third row the label alone fills the tooltip and the note is left out. A note of exactly
  // room units stays whole; one unit more costs two letters' places, one for the overflow and one
  // for the ellipsis.
  const Case cases[] = {
      {"long label", label200, u"", name + std::u16string(127 - head, u'x')},
      {"pair at the cut", pairAtCut, u"", name + std::u16string(126 - head, u'y')},
      {"long label with a note", label200, u"note", name + std::u16string(127 - head, u'x')},
      {"note that fits", shortLabel, std::u16string(room, u'n'), prefix + std::u16string(room, u'n')},
      {"note one too long", shortLabel, std::u16string(room + 1, u'n'),
       prefix + std::u16string(room - 1, u'n') + u"\u2026"},
      {"note with a pair at its cut", shortLabel, noteWithPair,
       prefix + std::u16string(room - 2, u'n') + u"\u2026"},
  };
  for (const Case& c : cases) {
    const std::u16string tooltip = BuildTrayTooltip(c.label, c.note);
    EXPECT_EQ(tooltip, c.expected) << c.why;
    EXPECT_LE(tooltip.size(), kTrayTooltipUnits) << c.why;
  }
}

TEST_F(TrayIconTest, AFailedAddRetriesThreeTimesAndAgainWhenTheAreaComesBack) {
  desktop_.acceptAdd = false;
  EXPECT_FALSE(tray_.createTrayIcon(callbacks_));
  std::vector<int> delays;
  // Ends by itself: onTimer kills the timer, and a failed add arms it again only while a delay is
  // left.
  while (desktop_.delay(TrayTimer::kAddRetry)) {
    delays.push_back(*desktop_.delay(TrayTimer::kAddRetry));
    tray_.onTimer(TrayTimer::kAddRetry);
  }
  EXPECT_EQ(delays, (std::vector<int>{1000, 3000, 10000}));
  // The add made by createTrayIcon and one for each of the three delays.
  EXPECT_EQ(desktop_.adds, 4);
  EXPECT_FALSE(tray_.shown());
  EXPECT_EQ(tray_.trayOnWindowClose(), 1);  // no icon: closing the window quits
  // The failure is told once the retries are spent, not at the first add.
  EXPECT_EQ(calls_, std::vector<std::string>{"iconFailed"});

  // Without an icon the word changes the kind but sets no tooltip; the check after the area
  // returns shows it was not lost.
  helperSays("running");
  desktop_.acceptAdd = true;
  tray_.onTaskbarCreated();
  EXPECT_TRUE(tray_.shown());
  EXPECT_EQ(desktop_.tooltips.back(), Tooltip(K::kRunning));
  EXPECT_EQ(calls_, (std::vector<std::string>{"iconFailed", "iconShown"}));
}

// The usual start: the first add fails only because the area's answer is on
// its way; nothing is told until the icon is there.
TEST_F(TrayIconTest, AnIconThatComesAfterAFailedFirstAddIsToldOnceAsShown) {
  desktop_.acceptAdd = false;
  EXPECT_FALSE(tray_.createTrayIcon(callbacks_));
  EXPECT_TRUE(calls_.empty());
  desktop_.acceptAdd = true;
  // The retry timer is still armed here: an area that appears adds the icon at once, without
  // waiting for the delay to pass.
  tray_.onTaskbarCreated();
  EXPECT_EQ(calls_, std::vector<std::string>{"iconShown"});
  // The area restarting brings the icon back without a second word.
  tray_.onTaskbarCreated();
  EXPECT_EQ(calls_, std::vector<std::string>{"iconShown"});
}

TEST_F(TrayIconTest, TheCloseHintShowsOnceEver) {
  create();
  // The first close shows the balloon and records it; the second finds the hint already shown and
  // only hides.
  EXPECT_EQ(tray_.trayOnWindowClose(), 0);
  EXPECT_EQ(tray_.trayOnWindowClose(), 0);
  ASSERT_EQ(desktop_.balloons.size(), 1u);
  EXPECT_EQ(desktop_.balloons[0],
            Label(TrayLabel::kCloseHintTitle) + u"|" + Label(TrayLabel::kCloseHintBody));
  EXPECT_EQ(calls_, std::vector<std::string>{"hintWritten"});

  // Stands for the next run of the program: a new tray reads the record when it is created and
  // shows no hint.
  hintRecorded_ = true;
  FakeDesktop other;
  TrayIcon again(other);
  again.createTrayIcon(callbacks_);
  EXPECT_EQ(again.trayOnWindowClose(), 0);
  EXPECT_TRUE(other.balloons.empty());
}

// Without a notification server a balloon reaches nobody: the window shows
// the hint before it hides, and the hint counts as shown only once the
// application says it showed it.
TEST_F(TrayIconTest, WithoutNotificationsTheWindowShowsTheHintAndOnlyThenItIsMarked) {
  desktop_.notifications = false;
  create();

  // Before sign-in no tray heartbeat comes (only the home page sends it):
  // the window shows the hint all the same.
  ASSERT_FALSE(alive_);
  // hintDone_ now holds the answer function, and until it is called the tray counts the hint as
  // asked but not shown.
  EXPECT_EQ(tray_.trayOnWindowClose(), kTrayCloseHidesAfterHint);
  EXPECT_EQ(calls_, std::vector<std::string>{"hintInWindow"});
  // A second close while the answer is on its way hides at once.
  EXPECT_EQ(tray_.trayOnWindowClose(), kTrayCloseHides);
  // The application could not show it: asked again at the next close.
  hintDone_(false);
  EXPECT_EQ(tray_.trayOnWindowClose(), kTrayCloseHidesAfterHint);
  hintDone_(true);
  EXPECT_EQ(calls_, (std::vector<std::string>{"hintInWindow", "hintInWindow", "hintWritten"}));
  // Once marked, the hint is not asked for again, so the list stays at three entries.
  EXPECT_EQ(tray_.trayOnWindowClose(), kTrayCloseHides);
  EXPECT_TRUE(desktop_.balloons.empty());
  EXPECT_EQ(calls_.size(), 3u);
}

// A taskbar's Close on a minimised window: a hint in the window would reach
// nobody, so it is neither shown nor marked, and waits for a close the user
// sees. A window that answers at once that it could not show it hides at
// once.
TEST_F(TrayIconTest, AWindowClosedOffScreenKeepsTheHintForALaterClose) {
  desktop_.notifications = false;
  create();
  onScreen_ = false;
  EXPECT_EQ(tray_.trayOnWindowClose(), kTrayCloseHides);
  // Neither asked nor recorded, so the hint is still owed to tray_, which the end of this test
  // relies on.
  EXPECT_TRUE(calls_.empty());

  onScreen_ = true;
  // Answers before it returns, so the tray already knows of the refusal when it picks its result.
  // Only the tray created below gets this version; tray_ keeps the one it copied.
  callbacks_.showCloseHintInWindow = [this](std::function<void(bool)> done) {
    calls_.push_back("hintInWindow");
    done(false);
  };
  FakeDesktop quiet;
  quiet.notifications = false;
  TrayIcon refusing(quiet);
  refusing.createTrayIcon(callbacks_);
  calls_.clear();
  EXPECT_EQ(refusing.trayOnWindowClose(), kTrayCloseHides);
  EXPECT_EQ(calls_, std::vector<std::string>{"hintInWindow"});

  // Back on screen, the first tray asks for the hint its earlier close put off.
  EXPECT_EQ(tray_.trayOnWindowClose(), kTrayCloseHidesAfterHint);
  hintDone_(true);
  EXPECT_EQ(calls_, (std::vector<std::string>{"hintInWindow", "hintInWindow", "hintWritten"}));
}

TEST_F(TrayIconTest, IconEventsAndMenuChoicesRunTheirCallbacks) {
  create();
  for (TrayIconEvent event : {TrayIconEvent::kSelect, TrayIconEvent::kKeySelect,
                              TrayIconEvent::kBalloonClick, TrayIconEvent::kBalloonTimeout,
                              TrayIconEvent::kOther}) {
    tray_.onIconEvent(event);
  }
  // The last four ids stand for no choice: the title, the empty list's line, the none id and a
  // number that matches no listed server, as the model is empty.
  for (const int id : std::vector<int>{kTrayMenuShowWindow, kTrayMenuConnect, kTrayMenuQuit, kTrayMenuWayFast,
                 kTrayMenuWayTun, kTrayMenuTitle, kTrayMenuNodesEmpty, kTrayMenuNone, 1999}) {
    tray_.onMenuCommand(id);
  }
  // Four times "show": from select, key select, the balloon click and the menu item. A balloon
  // that times out and other events call nothing.
  EXPECT_EQ(calls_, (std::vector<std::string>{"show", "show", "show", "show", "appConnect", "quit",
                                              "wayFast", "wayTun"}));
}

TEST_F(TrayIconTest, StatusWordsFromTheAppAndTheHelper) {
  create();
  struct Step {
    bool fromApp;
    std::string word;
    bool startInFlight;
    K expected;
  };
  // The rows build on each other, since each word is mapped from the kind the row before left.
  // "bogus" therefore expects kRunning after "running" and kStarting after the application's
  // "starting". The application's rows come last because they hand it the status.
  const Step steps[] = {
      {false, "starting", false, K::kUnknown},  // the helper's "starting" never counts
      {false, "", true, K::kStarting},          // a start in flight
      {false, "stopped", true, K::kStarting},
      {false, "running", true, K::kRunning},
      {false, "bogus", false, K::kRunning},
      {false, "stopped", false, K::kStopped},
      {true, "starting", false, K::kStarting},  // the app's does
      {true, "bogus", false, K::kStarting},
  };
  for (const Step& s : steps) {
    if (s.fromApp) {
      setModel(s.word);
    } else {
      tray_.showHelperStatusText(s.word, s.startInFlight);
    }
    EXPECT_EQ(tray_.kind(), s.expected) << s.word;
  }
  EXPECT_EQ(desktop_.tooltips.back(), Tooltip(K::kStarting));

  // Once the app drives the status, the helper counts only while it is gone.
  alive_ = true;
  // Dropped, not kept for later, so the same word has to be sent again below to take effect.
  helperSays("running");
  EXPECT_EQ(tray_.kind(), K::kStarting);
  alive_ = false;
  helperSays("running");
  EXPECT_EQ(tray_.kind(), K::kRunning);
}

TEST_F(TrayIconTest, DisconnectWhileTheAppIsAliveOnlyTellsIt) {
  create();
  helperSays("running");
  // The helper's stop can't be queued, so the tray must not claim to be stopping: the kind stays
  // and a note tells of the failure.
  helperQueues_ = false;
  alive_ = false;
  tray_.onMenuCommand(kTrayMenuDisconnect);  // TUN, helper not reachable: a note
  EXPECT_EQ(tray_.statusNote(), Label(TrayLabel::kDisconnectFailed));
  EXPECT_EQ(tray_.kind(), K::kRunning);
  EXPECT_EQ(desktop_.tooltips.back(), Tooltip(K::kRunning, Label(TrayLabel::kDisconnectFailed)));

  calls_.clear();
  alive_ = true;
  tray_.onMenuCommand(kTrayMenuDisconnect);
  // Neither stopFastMode nor helperStop is in the list: with the application alive the tray leaves
  // the stopping to it.
  EXPECT_EQ(calls_, std::vector<std::string>{"appDisconnect"});
  EXPECT_EQ(tray_.statusNote(), u"");
  EXPECT_EQ(tray_.kind(), K::kRunning);  // the app's next model says
  EXPECT_EQ(desktop_.tooltips.back(), Tooltip(K::kRunning));
}

TEST_F(TrayIconTest, DisconnectInTunWithoutTheAppPollsTheHelperUntilItStops) {
  create();
  helperSays("running");
  tray_.onMenuCommand(kTrayMenuDisconnect);
  // The fast-mode stop is asked for in TUN too, and before the helper's.
  EXPECT_EQ(calls_, (std::vector<std::string>{"stopFastMode", "helperStop"}));
  EXPECT_EQ(tray_.kind(), K::kStopping);
  EXPECT_EQ(desktop_.tooltips.back(), Tooltip(K::kStopping));

  std::vector<int> delays;
  for (int i = 0; i < 3; ++i) {
    delays.push_back(*desktop_.delay(TrayTimer::kStatusPoll));
    fire(TrayTimer::kStatusPoll);
  }
  EXPECT_EQ(delays, (std::vector<int>{2000, 3000, 5000}));
  // The word arrives while a fourth poll is already armed; firing that one below shows that the
  // poll checks the kind before it asks.
  helperSays("stopped");
  EXPECT_EQ(tray_.kind(), K::kStopped);
  calls_.clear();
  fire(TrayTimer::kStatusPoll);  // no longer stopping: polling ends
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(desktop_.delay(TrayTimer::kStatusPoll));
}

TEST_F(TrayIconTest, PollingEndsAfterSixteenPollsOrWhenTheAppComesBack) {
  create();
  helperSays("running");
  tray_.onMenuCommand(kTrayMenuDisconnect);
  calls_.clear();
  int polls = 0;
  // Each poll arms the next until StatusPollDelay gives none, which happens once the count reaches
  // 16.
  while (desktop_.delay(TrayTimer::kStatusPoll)) {
    tray_.onTimer(TrayTimer::kStatusPoll);
    ++polls;
  }
  EXPECT_EQ(polls, 16);
  EXPECT_EQ(calls_, std::vector<std::string>(16, "helperStatus"));
  // Running out of polls settles nothing: the status stays at stopping until a word or a failed
  // stop changes it.
  EXPECT_EQ(tray_.kind(), K::kStopping);

  // A failed stop puts the earlier status back, with the note.
  tray_.requestTrayRefresh();
  EXPECT_EQ(tray_.kind(), K::kRunning);
  EXPECT_EQ(tray_.statusNote(), Label(TrayLabel::kDisconnectFailed));
  tray_.requestTrayRefresh();  // not stopping on its own any more: nothing
  EXPECT_EQ(tray_.kind(), K::kRunning);

  // A new disconnect sets the poll count back to zero; otherwise the spent count would leave no
  // timer to fire below.
  tray_.onMenuCommand(kTrayMenuDisconnect);
  calls_.clear();
  alive_ = true;
  fire(TrayTimer::kStatusPoll);
  // The application is back, so the poll returns before asking the helper and arms no further
  // timer.
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(desktop_.delay(TrayTimer::kStatusPoll));
}

TEST_F(TrayIconTest, DisconnectInFastModeWithoutTheAppWaitsForTheStopsResult) {
  create();
  setModel("running", true);
  tray_.onMenuCommand(kTrayMenuDisconnect);
  EXPECT_EQ(calls_, (std::vector<std::string>{"stopFastMode", "helperStop"}));
  EXPECT_EQ(tray_.kind(), K::kRunning);
  // No polling in fast mode: the result comes through trayFastModeStopped, and a false one leaves
  // the status at running.
  EXPECT_FALSE(desktop_.delay(TrayTimer::kStatusPoll));
  tray_.trayFastModeStopped(false);
  EXPECT_EQ(tray_.kind(), K::kRunning);
  tray_.trayFastModeStopped(true);
  EXPECT_EQ(tray_.kind(), K::kStopped);
}

// The helper client and the fast-mode stop report from their own threads;
// the tray takes their words on its own thread, the latest word winning.
TEST_F(TrayIconTest, WordsFromOtherThreadsApplyOnTheTraysThread) {
  create();
  std::thread([this] {
    tray_.showHelperStatusText("stopping", false);
    tray_.showHelperStatusText("running", false);
  }).join();
  // The join guarantees that both words are stored and queued, yet nothing has changed, because
  // queued steps wait for this thread's events.
  EXPECT_EQ(tray_.kind(), K::kUnknown);
  QCoreApplication::processEvents();
  // Both steps read the one pending slot, which already holds "running", so "stopping" is never
  // applied and the second step changes nothing.
  EXPECT_EQ(tray_.kind(), K::kRunning);

  std::thread([this] { tray_.trayFastModeStopped(true); }).join();
  EXPECT_EQ(tray_.kind(), K::kRunning);
  QCoreApplication::processEvents();
  EXPECT_EQ(tray_.kind(), K::kStopped);

  // After removal nothing is delivered; the word stays pending.
  tray_.removeTrayIcon();
  EXPECT_EQ(desktop_.removes, 1);
  std::thread([this] { tray_.showHelperStatusText("running", false); }).join();
  QCoreApplication::processEvents();
  EXPECT_EQ(tray_.kind(), K::kStopped);
  // A second removal returns at once, so the count of removes stays at one.
  tray_.removeTrayIcon();
  EXPECT_EQ(desktop_.removes, 1);
}

}  // namespace
}  // namespace tarnwick::runner
