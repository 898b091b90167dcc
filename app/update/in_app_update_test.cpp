/*
 * Drives the whole update flow against a fake installer, scripted site answers and a clock the
 * tests move by hand, with real files in the staging folder and the preferences file. A test
 * arranges answers, starts the flow as a recorded task, and looks at it while an installer answer
 * is still open; completing that answer lets the flow go on. Each changed() signal adds a copy of
 * the state to a list, so that steps already passed can be checked too.
 */
#include "app/update/in_app_update.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "app/base/prefs_file.h"
#include "app/testing/fake_update_installer.h"
#include "app/testing/scripted_download_transport.h"
#include "app/testing/store_test_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::TaskRecord;

const QString kSite = QStringLiteral("https://a.example");
// What the brand set up below yields for version 1.5.0: the site, the slug tw, the version and the
// platform.
const QString kPackageUrl = QStringLiteral("https://a.example/d/tw/v/1.5.0/linux");

using FakeInstaller = testing::FakeUpdateInstaller;

// Holds one flow with everything it depends on. The fakes are members, so a test can change their
// answers between two steps of the same flow.
class InAppUpdateTest : public StoreFixture {
 public:
  void SetUp() override {
    StoreFixture::SetUp();
    staging = QDir::homePath() + QStringLiteral("/.local/share/Tarnwick/update");
    installer.targetValue = UpdateTarget{UpdateInstallKind::setupProgram, QStringLiteral("linux"),
                                         staging, QStringLiteral(".zip"), QStringLiteral("test")};
    brand.updateDownload.sites = {kSite};
    brand.updateDownload.slugs = {{QStringLiteral("linux"), QStringLiteral("tw")}};
    clock_.setWall(1'800'000'000'000);
    // The signal carries no value, so the state is copied at each one; progress states would
    // otherwise be overwritten before a test could look at them.
    QObject::connect(&flow, &InAppUpdate::changed, [this] { seen.append(flow.state()); });
  }

  // Records the task and does not await it, because tests look at the flow while it still waits
  // for the installer. The returned record tells whether it has finished.
  std::shared_ptr<TaskRecord<void>> start(const QString& panelUrl = {},
                                          const QString& version = QStringLiteral("1.5.0")) {
    auto record = std::make_shared<TaskRecord<void>>();
    TaskRecord<void>::start(
        flow.start(brand, [this] { return connected; }, panelUrl, InstallerTexts{"en"}, version),
        record);
    clock_.settle();
    return record;
  }
  std::shared_ptr<TaskRecord<void>> askPermission() {
    auto record = std::make_shared<TaskRecord<void>>();
    // The panel address is left empty here, so a start that follows a granted request uses the
    // brand's site alone.
    TaskRecord<void>::start(flow.requestPermissionAndContinue(
                                brand, [this] { return connected; }, {}, InstallerTexts{"en"},
                                QStringLiteral("1.5.0")),
                            record);
    clock_.settle();
    return record;
  }
  UpdatePhase phase() const { return flow.state().phase; }
  QList<UpdatePhase> phases() const {
    QList<UpdatePhase> out;
    for (const auto& s : seen) {
      // Downloading is published once per progress report, so a run of equal phases counts once:
      // preparing, downloading, downloading, installing gives three entries.
      if (out.isEmpty() || out.back() != s.phase) out.append(s.phase);
    }
    return out;
  }
  static std::optional<QString> pref(const char* key) {
    // Reloaded first, so that the check sees what is in the file and not only what is in memory.
    PrefsFile::instance().reload();
    return PrefsFile::instance().getString(QString::fromLatin1(key));
  }
  static void setPref(const char* key, const QString& value) {
    PrefsFile::instance().setString(QString::fromLatin1(key), value);
  }

  QString staging;
  BrandConfig brand;
  bool connected = true;
  FakeInstaller installer;
  ScriptedDownloadTransport sites;
  QStringList log;
  // Declared after installer, sites and log, which it refers to, so that it is destroyed before
  // them. The verifier handed in replaces the one that works off the UI thread, which the test
  // clock could not wait for.
  InAppUpdate flow{installer, sites, QStringLiteral("ua"),
                   [this](const QString& line) { log.append(line); },
                   UpdateDownloader::inlineVerifier()};
  QList<UpdateFlowState> seen;
  // Big enough to arrive in several chunks, so that there is progress between nothing and the full
  // size.
  const QByteArray package = testPackage(600 * 1024);
};

