#pragma once

// What handing a package to its setup program needs from the system. The
// rules stay in SetupProgramInstaller; this layer only reads, extracts and
// starts. SystemInstallPlatform is the real one; tests use a fake
// (app/testing/fake_install_platform.h).
//
// Every operation that can fail throws std::runtime_error with a message
// fit for the diagnostic log.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/completion.h"
#include "app/update/installer_rules.h"

namespace tarnwick::app {

enum class RegistryView { view64, view32 };

struct ZipEntry {
  QString name;  // full name inside the archive
  qint64 size = 0;
};

// A setup program extracted from a package, its bytes held where nothing
// can change them any more: the bytes verified are the bytes started.
class ExtractedSetup {
 public:
  virtual ~ExtractedSetup() = default;
  virtual QString name() const = 0;
  // The extracted file; the program's name and its handshake's place.
  virtual QString path() const = 0;
  // The whole program as extracted; valid while this object lives.
  virtual QByteArrayView bytes() const = 0;
};

// A started setup program, watched until it exits.
class SetupRun {
 public:
  virtual ~SetupRun() = default;
  // Completes with the exit code, or fails when the exit cannot be
  // observed. Settles at most once.
  virtual Completion<int> exited() const = 0;
};

class InstallPlatform {
 public:
  virtual ~InstallPlatform() = default;

  // The running program (the runner); its folder is the application folder.
  virtual QString executablePath() = 0;
  // The per-user local application-data folder; empty when unknown.
  virtual QString localDataFolder() = 0;
  virtual bool fileExists(const QString& path) = 0;
  // The entries of one view of the uninstall registry; empty when the view
  // is missing. Unreadable entries are left out.
  virtual QList<UninstallEntry> uninstallEntries(RegistryView view) = 0;

  // Creates `stagingDir` (and its parents) and a new private folder in it
  // whose name begins with "installer-"; gives the new folder.
  virtual QString makeExtractionFolder(const QString& stagingDir) = 0;
  // Removes an extraction folder and everything in it; never throws (what
  // cannot be removed is left to the next start's clean-up).
  virtual void removeExtractionFolder(const QString& folder) = 0;

  // Opens the zip at `zipPath`, hands its entries to `check` (an error
  // message rejects the package, empty accepts it), and extracts the one
  // entry into `folder` under its name without overwriting anything. An
  // entry announced or found larger than `maxSize` bytes, or whose data
  // runs past its announced size, is refused.
  virtual std::unique_ptr<ExtractedSetup> extractSetup(
      const QString& zipPath, const QString& folder, qint64 maxSize,
      const std::function<QString(const QList<ZipEntry>&)>& check) = 0;

  // Starts `setup` (its held bytes, not the file at its path) with `args` in
  // `workDir`, so that it outlives this application.
  virtual std::unique_ptr<SetupRun> start(ExtractedSetup& setup, const QStringList& args,
                                          const QString& workDir) = 0;
};

}  // namespace tarnwick::app
