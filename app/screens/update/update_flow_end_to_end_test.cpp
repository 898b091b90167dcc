// The update from offer to restart, with the stand-in panel, the stand-in
// update site, the stand-in setup program and a running runner: the check
// finds the offer, the dialog downloads and verifies the package, hands it
// to the setup program, which ends the runner through its quit-for-upgrade
// switch; at the next start the clean-up runs and the marker owes a
// reconnect.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QTest>

#include "app/async/current_scheduler.h"
#include "app/async/installed.h"
#include "app/async/real_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/prefs_file.h"
#include "app/base/store.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/portal_api.h"
#include "app/screens/update/update_dialog.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/overlay_inspector.h"
#include "app/testing/setup_fixtures.h"
#include "app/ui/overlay_routes.h"
#include "app/update/io_download_transport.h"
#include "app/update/setup_program_installer.h"
#include "app/update/system_install_platform.h"
#include "peers/panel/panel_server.h"
#include "peers/panel/portal_panel.h"
#include "peers/panel/test_pki.h"
#include "peers/update/update_site.h"
#include "platform/instance_messages.h"
#include "runner/shell/shell_names.h"
#include "testing/temp_home.h"
#include "testing/test_process.h"

namespace tarnwick::app {
namespace {

// The limit for one wait, in milliseconds. It is generous because real processes and transfers are
// involved; a wait returns as soon as its condition holds, so only a failing run uses it up.
constexpr int kWaitMs = 60'000;
// The name of the setup program inside the zip package.
const QString kSetupName = QStringLiteral("Tarnwick-Setup-1.5.0-x64.exe");

using testing::readFile;
using testing::writeFile;

class UpdateFlowEndToEndTest : public tarnwick::testing::TempHomeTest {
 public:
  void SetUp() override {
    DiagLog::setTestMode(true);
    // The store and the preferences are shared by the whole process, while each test has its own
    // home, so what an earlier test loaded must be dropped first.
    Store::reload();
    PrefsFile::instance().reload();
    UpdateChecker::resetForTesting();

    // The panel offers 1.5.0 from the update site.
    PortalApi::setPrefix(QStringLiteral("api/web"));
    // The server has to listen before its address is handed to the gateway and built into the
    // subscription link below.
    ASSERT_TRUE(server_.listenHttp());
    panel_ = peers::installPortalRoutes(server_);
    AirportGateway::instance().setBases({server_.httpUrl()});
    // Serves with a certificate of the test authority, the one the transport below accepts.
    ASSERT_TRUE(site_.listen(pki_.serverCertificate(), pki_.serverKey()));
    panel_->windowsVersion = QStringLiteral("1.5.0");
    panel_->windowsDownloadUrl = site_.url() + u'/';
    // Waited for here, so that the subscription is stored before a check can start.
    QCoro::waitFor(Store::saveSub(server_.httpUrl() + QStringLiteral("/api/web/client/subscribe?token=") +
                                      panel_->subscriptionToken,
                                  Store::accountEpoch()));
    brand_.appName = QStringLiteral("Tarnwick");
    // Site and slug have to agree with servePackage(), which publishes under "tw" for linux;
    // otherwise the download would ask for another path.
    brand_.updateDownload.sites = {site_.url()};
    brand_.updateDownload.slugs = {{QStringLiteral("linux"), QStringLiteral("tw")}};

    // This test program stands for the installed runner.
    const QString entry =
        registry() + QStringLiteral("/view64/{0123abcd-0000-1111-2222-0123456789ab}_is1");
    // The registry is a folder here: a key is a directory and a value is a file in it.
    // InstallLocation names this program's own directory, which makes the running test count as
    // the installed copy.
    writeFile(entry + QStringLiteral("/DisplayName"), "Tarnwick");
    writeFile(entry + QStringLiteral("/InstallLocation"),
              QCoreApplication::applicationDirPath().toUtf8());
    // Kept as bytes, because each test signs or packs them in its own way.
    standin_ = readFile(QStringLiteral(SETUP_STANDIN));
    ASSERT_FALSE(standin_.isEmpty());
    // The setup program runs as a process of its own, so these settings reach it through the
    // environment it inherits.
    tempHome_.setEnv("TARNWICK_STANDIN_SETUP_RECORD", recordPath().toStdString());
    tempHome_.setEnv("TARNWICK_STANDIN_SETUP_RUNNER", RUNNER_PROGRAM);
    // Under this scenario the setup program ends the runner and then stays alive until the first
    // test writes a "release" file beside it.
    tempHome_.setEnv("TARNWICK_STANDIN_SETUP_SCENARIO", "quit-stay");

    stack_.resize(800, 600);
    page_ = new QWidget;
    stack_.setPage(page_);
    stack_.show();
    // Keeps each published state in order, since phases that pass quickly could be missed by
    // looking at the current state alone.
    QObject::connect(&flow_, &InAppUpdate::changed, [this] { seen_.append(flow_.state()); });
  }
  void TearDown() override {
    // Open dialogs are removed and pending events handled before the shared state they may use is
    // reset.
    for (OverlayRoute* route : stack_.routes()) route->remove();
    QApplication::processEvents();
    UpdateChecker::resetForTesting();
    DiagLog::setTestMode(std::nullopt);
    Store::reload();
  }

