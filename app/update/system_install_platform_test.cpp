#include "app/update/system_install_platform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tarnwick::app {
namespace {

const QString kKey = QStringLiteral("{0123abcd-0000-1111-2222-0123456789ab}_is1");

// The registry folder tree as the system platform reads it; an entry under
// the 32-bit view alone is found.
TEST(SystemInstallPlatform, ReadsTheUninstallRegistryFolders) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const auto write = [&](const QString& relative, const QByteArray& text) {
    const QString path = root.filePath(relative);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  write(QStringLiteral("view64/other/DisplayName"), "Other");
  write(QStringLiteral("view32/") + kKey + QStringLiteral("/DisplayName"), "枭舟");
  write(QStringLiteral("view32/") + kKey + QStringLiteral("/App Path"), "/opt/Tarnwick/");

  SystemInstallPlatform platform(root.path());
  const QList<UninstallEntry> view64 = platform.uninstallEntries(RegistryView::view64);
  const QList<UninstallEntry> view32 = platform.uninstallEntries(RegistryView::view32);
  ASSERT_EQ(view64.size(), 1);
  ASSERT_EQ(view32.size(), 1);
  EXPECT_EQ(view32.front().key, kKey);
  EXPECT_EQ(view32.front().displayName, QStringLiteral("枭舟"));
  EXPECT_EQ(view32.front().installLocation, QString());
  EXPECT_FALSE(uninstallEntryMatches(view64, QStringLiteral("枭舟"), QStringLiteral("/opt/Tarnwick")));
  EXPECT_TRUE(uninstallEntryMatches(view64 + view32, QStringLiteral("枭舟"),
                                    QStringLiteral("/opt/Tarnwick")));
  // A missing registry reads as empty.
  EXPECT_TRUE(SystemInstallPlatform(root.filePath(QStringLiteral("none")))
                  .uninstallEntries(RegistryView::view64)
                  .isEmpty());
}

}  // namespace
}  // namespace tarnwick::app