TEST_F(InAppUpdateTest, DownloadsVerifiesAndHandsOffLeavingTheMarkers) {
  sites.serve(kPackageUrl, package);
  const auto run = start();
  // The installer has not answered yet, so the flow rests here and the markers can be read as the
  // setup program would find them.
  EXPECT_EQ(phase(), UpdatePhase::installing) << flow.state().error.toStdString();
  ASSERT_EQ(installer.installed.size(), 1);
  EXPECT_EQ(installer.installed[0].zipPath, staging + QStringLiteral("/linux-1.5.0.zip"));
  EXPECT_EQ(installer.texts->language, QStringLiteral("en"));
  // Progress came through with the size known.
  bool progressed = false;
  for (const auto& s : seen) {
    if (s.phase == UpdatePhase::downloading && s.total == package.size() && s.received > 0 &&
        s.received < s.total)
      progressed = true;
  }
  EXPECT_TRUE(progressed);
  // A second start while busy changes nothing.
  start();
  EXPECT_EQ(sites.requests().size(), 1);

  // A missing marker becomes an empty text and then a discarded value, so the comparison below
  // fails without an exception.
  const auto marker = nlohmann::json::parse(pref(prefs_keys::kUpdateReconnect).value_or("").toStdString(),
                                            nullptr, false);
  EXPECT_EQ(marker, (nlohmann::json{{"at", 1'800'000'000'000}, {"to", "1.5.0"}}));
  EXPECT_EQ(pref(prefs_keys::kUpdateInAppAt), QStringLiteral("1800000000000"));

  installer.outcome.complete(InstallHandedOff{});
  clock_.settle();
  EXPECT_TRUE(run->finished);
  EXPECT_EQ(phases(), (QList<UpdatePhase>{UpdatePhase::preparing, UpdatePhase::downloading,
                                          UpdatePhase::installing, UpdatePhase::handedOff}));
  EXPECT_EQ(clock_.activeTimers(), 0);  // no stuck timer runs once handed off
  EXPECT_TRUE(log.contains(QStringLiteral("install outcome: InstallHandedOff")));

  // The setup program ending while we still run is a failed hand-off.
  installer.handOffEnd.complete(InstallFailed{"launchFailed", "exited"});
  clock_.settle();
  // The hand-off kept the markers; its failure takes them away again, as no restarted application
  // will need them.
  EXPECT_EQ(flow.state(), UpdateFlowState::failedWith("launchFailed"));
  EXPECT_FALSE(pref(prefs_keys::kUpdateReconnect));
  EXPECT_FALSE(pref(prefs_keys::kUpdateInAppAt));
}

TEST_F(InAppUpdateTest, InstallOutcomesAndStuckTimer) {
  struct Case {
    const char* what;
    InstallOutcome outcome;
    UpdateFlowState state;
    bool packageKept;
  };
  // A package its checks refused goes at once; kept, the start-up clean-up
  // would keep it as a newer version.
  const Case cases[] = {
      {"cancelled", InstallCancelled{}, UpdateFlowState::of(UpdatePhase::cancelled), true},
      {"another key", InstallFailed{"signatureMismatch", "x"},
       UpdateFlowState::failedWith("signatureMismatch"), false},
      {"another product", InstallFailed{"packageMismatch", "x"},
       UpdateFlowState::failedWith("packageMismatch"), false},
      {"not started", InstallFailed{"launchFailed", "x"},
       UpdateFlowState::failedWith("launchFailed"), true},
  };
  const QString zip = staging + QStringLiteral("/linux-1.5.0.zip");
  sites.serve(kPackageUrl, package);
  // The same flow runs all cases, which also shows that a new start works from the cancelled and
  // failed phases.
  for (const Case& c : cases) {
    // A fresh, unanswered outcome; with the one already completed, the install would end at once
    // and never be seen waiting.
    installer.outcome = Completion<InstallOutcome>();
    connected = false;
    // Stands for a marker left over from an earlier attempt.
    setPref(prefs_keys::kUpdateReconnect, QStringLiteral("{\"at\":1,\"to\":\"1.4\"}"));
    start();
    ASSERT_EQ(phase(), UpdatePhase::installing) << c.what;
    // Not connected: no reconnect is owed after this install.
    EXPECT_FALSE(pref(prefs_keys::kUpdateReconnect)) << c.what;
    // 119 s and 1 s add up to kStuckAfter exactly: the flag must come at 120 s and not before.
    clock_.advance(119s);
    EXPECT_FALSE(flow.state().slow);
    clock_.advance(1s);
    EXPECT_TRUE(flow.state().slow) << c.what;
    flow.reset();  // an install under way is not reset
    EXPECT_EQ(phase(), UpdatePhase::installing) << flow.state().error.toStdString();
    installer.outcome.complete(c.outcome);
    clock_.settle();
    // The comparison covers every field, so it also shows that the slow flag set above does not
    // outlast the install.
    EXPECT_EQ(flow.state(), c.state) << c.what;
    EXPECT_FALSE(pref(prefs_keys::kUpdateInAppAt)) << c.what;
    EXPECT_EQ(QFile::exists(zip), c.packageKept) << c.what;
    EXPECT_EQ(QFile::exists(zip + QStringLiteral(".etag")), c.packageKept) << c.what;
  }
}

