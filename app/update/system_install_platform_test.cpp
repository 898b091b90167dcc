/*
 * Runs the platform against real temporary folders. One test builds an uninstall tree with keys in
 * both views and reads it back, the other writes a zip with a single entry and unpacks it. Both
 * check that a leading U+FEFF survives decoding, since a dropped character would change the names
 * that are compared.
 */
#include "app/update/system_install_platform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/testing/setup_fixtures.h"

namespace tarnwick::app {
namespace {

const QString kUninstallKey = QStringLiteral("{0123abcd-0000-1111-2222-0123456789ab}_is1");

// The registry folder tree as the system platform reads it; an entry under
// the 32-bit view alone is found.
TEST(SystemInstallPlatform, ReadsTheUninstallRegistryFolders) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  // An ASSERT in here leaves just the lambda, not the test. The file is closed when the lambda
  // returns, so its text is on disk before the registry is read.
  const auto write = [&](const QString& relative, const QByteArray& text) {
    const QString path = root.filePath(relative);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  write(QStringLiteral("view64/other/DisplayName"), "Other");
  write(QStringLiteral("view32/") + kUninstallKey + QStringLiteral("/DisplayName"), "枭舟");
  write(QStringLiteral("view32/") + kUninstallKey + QStringLiteral("/App Path"), "/opt/Tarnwick/");
  // The three bytes EF BB BF decode to U+FEFF, so this key's name differs from the plain one by
  // one leading character.
  write(QStringLiteral("view32/marked/DisplayName"), "\xEF\xBB\xBF枭舟");

  SystemInstallPlatform platform(root.path());
  const QList<UninstallEntry> view64 = platform.uninstallEntries(RegistryView::view64);
  QList<UninstallEntry> view32 = platform.uninstallEntries(RegistryView::view32);
  ASSERT_EQ(view64.size(), 1);
  ASSERT_EQ(view32.size(), 2);
  // Finds the marked key by name, so the test does not depend on how "{" and "m" sort.
  const qsizetype marked = view32.front().key == QStringLiteral("marked") ? 0 : 1;
  EXPECT_EQ(view32[marked].displayName, QChar(0xFEFF) + QStringLiteral("枭舟"));
  view32.removeAt(marked);
  EXPECT_EQ(view32.front().key, kUninstallKey);
  EXPECT_EQ(view32.front().displayName, QStringLiteral("枭舟"));
  // No InstallLocation file was written for this key, and a missing value reads as empty.
  EXPECT_EQ(view32.front().installLocation, QString());
  EXPECT_FALSE(uninstallEntryMatches(view64, QStringLiteral("枭舟"), QStringLiteral("/opt/Tarnwick")));
  // The stored "App Path" ends in a slash and the folder asked for does not; they still match.
  EXPECT_TRUE(uninstallEntryMatches(view64 + view32, QStringLiteral("枭舟"),
                                    QStringLiteral("/opt/Tarnwick")));
  // A missing registry reads as empty.
  EXPECT_TRUE(SystemInstallPlatform(root.filePath(QStringLiteral("none")))
                  .uninstallEntries(RegistryView::view64)
                  .isEmpty());
}

// The names the package check sees are the entries' own, characters such as
// a leading U+FEFF included.
TEST(SystemInstallPlatform, TheCheckSeesEachZipEntryNameWhole) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString zip = root.filePath(QStringLiteral("p.zip"));
  const QString name = QChar(0xFEFF) + QStringLiteral("Tarnwick-Setup-1.5.0-x64.exe");
  testing::writeZip(zip, {{name, "program"}});
  const QString folder = root.filePath(QStringLiteral("out"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QStringList seen;
  const auto setup = SystemInstallPlatform(root.path())
                         .extractSetup(zip, folder, 1 << 20, [&](const QList<ZipEntry>& entries) {
                           for (const ZipEntry& e : entries) seen << e.name;
                           // The empty answer lets the extraction go ahead.
                           return QString();
                         });
  EXPECT_EQ(seen, QStringList{name});
  EXPECT_EQ(setup->name(), name);
}

}  // namespace
}  // namespace tarnwick::app
