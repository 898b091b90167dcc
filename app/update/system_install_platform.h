#pragma once

// The install platform of this system: the running runner, the per-user data
// folder, the uninstall registry as a folder tree, unpacking with the
// platform layer and starting the setup program detached from the runner.
//
// The uninstall registry lives under the machine-wide program-data folder:
//   <root>/view64/<key>/<value>   and   <root>/view32/<key>/<value>
// one folder per key, one file per value ("DisplayName", "InstallLocation",
// "App Path"), holding the value's text as UTF-8 without a line end.

#include <QString>

#include "app/update/install_platform.h"

namespace tarnwick::app {

class SystemInstallPlatform final : public InstallPlatform {
 public:
  // `registryRoot` empty: <program data>/uninstall.
  explicit SystemInstallPlatform(QString registryRoot = {});

  QString executablePath() override;
  QString localDataFolder() override;
  bool fileExists(const QString& path) override;
  QList<UninstallEntry> uninstallEntries(RegistryView view) override;
  QString makeExtractionFolder(const QString& stagingDir) override;
  void removeExtractionFolder(const QString& folder) override;
  std::unique_ptr<ExtractedSetup> extractSetup(
      const QString& zipPath, const QString& folder, qint64 maxSize,
      const std::function<QString(const QList<ZipEntry>&)>& check) override;
  std::unique_ptr<SetupRun> start(ExtractedSetup& setup, const QStringList& args,
                                  const QString& workDir) override;

  // The entries of one view folder; a key folder whose values cannot be
  // read is left out, a missing value reads as empty.
  static QList<UninstallEntry> readUninstallView(const QString& viewFolder);

 private:
  QString registryRoot_;
};

}  // namespace tarnwick::app
