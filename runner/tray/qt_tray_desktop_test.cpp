#include "runner/tray/qt_tray_desktop.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::runner {
namespace {

// One line per action: its text and its state, submenus indented.
QStringList Describe(const QMenu& menu, const QString& indent = {}) {
  QStringList lines;
  for (const QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      lines << indent + "---";
      continue;
    }
    QString line = indent + action->text();
    if (!action->isEnabled()) line += " [off]";
    if (action->isChecked()) line += " [x]";
    lines << line;
    if (const QMenu* sub = action->menu()) lines << Describe(*sub, indent + "  ");
  }
  return lines;
}

// Announces a notification area when the test says so; `area` (when given)
// says whether one is there.
class FakeHostWatch final : public TrayHostWatch {
 public:
  explicit FakeHostWatch(std::function<void()>* appeared, const bool* area = nullptr)
      : appeared_(appeared), area_(area) {}
  void watch(std::function<void()> appeared) override { *appeared_ = std::move(appeared); }
  bool areaPresent() override { return area_ != nullptr && *area_; }

 private:
  std::function<void()>* appeared_;
  const bool* area_;
};

class QtTrayDesktopTest : public ::testing::Test {
 protected:
  QtTrayDesktopTest() {
    MergeTrayLabels(DefaultTrayLabelsFor("en"));
    desktop_.attach(&tray_);
    TrayCallbacks callbacks;
    callbacks.askAppPickNode = [this](int index) { picked_.push_back(index); };
    tray_.createTrayIcon(callbacks);
  }
  ~QtTrayDesktopTest() override { MergeTrayLabels(DefaultTrayLabelsFor("zh")); }

  // The offscreen platform has no notification area.
  std::function<void()> hostAppeared_;
  QtTrayDesktop desktop_{[] { return false; }, std::make_unique<FakeHostWatch>(&hostAppeared_)};
  TrayIcon tray_{desktop_};
  std::vector<int> picked_;
};

TEST_F(QtTrayDesktopTest, TheMenuIsBuiltFromTheTraysItemsAndFollowsTheModel) {
  EXPECT_FALSE(tray_.shown());
  EXPECT_EQ(tray_.trayOnWindowClose(), 1);

  TrayModel model;
  model.nodes = {u"Tokyo", u"A&B", u"\uFEFFOsaka"};  // a leading U+FEFF is part of the name
  model.selected = 1;
  model.connStatus = "stopped";
  tray_.setTrayCanConnect(true);
  tray_.traySetMenuModel(model);

  const QStringList expected = {
      QString::fromUtf8("枭舟 — Not connected [off]"),
      "---",
      "Show Main Window",
      "Connect",
      "Disconnect [off]",
      "Connection Mode",
      "  Fast mode",
      "  TUN mode [x]",
      "Server",
      "  Tokyo",
      "  A&&B [x]",
      "  " + QString(QChar(0xFEFF)) + "Osaka",
      "---",
      "Quit",
  };
  EXPECT_EQ(Describe(desktop_.menu()), expected);

  model.refreshing = true;
  tray_.traySetMenuModel(model);
  const QList<QAction*> actions = desktop_.menu().actions();
  EXPECT_FALSE(actions[6]->menu()->isEnabled());

  // Choosing a server reaches the tray once the event loop turns.
  actions[6]->menu()->actions()[1]->trigger();
  EXPECT_TRUE(picked_.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(picked_, std::vector<int>{1});
}

TEST_F(QtTrayDesktopTest, WithANotificationAreaTheIconShowsWithItsTooltip) {
  std::function<void()> appeared;
  QtTrayDesktop available{[] { return true; }, std::make_unique<FakeHostWatch>(&appeared)};
  TrayIcon shownTray(available);
  available.attach(&shownTray);
  EXPECT_TRUE(shownTray.createTrayIcon({}));
  ASSERT_NE(available.icon(), nullptr);
  EXPECT_TRUE(available.icon()->isVisible());
  EXPECT_EQ(available.icon()->toolTip(), QString::fromUtf8("枭舟 — Unknown"));
  shownTray.removeTrayIcon();
  EXPECT_FALSE(available.icon()->isVisible());
}

TEST_F(QtTrayDesktopTest, AnAreaThatAppearsAfterTheRetriesRanOutGetsTheIcon) {
  // Started hidden ("--tray") before the desktop's panel: no area yet.
  bool area = false;
  std::function<void()> hostAppeared;
  QtTrayDesktop desktop{{}, std::make_unique<FakeHostWatch>(&hostAppeared, &area)};
  TrayIcon tray(desktop);
  desktop.attach(&tray);
  ASSERT_TRUE(hostAppeared);
  hostAppeared();  // before the tray exists: nothing to bring back
  EXPECT_FALSE(tray.createTrayIcon({}));
  for (int retry = 0; retry < 3; ++retry) tray.onTimer(TrayTimer::kAddRetry);
  hostAppeared();  // announced before its area is ready
  EXPECT_FALSE(tray.shown());
  EXPECT_EQ(tray.trayOnWindowClose(), 1);
  // Qt is not asked about an area before there is one.
  EXPECT_EQ(desktop.icon(), nullptr);

  // The area is there: the icon shows, and the hidden window is reachable
  // through it.
  area = true;
  hostAppeared();
  EXPECT_TRUE(tray.shown());
  ASSERT_NE(desktop.icon(), nullptr);
  EXPECT_TRUE(desktop.icon()->isVisible());
  EXPECT_EQ(desktop.icon()->toolTip(), QString::fromUtf8("枭舟 — Unknown"));
  EXPECT_EQ(tray.trayOnWindowClose(), 0);

  tray.removeTrayIcon();
  hostAppeared();  // removed for good
  EXPECT_FALSE(desktop.icon()->isVisible());
}

}  // namespace
}  // namespace tarnwick::runner
