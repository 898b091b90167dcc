#pragma once

// Handing a downloaded, verified update package to its setup program. The
// update flow drives an UpdateInstaller; the setup program takes over from
// there, ends this application through the runner and starts the new one.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <variant>

#include "app/update/update_downloader.h"

namespace tarnwick::app {

enum class UpdateInstallKind { setupProgram, unsupported };

struct UpdateTarget {
  UpdateInstallKind kind = UpdateInstallKind::unsupported;
  QString platform;    // the platform name in package addresses and file names
  QString stagingDir;  // absolute
  QString ext;         // the package file extension
  QString detail;      // for the diagnostic log

  bool supported() const {
    return kind != UpdateInstallKind::unsupported && !platform.isEmpty() && !stagingDir.isEmpty();
  }
  friend bool operator==(const UpdateTarget&, const UpdateTarget&) = default;
};

enum class InstallPermission { granted, needsUserApproval };

struct InstallerTexts {
  QString language;  // the interface's language tag, "_" already "-"
};

struct InstallHandedOff {
  friend bool operator==(const InstallHandedOff&, const InstallHandedOff&) = default;
};
struct InstallCancelled {
  friend bool operator==(const InstallCancelled&, const InstallCancelled&) = default;
};
struct InstallFailed {
  QString code;
  QString detail;

  // "InstallFailed(<code>, <detail>)"
  QString text() const;
  friend bool operator==(const InstallFailed&, const InstallFailed&) = default;
};

using InstallOutcome = std::variant<InstallHandedOff, InstallCancelled, InstallFailed>;

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;

  // What this copy can update to; never fails (the unsupported target).
  virtual QCoro::Task<UpdateTarget> target() = 0;
  // Never throws: every failure is an InstallFailed.
  virtual QCoro::Task<InstallOutcome> install(VerifiedPackage package) = 0;
  // Completes when a handed-off setup program exits while this application
  // still runs; never completes when nothing was handed off.
  virtual QCoro::Task<InstallFailed> afterHandOff() = 0;
  virtual QCoro::Task<InstallPermission> installPermission() = 0;

  std::optional<InstallerTexts> texts;
  // The largest setup program taken out of a package (it is held in memory
  // whole); the flow sets the brand's package ceiling.
  qint64 maxSetupBytes = UpdateDownload::kDefaultMaxPackageBytes;
};

}  // namespace tarnwick::app