// Each case must end in its error code without the installer ever being handed a package.
TEST_F(InAppUpdateTest, FailuresBeforeTheInstall) {
  struct Case {
    const char* what;
    std::function<void(InAppUpdateTest&)> arrange;
    QString panelUrl;
    QString error;
  };
  const Case cases[] = {
      {"unsupported target",
       [](InAppUpdateTest& t) { t.installer.targetValue = UpdateTarget{}; },
       {}, "unsupported"},
      {"no slug, even with a usable panel address",
       [](InAppUpdateTest& t) { t.brand.updateDownload.slugs.clear(); },
       "https://panel.example/", "unsupported"},
      {"not on the site",
       [](InAppUpdateTest& t) { t.sites.on(kPackageUrl, SiteAnswer::status(404)); },
       {}, "notFound"},
      {"damaged everywhere",
       [](InAppUpdateTest& t) {
         // One byte of 1000 is changed while the ETag is that of the intact package, so the size
         // is right and only the hash tells the damage.
         QByteArray damaged = testPackage(1000);
         damaged[500] = static_cast<char>(damaged[500] ^ 0x5a);
         t.sites.serve(kPackageUrl, damaged, etagOf(testPackage(1000)));
       },
       {}, "corrupt"},
  };
  for (const Case& c : cases) {
    c.arrange(*this);
    // The flow caches its target: a fresh flow for each case.
    InAppUpdate fresh{installer, sites, QStringLiteral("ua"), {}, UpdateDownloader::inlineVerifier()};
    auto record = std::make_shared<TaskRecord<void>>();
    TaskRecord<void>::start(fresh.start(brand, [] { return false; }, c.panelUrl,
                                        InstallerTexts{"en"}, QStringLiteral("1.5.0")),
                            record);
    // The clock runs on in steps of one second until the flow is done, however long it waits
    // between attempts. The record is passed as a parameter because a coroutine keeps its
    // parameters, while captures would go with the lambda object.
    clock_.runUntilDone([](std::shared_ptr<TaskRecord<void>> r) -> QCoro::Task<> {
      while (!r->finished) co_await scheduler().sleep(1s);
    }(record));
    EXPECT_EQ(fresh.state(), UpdateFlowState::failedWith(c.error)) << c.what;
    EXPECT_TRUE(installer.installed.isEmpty()) << c.what;
    // Puts back what a case may have changed, so that the next one starts from the usual brand and
    // target.
    brand.updateDownload.slugs = {{QStringLiteral("linux"), QStringLiteral("tw")}};
    installer.targetValue = UpdateTarget{UpdateInstallKind::setupProgram, QStringLiteral("linux"),
                                         staging, QStringLiteral(".zip"), QStringLiteral("test")};
  }
}

