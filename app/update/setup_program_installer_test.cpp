/*
 * Drives the installer through whole installs against an in-memory platform and a virtual clock,
 * so no real program starts and no real time passes. The fixture sets up an installed copy with
 * one good, signed package; a test then spoils one thing in the platform, or arranges the
 * handshake file, and compares the outcome. Tests that need no step in between run the task to its
 * end, the others start it and move the clock themselves. The platform object is shared state:
 * tables that install repeatedly have to reset it before each row.
 */
#include "app/update/setup_program_installer.h"

#include <gtest/gtest.h>

#include "app/testing/fake_install_platform.h"
#include "app/testing/setup_fixtures.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeInstallPlatform;

const QString kApp = QStringLiteral("/opt/tarnwick");
const QString kZip = QStringLiteral("/home/u/.local/share/Tarnwick/update/Tarnwick-1.5.0.zip");
const QString kSetupFileName = QStringLiteral("Tarnwick-Setup-1.5.0-x64.exe");
const QString kStaging = QStringLiteral("/home/u/.local/share/Tarnwick/update");
// The folder installer-1 is the one given to the first extraction, so this path holds only while
// sys.folders starts from 0. Constants of one source file are initialised from top to bottom, so
// the two strings used here must stay above it.
const QString kSetupPath = kStaging + QStringLiteral("/installer-1/") + kSetupFileName;

// Hand-off over the in-memory platform, on the virtual clock.
class SetupInstallerTest : public ::testing::Test {
 protected:
  // Runs after all the members below are initialised, so the key already exists when the default
  // package is signed with it.
  SetupInstallerTest() {
    sys.files = {kApp + QStringLiteral("/uninstall.sh"),
                 kApp + QStringLiteral("/install-helper-linux.sh"), kZip};
    package(signedSetup());
  }

  // Signs with the fixture's key, so the publisher pin matches and a test can vary the product and
  // the two versions independently of each other.
  QByteArray signedSetup(const QString& product = QStringLiteral("Tarnwick"),
                         const QString& version = QStringLiteral("1.5.0"),
                         nlohmann::json fileVersion = {1, 5, 0, 0}) {
    return testing::signedSetup("program", key, product, version, std::move(fileVersion));
  }
  // Replaces the zip's whole entry list by a single entry. The entry name is given apart from the
  // content, so a test can let the two disagree.
  void package(const QByteArray& setup, const QString& name = kSetupFileName) {
    sys.packages[kZip] = {{name, setup}};
  }

  // Called from the initialiser of the installer member, and reads key for the pin: key must be
  // declared before the installer.
  SetupProgramInstaller::Options options() {
    SetupProgramInstaller::Options o;
    o.productName = []() -> QCoro::Task<QString> { co_return QStringLiteral("Tarnwick"); };
    o.publisherPin = testing::pinOf(key);
    return o;
  }

  // For outcomes reached without a step by the test in between. If the setup program is expected
  // to start, sys.onStart must be set beforehand so that the handshake appears.
  InstallOutcome install(const QString& version = QStringLiteral("1.5.0"),
                         const QString& zip = kZip) {
    return clock.runUntilDone(installer.install(VerifiedPackage{zip, version}));
  }

  // Starts an install that the test then drives step by step.
  std::shared_ptr<tarnwick::testing::TaskRecord<InstallOutcome>> startInstall() {
    auto record = std::make_shared<tarnwick::testing::TaskRecord<InstallOutcome>>();
    tarnwick::testing::TaskRecord<InstallOutcome>::start(
        installer.install(VerifiedPackage{kZip, QStringLiteral("1.5.0")}), record);
    // Lets the task run up to its first wait on the clock, by which time the setup program has
    // been started and sys.started can be examined.
    clock.settle();
    return record;
  }

  static InstallOutcome failure(const char* code, const char* detail) {
    return InstallFailed{QString::fromLatin1(code), QString::fromUtf8(detail)};
  }

  // The order of these members matters: the installer is built last, from key and sys, and
  // destroyed first, because the platform must outlive it.
  VirtualScheduler clock;
  testing::TestKey key = testing::makeTestKey();
  FakeInstallPlatform sys;
  SetupProgramInstaller installer{sys, options()};
};

