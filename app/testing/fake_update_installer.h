#pragma once

// An update installer that answers as the test scripts it: the target and
// the permission answer are fields, install() and the hand-off wait for
// completions the test settles.
//
//   FakeUpdateInstaller installer;
//   installer.targetValue = UpdateTarget{UpdateInstallKind::setupProgram, "linux", dir, ".zip", ""};
//   ... the flow reaches installing ...
//   installer.outcome.complete(InstallHandedOff{});

#include <QList>
#include <optional>

#include "app/async/completion.h"
#include "app/update/update_installer.h"

namespace tarnwick::app::testing {

class FakeUpdateInstaller final : public UpdateInstaller {
 public:
  UpdateTarget targetValue;
  InstallPermission permission = InstallPermission::granted;
  // When set, the permission question waits for it instead.
  std::optional<Completion<InstallPermission>> permissionWait;
  Completion<InstallOutcome> outcome;
  Completion<InstallFailed> handOffEnd;
  QList<VerifiedPackage> installed;
  int permissionQuestions = 0;

  QCoro::Task<UpdateTarget> target() override { co_return UpdateTarget(targetValue); }
  QCoro::Task<InstallOutcome> install(VerifiedPackage package) override {
    installed.append(package);
    const Completion<InstallOutcome> wait = outcome;
    co_return co_await wait;
  }
  QCoro::Task<InstallFailed> afterHandOff() override {
    const Completion<InstallFailed> wait = handOffEnd;
    co_return co_await wait;
  }
  QCoro::Task<InstallPermission> installPermission() override {
    ++permissionQuestions;
    if (permissionWait) {
      const Completion<InstallPermission> wait = *permissionWait;
      co_return co_await wait;
    }
    co_return InstallPermission(permission);
  }
};

}  // namespace tarnwick::app::testing
