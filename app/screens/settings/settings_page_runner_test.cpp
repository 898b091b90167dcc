// The settings page's autostart switch against the runner's own
// "bridge/vpn" channel and its autostart entries, in a temporary home.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include "app/connection/vpn_bridge.h"
#include "app/l10n/app_loc.h"
#include "app/screens/settings/settings_page.h"
#include "app/screens/settings/settings_rows.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/ui/controls.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/system_look.h"
#include "app/ui/toasts.h"
#include "bridge/engine.h"
#include "platform/autostart_entries.h"
#include "runner/shell/autostart.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "testing/temp_home.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// The helper service is not asked here.
class IdleHelper : public runner::HelperTransport {
 public:
  // Returns a default-made result at once, so a registered channel that did reach the helper would
  // still not block a worker lane.
  runner::HelperCallResult call(const std::string&, const std::string&, const std::string&,
                                int32_t) override {
    return {};
  }
};

// The autostart service is given this path as its program, so the tests can compare the written
// command exactly.
constexpr const char* kProgram = "/opt/tarnwick/tarnwick";

// Joins the page to the runner's real channel host through one in-process engine: vpn_ sends on
// the app messenger and host_ answers on the host messenger. The members die in reverse order, so
// vpn_ and host_ go before the engine and the helper they were given.
class SettingsPageRunnerTest : public tarnwick::testing::TempHomeTest {
 protected:
  SettingsPageRunnerTest() {
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, true}));
    runner::VpnServicePorts ports;
    ports.autostart = std::make_shared<runner::AutostartService>([] { return std::string(kProgram); });
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(host_.registerChannels(&engine_.hostMessenger(), &helper_, ports));
  }
  ~SettingsPageRunnerTest() override {
    // Must run in the destructor body, while vpn_ still exists, because the page holds a plain
    // pointer to it. The delete does nothing when make() was not called.
    delete stack;
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, false}));
  }

  void make() {
    SettingsPageDeps deps;
    deps.connection = std::make_shared<FakeVpnController>();
    deps.vpn = &vpn_;
    stack = new RootPageStack;
    snacks = new SnackBarHost(stack);
    page = new SettingsPage(std::move(deps));
    stack->setPage(page);
    stack->resize(900, 800);
    stack->show();
    // The start ends with the runner's version.
    waitFor([this] { return !page->version().isEmpty(); });
  }
  // The runner answers from its worker lanes: wait for them in real time.
  void waitFor(const std::function<bool()>& done) {
    // Each round moves the virtual clock by 1 ms and sleeps 2 ms of real time, so 2500 rounds give
    // the worker threads at least 5 seconds. On a timeout the assertion below leaves only this
    // helper, and the calling test goes on.
    for (int i = 0; i < 2500 && !done(); ++i) {
      clock.advance(1ms);
      QThread::msleep(2);
    }
    clock.settle();
    ASSERT_TRUE(done());
  }
  void settle() {
    // Works because a click sets the busy flag before it returns; otherwise this could end before
    // the change began.
    waitFor([this] { return !page->autoStartBusy(); });
  }
  bool failed() const {
    // A note added while another is showing waits its turn, so both places are searched.
    return snacks->shownText() == L().setAutoStartFailed() ||
           snacks->waiting().contains(L().setAutoStartFailed());
  }
  static QString entryPath() {
    return QString::fromStdString(platform::AutostartEntryPath("tarnwick"));
  }

  app::VirtualScheduler clock;
  IdleHelper helper_;
  bridge::Engine engine_;
  runner::BridgeChannelHost host_;
  VpnBridge vpn_{engine_.appMessenger()};
  RootPageStack* stack = nullptr;
  SnackBarHost* snacks = nullptr;
  SettingsPage* page = nullptr;
};

TEST_F(SettingsPageRunnerTest, SwitchingOnWritesTheEntryAndOffRemovesIt) {
  make();
  EXPECT_FALSE(page->autoStartRow()->toggle()->isChecked());
  page->autoStartRow()->toggle()->click();
  settle();
  EXPECT_TRUE(page->autoStart());
  EXPECT_FALSE(failed());
  const auto command = platform::ReadAutostartEntry("tarnwick");
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(*command, (std::vector<std::string>{kProgram, "--tray"}));

  // A new page reads the entry back as on.
  delete stack;
  // The page went with its stack. The bridge and the runner's host stay, so the second make() asks
  // the same runner again.
  stack = nullptr;
  page = nullptr;
  make();
  EXPECT_TRUE(page->autoStartRow()->toggle()->isChecked());
  page->autoStartRow()->toggle()->click();
  settle();
  EXPECT_FALSE(page->autoStart());
  EXPECT_FALSE(QFile::exists(entryPath()));
}

TEST_F(SettingsPageRunnerTest, AnEntryThatCannotBeWrittenIsReportedAndTheSwitchGoesBack) {
  // The autostart folder is taken by a file, so no entry can be written.
  const QString folder = QFileInfo(entryPath()).path();
  // Only the parent is created, which leaves the folder's own name free for the blocking file.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  make();
  page->autoStartRow()->toggle()->click();
  settle();
  EXPECT_FALSE(page->autoStart());
  EXPECT_FALSE(page->autoStartRow()->toggle()->isChecked());
  EXPECT_TRUE(failed());
}

TEST_F(SettingsPageRunnerTest, ADoubleFlipChangesTheEntryOnce) {
  make();
  page->autoStartRow()->toggle()->click();
  page->autoStartRow()->toggle()->click();  // held while the first runs
  settle();
  // Had both flips run, the second would have removed the entry and left the switch off.
  EXPECT_TRUE(page->autoStart());
  EXPECT_TRUE(platform::ReadAutostartEntry("tarnwick").has_value());
  EXPECT_FALSE(failed());
}

}  // namespace
}  // namespace tarnwick::app