TEST_F(SetupInstallerTest, TargetOfAnInstalledCopy) {
  const UpdateTarget target = clock.runUntilDone(installer.target());
  EXPECT_TRUE(target.supported());
  EXPECT_EQ(target, (UpdateTarget{UpdateInstallKind::setupProgram, "linux", kStaging, ".zip",
                                  "linux installed copy at /opt/tarnwick"}));
}

TEST_F(SetupInstallerTest, TargetRules) {
  // Hides the fixture's signing key inside this test. The method options() still uses the member,
  // so the pin is unaffected.
  const QString key = QStringLiteral("{0123abcd-0000-1111-2222-0123456789ab}_is1");
  struct Case {
    const char* what;
    std::function<void(FakeInstallPlatform&)> change;
    bool supported;
  };
  // Each row starts from both marker files present and changes one condition.
  const Case cases[] = {
      {"one marker missing", [](auto& s) { s.files.remove(kApp + "/uninstall.sh"); }, false},
      {"no markers, entry in the 32-bit view",
       [&](auto& s) {
         // Without markers the answer rests on the uninstall entry. Its folder differs from
         // /opt/tarnwick in letter case and by a trailing slash, and must still count as the same
         // folder.
         s.files.clear();
         s.view32 = {{key, "Tarnwick", "/opt/Tarnwick/", ""}};
       },
       true},
      {"no markers, entry for another name",
       [&](auto& s) {
         // Here the folder is exactly right and the name differs in letter case alone, so names
         // are expected to match exactly, unlike folders.
         s.files.clear();
         s.view64 = {{key, "TARNWICK", kApp, ""}};
       },
       false},
      {"no local data folder", [](auto& s) { s.localData.clear(); }, false},
      {"relative local data folder", [](auto& s) { s.localData = "data"; }, false},
      {"program without a folder", [](auto& s) { s.exePath = "tarnwick"; }, false},
  };
  for (const Case& c : cases) {
    // A fresh platform for each row keeps one row's change out of the next. It is declared before
    // the installer, which holds a reference to it.
    FakeInstallPlatform sys2;
    sys2.files = sys.files;
    c.change(sys2);
    SetupProgramInstaller other(sys2, options());
    EXPECT_EQ(clock.runUntilDone(other.target()).supported(), c.supported) << c.what;
  }
  // The product word becomes part of file and folder names, so a word with a slash leaves no
  // supported target. The package is still good here, hence install() must refuse because of the
  // target alone.
  auto badWord = options();
  badWord.productWord = QStringLiteral("Tarn/wick");
  SetupProgramInstaller other(sys, badWord);
  EXPECT_FALSE(clock.runUntilDone(other.target()).supported());
  EXPECT_EQ(clock.runUntilDone(other.install(VerifiedPackage{kZip, "1.5.0"})),
            failure("unsupported", ""));
}

