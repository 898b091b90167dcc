// Hand-off with the system platform: real packages, the stand-in setup
// program started as a separate process, and the runner's quit switch.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/testing/setup_fixtures.h"
#include "app/update/setup_program_installer.h"
#include "app/update/system_install_platform.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using tarnwick::testing::runTask;

// The version in the name has to equal the one passed to install(); RefusedPackagesNeverRun shows
// the same package refused under 1.4.0.
const QString kSetupName = QStringLiteral("Tarnwick-Setup-1.5.0-x64.exe");

using testing::readFile;
using testing::writeFile;

class SetupHandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    // This test program stands for the installed runner: its folder is the
    // one the uninstall entry names.
    const QString entry =
        tmp.filePath(QStringLiteral("registry/view64/{0123abcd-0000-1111-2222-0123456789ab}_is1"));
    writeFile(entry + QStringLiteral("/DisplayName"), "Tarnwick");
    writeFile(entry + QStringLiteral("/InstallLocation"),
              QCoreApplication::applicationDirPath().toUtf8());
    // The platform takes its local data folder from here, and the started setup program inherits
    // the other variables, so all of them are set before an install begins.
    qputenv("LOCALAPPDATA", tmp.filePath(QStringLiteral("local")).toUtf8());
    qputenv("TARNWICK_STANDIN_SETUP_RECORD", recordPath().toUtf8());
    qputenv("TARNWICK_STANDIN_SETUP_RUNNER", RUNNER_PROGRAM);
    standin = readFile(QStringLiteral(SETUP_STANDIN));
    ASSERT_FALSE(standin.isEmpty());
    installer.texts = InstallerTexts{QStringLiteral("en-GB")};
  }

  QString recordPath() const { return tmp.filePath(QStringLiteral("record.txt")); }
  QString zipPath() const { return tmp.filePath(QStringLiteral("Tarnwick-1.5.0.zip")); }
  QStringList record() const {
    return QString::fromUtf8(readFile(recordPath())).split(u'\n', Qt::SkipEmptyParts);
  }
  // Returns the value of the first line with this key, so "quit=2" gives "2" for "quit". A key
  // that was not recorded gives an empty string, and later lines with the same key are passed
  // over.
  QString recorded(const QString& key) const {
    for (const QString& line : record()) {
      if (line.startsWith(key + u'=')) return line.mid(key.size() + 1);
    }
    return {};
  }

  // The scenario is set before the start because the setup program reads it from the environment
  // it inherits. The zip is written anew on each call, so one test can install several packages in
  // turn.
  InstallOutcome install(const char* scenario,
                         const QList<std::pair<QString, QByteArray>>& entries) {
    qputenv("TARNWICK_STANDIN_SETUP_SCENARIO", scenario);
    testing::writeZip(zipPath(), entries);
    return runTask(installer.install(VerifiedPackage{zipPath(), QStringLiteral("1.5.0")}));
  }
  InstallOutcome install(const char* scenario) {
    // Signed with the key whose pin the installer was given, so the package passes the signature
    // check.
    return install(scenario, {{kSetupName, testing::signedSetup(standin, key)}});
  }

  // The extraction folders left in the staging folder.
  QStringList installerFolders() const {
    return QDir(tmp.filePath(QStringLiteral("local/Tarnwick/update")))
        .entryList({QStringLiteral("installer-*")}, QDir::AllEntries | QDir::Hidden);
  }

  static InstallOutcome failure(const char* code, const char* detail) {
    return InstallFailed{QString::fromLatin1(code), QString::fromUtf8(detail)};
  }

  QTemporaryDir tmp;
  // Declared before the installer, whose options are built at once by a lambda that reads this key
  // for the pin. The platform likewise needs tmp first.
  testing::TestKey key = testing::makeTestKey();
  QByteArray standin;
  SystemInstallPlatform platform{tmp.filePath(QStringLiteral("registry"))};
  SetupProgramInstaller installer{platform, [this] {
                                    SetupProgramInstaller::Options o;
                                    o.productName = []() -> QCoro::Task<QString> {
                                      co_return QStringLiteral("Tarnwick");
                                    };
                                    o.publisherPin = testing::pinOf(key);
                                    return o;
                                  }()};
};

TEST_F(SetupHandOffTest, HandsOffToTheSetupProgramInItsPrivateFolder) {
  ASSERT_EQ(install("handoff-exit"), InstallOutcome(InstallHandedOff{}));
  EXPECT_EQ(installerFolders().size(), 1);  // the setup program's, kept
  const QString self = recorded(QStringLiteral("self"));
  const QString folder = QFileInfo(self).path();
  EXPECT_EQ(QFileInfo(self).fileName(), kSetupName);
  EXPECT_EQ(QFileInfo(folder).path(), tmp.filePath(QStringLiteral("local/Tarnwick/update")));
  EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("installer-")));
  // Group and others must have neither read nor search permission on the folder, so the masked
  // bits have to come out empty.
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                               QFileDevice::ExeGroup | QFileDevice::ExeOther),
            QFileDevice::Permissions());
  EXPECT_EQ(recorded(QStringLiteral("cwd")), folder);
  QStringList args;
  // The arguments take one "arg=" line each, and recorded() would return only the first, so the
  // lines are gathered here in order.
  for (const QString& line : record()) {
    if (line.startsWith(QStringLiteral("arg="))) args << line.mid(4);
  }
  EXPECT_EQ(args, installerArgumentsFor(QStringLiteral("en-GB")));
}