  QString root() const { return QString::fromStdString(tempHome_.root()); }
  QString registry() const { return root() + QStringLiteral("/registry"); }
  QString recordPath() const { return root() + QStringLiteral("/record.txt"); }
  QString staging() const {
    return QString::fromStdString(tempHome_.dataHome()) + QStringLiteral("/Tarnwick/update");
  }
  // Returns what follows "key=" on the first matching line: for "quit", the line "quit=0" gives
  // "0". A key that was not recorded gives a null string.
  QString recorded(const QString& key) const {
    for (const QString& line : QString::fromUtf8(readFile(recordPath())).split(u'\n')) {
      if (line.startsWith(key + u'=')) return line.mid(key.size() + 1);
    }
    return {};
  }

  // Serves a package holding `setup` as 1.5.0 and returns its size.
  qint64 servePackage(const QByteArray& setup) {
    const QString zip = root() + QStringLiteral("/package.zip");
    testing::writeZip(zip, {{kSetupName, setup}});
    const QByteArray bytes = readFile(zip);
    site_.addPackage(QStringLiteral("tw"), QStringLiteral("1.5.0"), QStringLiteral("linux"), bytes);
    // The size of the zip, not of the setup program in it, because that is the total the download
    // reports.
    return bytes.size();
  }

  // Runs the check as the home page does, against a running build 1.4.2.
  void check() {
    // Live services except for the running version: 1.4.2 is older than the offered 1.5.0, so the
    // check has something to offer.
    UpdateChecker::Deps deps = updateCheckerDeps();
    deps.runningVersion = []() -> QCoro::Task<AppVersion> {
      co_return AppVersion{142, QStringLiteral("1.4.2")};
    };
    // Spawned and not awaited, since the check lasts as long as its dialog. The wait below ends
    // when a dialog is on the stack, so the stack must be empty when this is called.
    spawn(UpdateChecker::check(page_, brand_, [] { return true; }, deps),
          QStringLiteral("update check"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !overlays_.empty(); }, kWaitMs));
  }

  // Looks only at the current phase and gives false on a time-out. Callers name the unwanted
  // outcome as well, so that a wrong turn ends the wait at once and not after a minute.
  bool waitForPhase(std::initializer_list<UpdatePhase> phases) {
    return QTest::qWaitFor(
        [&] { return std::find(phases.begin(), phases.end(), flow_.state().phase) != phases.end(); },
        kWaitMs);
  }

  static std::optional<QString> pref(const char* key) {
    // Reads the file again, so the answer is what is stored and not what this process still holds
    // in memory.
    PrefsFile::instance().reload();
    return PrefsFile::instance().getString(QString::fromLatin1(key));
  }

  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  RealScheduler clock_;
  // Declared after the clock it puts in place, so it is destroyed before it.
  ScopedScheduler clockScope_{clock_};
  peers::PanelServer server_;
  std::shared_ptr<peers::PortalPanel> panel_;
  peers::TestPki pki_ = peers::TestPki::make();
  peers::UpdateSite site_;
  // The publisher's key in these tests: packages signed with it match the installer's pin.
  testing::TestKey key_ = testing::makeTestKey();
  QByteArray standin_;
  BrandConfig brand_;