TEST_F(SetupInstallerTest, RefusedPackages) {
  struct Case {
    const char* what;
    std::function<void()> change;
    QString version;
    InstallOutcome outcome;
  };
  const auto noChange = [] {};
  // Each row passes the checks before the one it names. For a differing product version the entry
  // name says 1.5.0, as asked, and the metadata 1.5.1; for a differing file version the name and
  // product version both say 1.5.1 and the four numbers say 1.5.0.0.
  const Case cases[] = {
      {"version group above 65535", noChange, "70000",
       failure("invalidPackage", "missing zip or invalid version")},
      {"zip missing", [&] { sys.files.remove(kZip); }, "1.5.0",
       failure("invalidPackage", "missing zip or invalid version")},
      {"two entries",
       [&] { sys.packages[kZip].append({QStringLiteral("readme.txt"), "x"}); }, "1.5.0",
       failure("invalidPackage", "zip must contain exactly one entry")},
      {"setup program of another version", [&] { package(signedSetup(), "Tarnwick-Setup-1.5.0-x64.exe"); },
       "1.5.1", failure("invalidPackage", "not a root setup exe")},
      {"empty setup program", [&] { package({}); }, "1.5.0",
       failure("invalidPackage", "not a root setup exe")},
      {"unsigned setup program", [&] { package("program"); }, "1.5.0",
       failure("invalidPackage", "installer carries no metadata")},
      {"another product", [&] { package(signedSetup("Other")); }, "1.5.0",
       failure("packageMismatch", "installer product name differs")},
      {"product version differs", [&] { package(signedSetup("Tarnwick", "1.5.1")); }, "1.5.0",
       failure("invalidPackage", "installer version differs")},
      {"file version differs",
       [&] {
         package(signedSetup("Tarnwick", "1.5.1", {1, 5, 0, 0}),
                 QStringLiteral("Tarnwick-Setup-1.5.1-x64.exe"));
       },
       "1.5.1", failure("invalidPackage", "installer version differs")},
      {"old handshake", [&] { sys.files.insert(kSetupPath + ".started"); }, "1.5.0",
       failure("launchFailed", "unexpected old handshake")},
      {"another publisher",
       [&] { package(testing::signedSetup("program", testing::makeTestKey())); }, "1.5.0",
       failure("signatureMismatch", "installer is signed by another publisher")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes the extraction land in installer-1 again, which is where the row with the old
    // handshake plants its file.
    sys.folders = 0;
    // Set anew as a whole, which undoes what the previous row removed or inserted.
    sys.files = {kApp + QStringLiteral("/uninstall.sh"),
                 kApp + QStringLiteral("/install-helper-linux.sh"), kZip};
    package(signedSetup());
    c.change();
    EXPECT_EQ(install(c.version), c.outcome);
    // The list is not cleared between rows, so a start in an earlier row would show here too.
    EXPECT_TRUE(sys.started.isEmpty());
  }
}

TEST_F(SetupInstallerTest, ASetupProgramOverTheSizeLimitIsNotUnpacked) {
  const QByteArray setup = signedSetup();
  package(setup);
  SetupProgramInstaller small{sys, options()};
  EXPECT_EQ(small.maxSetupBytes, qint64(1) << 30);
  // One byte below the program's size, the smallest excess that has to be refused.
  small.maxSetupBytes = setup.size() - 1;
  EXPECT_EQ(clock.runUntilDone(small.install(VerifiedPackage{kZip, QStringLiteral("1.5.0")})),
            failure("invalidPackage", "installer is too large"));
  EXPECT_TRUE(sys.started.isEmpty());
  EXPECT_FALSE(sys.files.contains(kSetupPath));
}

TEST_F(SetupInstallerTest, PadsAndShortVersionsAreAccepted) {
  // The product texts are compared trimmed; version 1.5 matches 1.5.7.0.
  package(signedSetup(QStringLiteral(" Tarnwick "), QStringLiteral("1.5 "), {1, 5, 7, 0}),
          QStringLiteral("Tarnwick-Setup-1.5-x64.exe"));
  // Writes the handshake at the moment of the start. It cannot be there earlier, because a
  // handshake file found before the start is refused as an old one.
  sys.onStart = [this](FakeInstallPlatform::Started& s) { sys.files.insert(s.path + ".started"); };
  EXPECT_EQ(install(QStringLiteral("1.5")), InstallOutcome(InstallHandedOff{}));
}

TEST_F(SetupInstallerTest, AProductNameBeginningWithU_FEFFIsComparedWhole) {
  // Qt drops a leading U+FEFF when it decodes UTF-8, which would make this name equal to the plain
  // one. The mark must survive on both sides: a mismatch against the plain name, a match against
  // the same marked name.
  const QString marked = QChar(0xFEFF) + QStringLiteral("Tarnwick");
  // Set although the first install should be refused, so that a wrongly accepted package ends as a
  // hand-off instead of waiting for a handshake.
  sys.onStart = [this](FakeInstallPlatform::Started& s) { sys.files.insert(s.path + ".started"); };
  package(signedSetup(marked));
  EXPECT_EQ(install(), failure("packageMismatch", "installer product name differs"));

  auto options = this->options();
  // The coroutine reads marked from the lambda object, which must therefore live until the
  // coroutine ends; the installer's options hold it.
  options.productName = [marked]() -> QCoro::Task<QString> { co_return marked; };
  SetupProgramInstaller markedProduct{sys, options};
  EXPECT_EQ(clock.runUntilDone(markedProduct.install(VerifiedPackage{kZip, QStringLiteral("1.5.0")})),
            InstallOutcome(InstallHandedOff{}));
}

TEST_F(SetupInstallerTest, StartsSilentlyInTheExtractionFolder) {
  installer.texts = InstallerTexts{QStringLiteral("zh-Hant")};
  sys.onStart = [this](FakeInstallPlatform::Started& s) { sys.files.insert(s.path + ".started"); };
  EXPECT_EQ(install(), InstallOutcome(InstallHandedOff{}));
  ASSERT_EQ(sys.started.size(), 1);
  EXPECT_EQ(sys.started[0].path, kSetupPath);
  EXPECT_EQ(sys.started[0].workDir, kStaging + QStringLiteral("/installer-1"));
  // The expected arguments come from the same function for the same language, so this checks that
  // the installer's language is passed on, not the wording of the arguments.
  EXPECT_EQ(sys.started[0].args, installerArgumentsFor(QStringLiteral("zh-Hant")));
}

TEST_F(SetupInstallerTest, PollsUntilTheHandshakeAppears) {
  const auto record = startInstall();
  ASSERT_EQ(sys.started.size(), 1);
  // Ten polls, 2.5 seconds of virtual time, without a handshake must neither finish nor fail the
  // install.
  clock.advance(10 * SetupProgramInstaller::kPollInterval);
  EXPECT_FALSE(record->finished);
  sys.files.insert(kSetupPath + ".started");
  // The file appeared between two polls, so one more interval is enough to notice it.
  clock.advance(SetupProgramInstaller::kPollInterval);
  ASSERT_TRUE(record->finished);
  EXPECT_EQ(record->take(), InstallOutcome(InstallHandedOff{}));
}

TEST_F(SetupInstallerTest, EndsWithTheSetupProgramBeforeAHandshake) {
  struct Case {
    const char* what;
    std::function<void(Completion<int>&)> exit;
    bool handshake;
    InstallOutcome outcome;
  };
  const Case cases[] = {
      {"cancelled", [](auto& e) { e.complete(2); }, false, InstallCancelled{}},
      {"failed", [](auto& e) { e.complete(1); }, false,
       failure("launchFailed", "installer exited before handshake: 1")},
      {"exit not observable",
       [](auto& e) { e.fail(std::make_exception_ptr(std::runtime_error("gone"))); }, false,
       failure("launchFailed", "installer exited before handshake: -1")},
      // Exiting right after the handshake still hands off.
      {"handshake then exit", [](auto& e) { e.complete(0); }, true, InstallHandedOff{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A handshake left from an earlier row would be refused as an old one before the start.
    sys.files.remove(kSetupPath + ".started");
    sys.folders = 0;
    // Keeps index 0 pointing at the run started by this row.
    sys.started.clear();
    const auto record = startInstall();
    ASSERT_EQ(sys.started.size(), 1);
    clock.advance(SetupProgramInstaller::kPollInterval);
    // The handshake and the exit both fall between two polls. The installer learns of them
    // together and must let the handshake win over the exit.
    if (c.handshake) sys.files.insert(kSetupPath + ".started");
    c.exit(sys.started[0].exit);
    clock.advance(SetupProgramInstaller::kPollInterval);
    ASSERT_TRUE(record->finished);
    EXPECT_EQ(record->take(), c.outcome);
  }
}

TEST_F(SetupInstallerTest, AfterHandOff) {
  auto waiting = std::make_shared<tarnwick::testing::TaskRecord<InstallFailed>>();
  // Asked before the install, when there is no setup program to watch; the last check of this test
  // looks at this record again.
  tarnwick::testing::TaskRecord<InstallFailed>::start(installer.afterHandOff(), waiting);
  sys.onStart = [this](FakeInstallPlatform::Started& s) { sys.files.insert(s.path + ".started"); };
  ASSERT_EQ(install(), InstallOutcome(InstallHandedOff{}));
  auto after = std::make_shared<tarnwick::testing::TaskRecord<InstallFailed>>();
  tarnwick::testing::TaskRecord<InstallFailed>::start(installer.afterHandOff(), after);
  // While the setup program keeps running there is nothing to report, however long it takes.
  clock.advance(1h);
  EXPECT_FALSE(after->finished);
  sys.started[0].exit.complete(5);
  // Finished without moving the clock: the wait follows the program's exit itself, not a poll.
  ASSERT_TRUE(after->finished);
  EXPECT_EQ(after->take(),
            (InstallFailed{"launchFailed", "installer exited (5) after hand-off, app still running"}));
  // Asked before anything was handed off: never completes.
  EXPECT_FALSE(waiting->finished);
}

TEST_F(SetupInstallerTest, PermissionIsAlwaysGranted) {
  EXPECT_EQ(clock.runUntilDone(installer.installPermission()), InstallPermission::granted);
}

}  // namespace
}  // namespace tarnwick::app
