#pragma once

// The installer of an installed copy: inspects a verified package, extracts
// its one setup program, checks its name, product, version and signature,
// starts it silently and waits until the setup program reports through its
// handshake file (its own path + ".started") that it has taken over.

#include <QByteArray>
#include <chrono>
#include <functional>
#include <memory>

#include "app/base/update_download.h"
#include "app/update/install_platform.h"
#include "app/update/update_installer.h"

namespace tarnwick::app {

class SetupProgramInstaller final : public UpdateInstaller {
 public:
  // The two files an installed copy has beside the runner.
  static constexpr const char* kUninstallerMarker = "uninstall.sh";
  static constexpr const char* kInstallHelperMarker = "install-helper-linux.sh";
  static constexpr std::chrono::milliseconds kPollInterval{250};

  struct Options {
    // The product's name in file and folder names.
    QString productWord = QStringLiteral("Tarnwick");
    // The product's display name (its installed name and the name a setup
    // program carries).
    std::function<QCoro::Task<QString>()> productName;
    // SHA-256 of the publisher's public key (see setup_signature.h).
    QByteArray publisherPin;

    // The product name of the brand asset and the publisher pinned when
    // the application was built.
    static Options forThisApplication();
  };

  // `platform` must outlive the installer.
  SetupProgramInstaller(InstallPlatform& platform, Options options);
  ~SetupProgramInstaller() override;

  QCoro::Task<UpdateTarget> target() override;
  QCoro::Task<InstallOutcome> install(VerifiedPackage package) override;
  QCoro::Task<InstallFailed> afterHandOff() override;
  QCoro::Task<InstallPermission> installPermission() override;

 private:
  QCoro::Task<bool> installedCopy(QString appFolder);
  QCoro::Task<InstallOutcome> checkAndStart(VerifiedPackage package, UpdateTarget target);
  QCoro::Task<InstallOutcome> unpackAndStart(VerifiedPackage package, UpdateTarget target,
                                             QString& folder);
  QCoro::Task<InstallOutcome> launch(ExtractedSetup& setup, QString folder);

  InstallPlatform& platform_;
  Options options_;
  // The setup program that took over, kept watched for afterHandOff.
  std::unique_ptr<SetupRun> handedOff_;
  Completion<int> handOffExit_;
  // Its folder, removed once the hand-off is known to have failed.
  QString handedOffFolder_;
};

}  // namespace tarnwick::app