  // registry() can be used this early because the temporary home belongs to the base class, which
  // is constructed before these members. The entries themselves are written later, in SetUp().
  SystemInstallPlatform platform_{registry()};
  // The options are made by a function called on the spot. The pin is taken from key_, so a setup
  // program signed with another key is refused.
  SetupProgramInstaller installer_{platform_, [this] {
                                     SetupProgramInstaller::Options o;
                                     o.productName = []() -> QCoro::Task<QString> {
                                       co_return QStringLiteral("Tarnwick");
                                     };
                                     o.publisherPin = testing::pinOf(key_);
                                     return o;
                                   }()};
  // Replaces the usual list of authorities with the test one, so only certificates issued by it
  // are accepted.
  IoDownloadTransport transport_{[this] {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({pki_.caCertificate()});
    return config;
  }()};
  InAppUpdate flow_{installer_, transport_, QStringLiteral("Tarnwick/1.4.2")};
  // check() passes no flow along, so this one is installed for the dialog to find; that is why the
  // tests can watch flow_.
  Installed<InAppUpdate>::Scope flowScope_{flow_};
  QList<UpdateFlowState> seen_;

  RootPageStack stack_;
  QPointer<QWidget> page_;
  OverlayInspector overlays_{&stack_};
};

TEST_F(UpdateFlowEndToEndTest, OfferDownloadHandOffQuitAndReconnectAtTheNextStart) {
  const qint64 size = servePackage(testing::signedSetup(standin_, key_));

  // A running instance for the setup program to end. It keeps a home of its
  // own; the instance socket is found through the shared runtime folder.
  const QString runnerHome = root() + QStringLiteral("/runner-home");
  QDir().mkpath(runnerHome);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), runnerHome);
  // With these unset, the runner falls back to folders below its own HOME. Left in, they would
  // point it at the folders of the test.
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    env.remove(QString::fromLatin1(name));
  env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
  env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
  tarnwick::testing::TestProcess runner(RUNNER_PROGRAM, {QStringLiteral("--tray")}, env);
  // A null client means that nobody answers yet. Without this wait the setup program could start
  // before there is a running instance to end.
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        std::uint32_t error = 0;
        return platform::InstanceMessageClient::Connect(runner::kInstanceName, &error) != nullptr;
      },
      kWaitMs));

  check();
  EXPECT_EQ(overlays_.top().title, QStringLiteral("meUpdateFoundTitle(1.5.0)"));
  ASSERT_TRUE(overlays_.press(QStringLiteral("meUpdateInstallNow")));
  ASSERT_TRUE(waitForPhase({UpdatePhase::handedOff, UpdatePhase::failed}))
      << phaseName(flow_.state().phase).toStdString();
  // Stops here with the error code in the message; the checks below make sense only after a
  // hand-off.
  ASSERT_EQ(flow_.state().phase, UpdatePhase::handedOff) << flow_.state().error.toStdString();
  EXPECT_TRUE(overlays_.top().body.contains(QStringLiteral("meUpdateHandedOff")));
  EXPECT_TRUE(overlays_.top().actions.isEmpty());

  // Downloaded with progress, verified, then handed off.
  QList<UpdatePhase> phases;
  // No real count is -1, so the comparison below fails if no downloading state with the right
  // total was seen.
  qint64 lastReceived = -1;
  for (const UpdateFlowState& s : seen_) {
    // Folds repeats into one entry: preparing, downloading, downloading, installing becomes three
    // phases, however many progress steps were published.
    if (phases.isEmpty() || phases.back() != s.phase) phases.append(s.phase);
    // States published before the total was known are left out; the last one kept must have
    // reached the full size.
    if (s.phase == UpdatePhase::downloading && s.total == size) lastReceived = s.received;
  }
  EXPECT_EQ(phases, (QList<UpdatePhase>{UpdatePhase::preparing, UpdatePhase::downloading,
                                        UpdatePhase::installing, UpdatePhase::handedOff}));
  EXPECT_EQ(lastReceived, size);

  // The setup program ended the running instance through its switch.
  EXPECT_EQ(runner.exitCode(), 0) << runner.log();
  EXPECT_EQ(recorded(QStringLiteral("quit")), QStringLiteral("0"));
  EXPECT_TRUE(pref(prefs_keys::kUpdateInAppAt).has_value());

  // The next start, as a new process: the marker owes a reconnect (once)...
  EXPECT_TRUE(QCoro::waitFor(InAppUpdate::takeReconnectMarker()));
  // Taking the marker uses it up, so a second start would not reconnect again.
  EXPECT_FALSE(QCoro::waitFor(InAppUpdate::takeReconnectMarker()));

  // ... (here the old process still runs, so the setup program's end is a
  // failed hand-off) ...
  writeFile(QFileInfo(recorded(QStringLiteral("self"))).path() + QStringLiteral("/release"), "go");
  // A hand-off is not final while this process lives: when the setup program ends first, the flow
  // turns to failed.
  ASSERT_TRUE(waitForPhase({UpdatePhase::failed}));
  EXPECT_EQ(flow_.state(), UpdateFlowState::failedWith("launchFailed"));

  // ... and the clean-up leaves nothing of the installed version behind.
  InAppUpdate next{installer_, transport_, QStringLiteral("Tarnwick/1.5.0")};
  // Plays the updated program's first start: a new flow that is told it runs 1.5.0, the version
  // whose package is still in the staging folder.
  QCoro::waitFor(next.cleanupOnLaunch(QStringLiteral("1.5.0")));
  // The listing includes files and folders, so not even an empty subfolder may remain.
  EXPECT_EQ(QDir(staging()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Each row serves one bad package and runs the whole path from check to failure. The error code
// tells the cases apart, and the dialog must show the matching text.
TEST_F(UpdateFlowEndToEndTest, DamagedOrForeignPackagesEndInFailureWithNothingStarted) {
  struct Case {
    const char* what;
    std::function<void(UpdateFlowEndToEndTest&)> arrange;
    const char* error;
    const char* text;
  };
  const Case cases[] = {
      {"signed by another publisher",
       [](UpdateFlowEndToEndTest& t) {
         // A key made just for this row: the signature itself is in order, but its pin is not the
         // one the installer was given.
         t.servePackage(testing::signedSetup(t.standin_, testing::makeTestKey()));
       },
       "signatureMismatch", "meUpdateFailPackage"},
      {"unsigned", [](UpdateFlowEndToEndTest& t) { t.servePackage(t.standin_); },
       "invalidPackage", "meUpdateFailInstall"},
      {"damaged on the way",
       [](UpdateFlowEndToEndTest& t) {
         // The same slug, version and platform as in servePackage(), so that the fault hits the
         // package the flow will fetch.
         const QString path = peers::UpdateSite::packagePath(
             QStringLiteral("tw"), QStringLiteral("1.5.0"), QStringLiteral("linux"));
         t.servePackage(testing::signedSetup(t.standin_, t.key_));
         // Nothing in this test takes the fault back, so a row placed after this one may still
         // meet it.
         t.site_.setFault(path, peers::UpdateSite::Fault::Damaged);
       },
       "corrupt", "meUpdateFailCorrupt"},
  };
  for (const Case& c : cases) {
    c.arrange(*this);
    // The rows share one process, so what the checker remembers from the row before is cleared to
    // let it offer the same version again.
    UpdateChecker::resetForTesting();
    check();
    ASSERT_TRUE(overlays_.press(QStringLiteral("meUpdateInstallNow"))) << c.what;
    // A hand-off is waited for too, so a package accepted by mistake fails the next check at once.
    ASSERT_TRUE(waitForPhase({UpdatePhase::failed, UpdatePhase::handedOff})) << c.what;
    EXPECT_EQ(flow_.state(), UpdateFlowState::failedWith(QString::fromLatin1(c.error))) << c.what;
    EXPECT_TRUE(overlays_.top().body.contains(QString::fromLatin1(c.text)))
        << overlays_.describe().toStdString();
    EXPECT_FALSE(QFile::exists(recordPath())) << c.what;  // no setup program ran
    // No reconnect may be owed when nothing was installed.
    EXPECT_FALSE(pref(prefs_keys::kUpdateReconnect).has_value()) << c.what;
    // Closing resets the flow to idle and empties the stack, both of which the next row's check()
    // builds on.
    ASSERT_TRUE(overlays_.press(QStringLiteral("meUpdateLater")));
    // Gives the event loop a moment to finish closing before the folder is removed.
    QTest::qWait(10);
    // The next row must download its own package and not find files left by this one.
    QDir(staging()).removeRecursively();
  }
}

}  // namespace
}  // namespace tarnwick::app