// The brand's ceiling, not the built-in one, bounds what is downloaded and
// what the installer unpacks.
TEST_F(InAppUpdateTest, TheBrandsPackageCeilingHoldsForTheDownloadAndTheSetupProgram) {
  // A quarter of the 64 KiB package served next, so the download has to be refused.
  brand.updateDownload.maxPackageBytes = 16 * 1024;
  sites.serve(kPackageUrl, testPackage(64 * 1024));
  const auto run = start();
  clock_.runUntilDone([](std::shared_ptr<TaskRecord<void>> r) -> QCoro::Task<> {
    while (!r->finished) co_await scheduler().sleep(1s);
  }(run));
  // A package above the ceiling has no error code of its own in the state; it shows as network.
  EXPECT_EQ(flow.state(), UpdateFlowState::failedWith("network"));
  EXPECT_TRUE(installer.installed.isEmpty());
  // Set although nothing was installed, because start passes the ceiling on before the download
  // begins.
  EXPECT_EQ(installer.maxSetupBytes, 16 * 1024);

  // A package made at the ceiling itself must still pass, so the limit is inclusive.
  sites.serve(kPackageUrl, testPackage(16 * 1024));
  start();
  EXPECT_EQ(phase(), UpdatePhase::installing) << flow.state().error.toStdString();
  EXPECT_EQ(installer.installed.size(), 1);
}

TEST_F(InAppUpdateTest, PlainHttpPanelAddressIsNotUsed) {
  sites.serve(kPackageUrl, package);
  start(QStringLiteral("http://panel.example/dl"));
  EXPECT_TRUE(log.contains(QStringLiteral("panel download url not usable, using built-in sites only")));
  EXPECT_EQ(phase(), UpdatePhase::installing) << flow.state().error.toStdString();
  // The log line alone would not prove it: the addresses actually asked must all be on the
  // built-in site.
  for (const auto& r : sites.requests()) EXPECT_EQ(r.url.host(), QStringLiteral("a.example"));
}

TEST_F(InAppUpdateTest, CancelReturnsToIdleAndLateProgressIsIgnored) {
  // Half of the 600 KiB arrives under the ETag of the whole package, then the answer stalls. That
  // holds the flow in downloading until the test cancels it.
  sites.on(kPackageUrl,
           SiteAnswer::body(200, package.left(300 * 1024), etagOf(package)).stalling());
  const auto run = start();
  ASSERT_EQ(phase(), UpdatePhase::downloading);
  flow.cancel();
  // cancel() only raises the token; the download has to run once more before the flow gets back to
  // idle.
  clock_.settle();
  EXPECT_TRUE(run->finished);
  EXPECT_EQ(flow.state(), UpdateFlowState::of(UpdatePhase::idle));
  EXPECT_TRUE(installer.installed.isEmpty());
  // Started again, it downloads again.
  sites.serve(kPackageUrl, package);
  start();
  EXPECT_EQ(phase(), UpdatePhase::installing) << flow.state().error.toStdString();
}

TEST_F(InAppUpdateTest, PermissionRequests) {
  // The check inside start gets this answer too, so the flow stops before any download.
  installer.permission = InstallPermission::needsUserApproval;
  start();
  EXPECT_EQ(phase(), UpdatePhase::needsPermission);

  // A request in flight holds off a second one for 2 s; a third after
  // that supersedes the first, whose answer is then dropped.
  installer.permissionWait = Completion<InstallPermission>();
  // A copy that still answers the first request after permissionWait has been given a new
  // completion for a later one.
  Completion<InstallPermission> first = *installer.permissionWait;
  askPermission();
  EXPECT_EQ(pref(prefs_keys::kUpdateReconnect).has_value(), true);  // connected: marker kept
  askPermission();
  EXPECT_EQ(installer.permissionQuestions, 2);  // the start's and the first request's
  // Exactly kPermissionGap after the first request. The flow ignores only what comes earlier than
  // that, so the next request goes through.
  clock_.advance(2s);
  installer.permissionWait = Completion<InstallPermission>();
  Completion<InstallPermission> third = *installer.permissionWait;
  askPermission();
  EXPECT_EQ(installer.permissionQuestions, 3);
  // The answer to the superseded request is the favourable one on purpose: if it counted, the flow
  // would leave needsPermission and start.
  first.complete(InstallPermission::granted);
  clock_.settle();
  EXPECT_EQ(phase(), UpdatePhase::needsPermission);  // the stale answer changed nothing
  // The third request has taken the marker over, so the end of the first must not remove it.
  EXPECT_TRUE(pref(prefs_keys::kUpdateReconnect).has_value());
  installer.permissionWait.reset();
  installer.permission = InstallPermission::needsUserApproval;
  third.complete(InstallPermission::needsUserApproval);
  clock_.settle();
  EXPECT_EQ(phase(), UpdatePhase::needsPermission);
  EXPECT_FALSE(pref(prefs_keys::kUpdateReconnect));  // the request let go of its marker

  // Granted: idle, then the whole start.
  sites.serve(kPackageUrl, package);
  // The start that follows asks for permission once more, so the fake has to go on granting it and
  // not just answer one question.
  installer.permission = InstallPermission::granted;
  clock_.advance(2s);
  askPermission();
  EXPECT_EQ(phase(), UpdatePhase::installing) << flow.state().error.toStdString();
}

