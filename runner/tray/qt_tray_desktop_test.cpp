#include "runner/tray/qt_tray_desktop.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QStringList>
#include <string>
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
  QtTrayDesktop desktop_{[] { return false; }};
  TrayIcon tray_{desktop_};
  std::vector<int> picked_;
};

TEST_F(QtTrayDesktopTest, TheMenuIsBuiltFromTheTraysItemsAndFollowsTheModel) {
  EXPECT_FALSE(tray_.shown());
  EXPECT_EQ(tray_.trayOnWindowClose(), 1);

  TrayModel model;
  model.nodes = {u"Tokyo", u"A&B"};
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
  QtTrayDesktop available{[] { return true; }};
  TrayIcon shownTray(available);
  available.attach(&shownTray);
  EXPECT_TRUE(shownTray.createTrayIcon({}));
  EXPECT_TRUE(available.icon().isVisible());
  EXPECT_EQ(available.icon().toolTip(), QString::fromUtf8("枭舟 — Unknown"));
  shownTray.removeTrayIcon();
  EXPECT_FALSE(available.icon().isVisible());
}

}  // namespace
}  // namespace tarnwick::runner