TEST_F(SetupHandOffTest, SetupProgramQuitsTheRunnerThenTakesOver) {
  ASSERT_EQ(install("quit"), InstallOutcome(InstallHandedOff{}));
  // No instance runs in the test: the runner's switch reports "no instance".
  EXPECT_EQ(recorded(QStringLiteral("quit")), QStringLiteral("2"));
}

TEST_F(SetupHandOffTest, SetupProgramEndsWithoutTakingOver) {
  // Exit code 2 before the handshake counts as cancelled by the user; the next scenario ends with
  // 1, which is a failed launch.
  EXPECT_EQ(install("cancel"), InstallOutcome(InstallCancelled{}));
  EXPECT_EQ(install("fail"), failure("launchFailed", "installer exited before handshake: 1"));
  // Nothing of what they unpacked stays until the next start.
  EXPECT_EQ(installerFolders(), QStringList());
}

TEST_F(SetupHandOffTest, SetupProgramThatStaysIsWatchedAfterHandOff) {
  ASSERT_EQ(install("handoff-stay"), InstallOutcome(InstallHandedOff{}));
  writeFile(recorded(QStringLiteral("cwd")) + QStringLiteral("/release"), "go");
  EXPECT_EQ(runTask(installer.afterHandOff()),
            (InstallFailed{"launchFailed", "installer exited (7) after hand-off, app still running"}));
  // Failed once it ended: what it unpacked goes, or each retry would leave
  // one more copy.
  EXPECT_EQ(installerFolders(), QStringList());
}

// Each package breaks one rule and must be refused with its own message, leaving no extraction
// folder behind. Where two entries are present, the count is judged before the names.
TEST_F(SetupHandOffTest, RefusedPackagesNeverRun) {
  const QByteArray good = testing::signedSetup(standin, key);
  QByteArray tampered = good;
  // Flips one bit in the program's body. The expected answer is a signature mismatch, so the
  // metadata, which is checked earlier, must still read correctly.
  tampered[100] = static_cast<char>(tampered[100] ^ 0x20);
  struct Case {
    const char* what;
    QList<std::pair<QString, QByteArray>> entries;
    InstallOutcome outcome;
  };
  const Case cases[] = {
      {"two entries",
       {{kSetupName, good}, {QStringLiteral("readme.txt"), "x"}},
       failure("invalidPackage", "zip must contain exactly one entry")},
      {"entry in a folder",
       {{QStringLiteral("setup/") + kSetupName, good}},
       failure("invalidPackage", "not a root setup exe")},
      {"folder entry too",
       {{QStringLiteral("setup/"), {}}, {QStringLiteral("setup/") + kSetupName, good}},
       failure("invalidPackage", "zip must contain exactly one entry")},
      {"wrong version", {{QStringLiteral("Tarnwick-Setup-1.4.0-x64.exe"), good}},
       failure("invalidPackage", "not a root setup exe")},
      {"zero length", {{kSetupName, {}}}, failure("invalidPackage", "not a root setup exe")},
      {"tampered body", {{kSetupName, tampered}},
       failure("signatureMismatch", "installer signature is not valid")},
      {"signed by another key", {{kSetupName, testing::signedSetup(standin, testing::makeTestKey())}},
       failure("signatureMismatch", "installer is signed by another publisher")},
  };
  for (const Case& c : cases) {
    // This scenario would hand off if the program ran, so a package let through by mistake shows
    // up as a different outcome.
    EXPECT_EQ(install("handoff-exit", c.entries), c.outcome) << c.what;
    EXPECT_EQ(installerFolders(), QStringList()) << c.what;
  }
  EXPECT_FALSE(QFile::exists(recordPath()));
}

TEST_F(SetupHandOffTest, TheProgramStartedIsTheOneExtractedWhateverIsWrittenToItsFile) {
  qputenv("TARNWICK_STANDIN_SETUP_SCENARIO", "handoff-exit");
  // Unsigned on purpose: this test calls the platform directly and never reaches the installer's
  // signature check.
  testing::writeZip(zipPath(), {{kSetupName, standin}});
  const QString folder = platform.makeExtractionFolder(tmp.filePath(QStringLiteral("stage")));
  // The size limit equals the program's own length, so it just fits, and the empty answer from the
  // callback accepts the listing.
  const auto setup = platform.extractSetup(zipPath(), folder, standin.size(),
                                           [](const QList<ZipEntry>&) { return QString(); });
  // The file is its owner's to write: another program written over it in
  // place, between the check and the start, must not be what runs.
  QFile file(setup->path());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly));
  file.write(readFile(QStringLiteral("/bin/true")));
  // Cuts off what is left of the old program when the new one is shorter, so the file holds
  // nothing but the other program.
  file.resize(file.pos());
  file.close();
  EXPECT_EQ(setup->bytes(), standin);

  const auto run = platform.start(*setup, {QStringLiteral("/SILENT")}, folder);
  // The lambda captures nothing and takes the completion as a parameter, which lives in the
  // coroutine's frame, so the temporary lambda may go away before the task ends.
  const int code = runTask([](Completion<int> exit) -> QCoro::Task<int> {
    co_return co_await exit;
  }(run->exited()));
  // The other program would exit with 0 as well; it is the record below that shows the extracted
  // one ran.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(recorded(QStringLiteral("self")), setup->path());
  EXPECT_EQ(recorded(QStringLiteral("arg")), QStringLiteral("/SILENT"));
}

TEST_F(SetupHandOffTest, CopyElsewhereIsNotUpdatable) {
  // Removes the uninstall entry that made this test program's folder count as an installed copy.
  QDir(tmp.filePath(QStringLiteral("registry"))).removeRecursively();
  EXPECT_FALSE(runTask(installer.target()).supported());
}

}  // namespace
}  // namespace tarnwick::app