TEST_F(InAppUpdateTest, TakeReconnectMarker) {
  // The same wall time as in SetUp; the markers below are dated relative to it.
  const qint64 now = 1'800'000'000'000;
  struct Case {
    const char* what;
    std::optional<QString> marker;
    bool restored;
    bool owed;
  };
  const auto at = [](qint64 ms) { return QStringLiteral("{\"at\":%1,\"to\":\"1.5.0\"}").arg(ms); };
  const Case cases[] = {
      {"fresh", at(now - 1000), false, true},
      {"600 s old", at(now - 600'000), false, true},
      {"601 s old", at(now - 601'000), false, false},
      {"in the future", at(now + 1000), false, false},
      {"handled elsewhere", at(now - 1000), true, false},
      {"not an object", QStringLiteral("[1]"), false, false},
      {"at not an integer", QStringLiteral("{\"at\":\"x\"}"), false, false},
      {"none", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    // The cases share one preferences file. That works because each call must use up both keys,
    // which the checks at the end of the loop confirm.
    if (c.marker) setPref(prefs_keys::kUpdateReconnect, *c.marker);
    if (c.restored) setPref(prefs_keys::kUpdateReconnectRestored, QStringLiteral("1"));
    EXPECT_EQ(run(InAppUpdate::takeReconnectMarker()), c.owed) << c.what;
    EXPECT_FALSE(pref(prefs_keys::kUpdateReconnect)) << c.what;
    // In the last case the flag stands there without a marker: nothing is owed, yet the flag has
    // to go.
    EXPECT_FALSE(pref(prefs_keys::kUpdateReconnectRestored)) << c.what;
  }
}

TEST_F(InAppUpdateTest, CleanupKeepsOnlyNewerPackages) {
  // A folder with content below it, which a plain file removal would leave in place.
  QDir().mkpath(staging + QStringLiteral("/installer-abc/sub"));
  // Against the running version 1.4.2, only the two 1.5.0 files are newer. The running version's
  // own package goes, and so does windows-9.0.zip, whose higher number does not help it on another
  // platform.
  const QStringList files = {"linux-1.5.0.zip", "linux-1.5.0.zip.part", "linux-1.4.2.zip",
                             "linux-1.4.2.zip.etag", "linux-1.4.1.zip", "windows-9.0.zip",
                             "installer-abc/sub/setup", "stray"};
  for (const QString& name : files) {
    QFile f(staging + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A link in the staging folder goes as a link, never what it points at.
  const QString away = QDir::homePath() + QStringLiteral("/away");
  QDir().mkpath(away);
  QFile keep(away + QStringLiteral("/keep.txt"));
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  // The link leads to a folder with a file in it, so a recursive removal that followed the link
  // would be noticed.
  ASSERT_TRUE(QFile::link(away, staging + QStringLiteral("/installer-link")));

  run(flow.cleanupOnLaunch(QStringLiteral("1.4.2")));
  // QDir::System lists broken links too, so a link left behind would show up even without its
  // target.
  QStringList left = QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  left.sort();
  EXPECT_EQ(left, (QStringList{"linux-1.5.0.zip", "linux-1.5.0.zip.part"}));
  EXPECT_TRUE(QFile::exists(away + QStringLiteral("/keep.txt")));  // a link goes, not its target
}

}  // namespace
}  // namespace tarnwick::app
