#pragma once
// Below the title bar: for a brand without a panel the home page alone;
// otherwise a spinner until the stored login has been read, then the
// sign-in screen or the main shell. While the panel gateway wants its web
// fallback, the hidden gateway page is mounted under the visible page.
//
// The screens are built above this layer and come in through GateSeams; a
// seam left empty shows a placeholder (or, for the shell, the MainShell
// with the shell's own seams).
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/base/brand_config.h"
#include "app/ui/shell/main_shell.h"

namespace tarnwick::app {

class GatePageSwitch;

struct GateSeams {
  // The home page of a brand without a panel.
  std::function<QWidget*(const BrandConfig& config)> homePage;
  std::function<QWidget*(const BrandConfig& config, std::function<void()> onLoggedIn)> loginScreen;
  // The shell's pages and services.
  ShellSeams shell;
  // Builds the hidden gateway page under `host`; it lives until the
  // gateway's web-fallback signal turns false and is then deleted.
  std::function<QObject*(QWidget* host)> gatewayWeb;
  // The stored login (Store::getToken), the preference file's repair
  // (one attempt) and forgetting the runner's saved configuration; the
  // store's when none.
  std::function<QCoro::Task<QString>()> readToken;
  std::function<QCoro::Task<std::optional<QString>>()> repairPrefs;
  std::function<QCoro::Task<>()> forgetNativeSavedConfig;
};

class RootGate : public QWidget {
  Q_OBJECT

 public:
  RootGate(BrandConfig config, GateSeams seams, QWidget* parent = nullptr);

  // None until the stored login has been read.
  std::optional<bool> loggedIn() const { return loggedIn_; }
  // The page shown now (home page, spinner, sign-in screen or shell).
  QWidget* currentPage() const;
  GatePageSwitch* pageSwitch() const { return switch_; }
  // The mounted gateway page, or nullptr.
  QObject* gatewayWeb() const { return gatewayWeb_; }

  // The callbacks the gate hands down.
  void onLoggedIn();
  void onLogout();

 private:
  QCoro::Task<> check();
  void setLoggedIn(bool value);
  void followWebFallback(bool on);
  QWidget* buildPage();

  BrandConfig config_;
  GateSeams seams_;
  std::optional<bool> loggedIn_;
  QWidget* layers_ = nullptr;
  QWidget* webLayer_ = nullptr;
  QWidget* spinnerPage_ = nullptr;
  QWidget* homePage_ = nullptr;
  GatePageSwitch* switch_ = nullptr;
  QPointer<QObject> gatewayWeb_;
};

}  // namespace tarnwick::app
