#pragma once

// The settings page, the shell's sixth page: five cards of rows.
//
//   appearance   the palette picker
//   general      launch at startup (through the runner, read back after
//                every change), auto-reconnect, automatic server choice,
//                the terminal proxy dialog, the language picker
//   connect way  which way the home page uses (information only)
//   about        support chat, website, diagnostic log, about
//   account      log out
//
// The page follows the connection (switches and subtitles that mirror it
// stay current), the language and the palette, each by one sync() in place.
// Short confirmations go to the window's snack-bar area.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/async/lifetime_guard.h"
#include "app/base/brand_config.h"

class QSpacerItem;
class QVBoxLayout;

namespace tarnwick::app {

class HeaderPill;
class PageHeader;
class ScreenConnection;
class SettingsRow;
class SettingsSwitchRow;
class TextLabel;
class VpnBridge;
class VpnController;

struct SettingsPageDeps {
  BrandConfig config;
  // The shell's hand-over after a logout.
  std::function<void()> onLoggedOut;
  std::shared_ptr<ScreenConnection> connection;
  // The controller the logout stops.
  std::shared_ptr<VpnController> controller;
  // Autostart and the version go through the runner's "bridge/vpn".
  VpnBridge* vpn = nullptr;

  // The stored auto-reconnect choice; Store::getAutoReconnect when none.
  std::function<QCoro::Task<bool>()> readAutoReconnect;
  // What the rows open; the defaults are the application's own.
  std::function<void(const BrandConfig& config)> openSupport;
  std::function<QCoro::Task<>(QWidget* context)> showDiagnostics;
  std::function<QCoro::Task<QString>(BrandConfig config)> openWebsite;
  std::function<QCoro::Task<>(QWidget* context, std::function<void()> onLoggedOut,
                              std::shared_ptr<VpnController> controller)>
      logout;
};

class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsPage(SettingsPageDeps deps, QWidget* parent = nullptr);

  // Reads the connection, language and palette afresh and updates the rows.
  void sync();

  // The rows' actions.
  QCoro::Task<> toggleAutoStart(bool on);
  void toggleAutoReconnect(bool on);
  QCoro::Task<> toggleAutoFastest(bool on);
  QCoro::Task<> pickAppearance();
  QCoro::Task<> pickLanguage();
  QCoro::Task<> showTerminalProxy();
  QCoro::Task<> openWebsite();
  QCoro::Task<> showAbout();
  // Adds a note to the window's snack-bar area, after any that is showing.
  void snack(const QString& text);

  bool autoStart() const { return autoStart_; }
  bool autoStartBusy() const { return autoStartBusy_; }
  bool autoReconnect() const { return autoReconnect_; }
  bool openingWebsite() const { return openingWebsite_; }
  QString version() const { return version_; }
  bool wide() const { return wide_; }

  PageHeader* header() const { return header_; }
  TextLabel* narrowTitle() const { return narrowTitle_; }
  SettingsRow* appearanceRow() const { return appearance_; }
  SettingsSwitchRow* autoStartRow() const { return autoStartRow_; }
  SettingsSwitchRow* autoReconnectRow() const { return autoReconnectRow_; }
  SettingsSwitchRow* autoFastestRow() const { return autoFastestRow_; }
  SettingsRow* terminalProxyRow() const { return terminalProxy_; }
  SettingsRow* languageRow() const { return language_; }
  HeaderPill* wayPill() const { return wayPill_; }
  SettingsRow* supportRow() const { return support_; }
  SettingsRow* websiteRow() const { return website_; }
  SettingsRow* diagnosticsRow() const { return diagnostics_; }
  SettingsRow* aboutRow() const { return about_; }
  SettingsRow* logoutRow() const { return logout_; }

  static constexpr int kWideWidth = 640;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<> start();
  QCoro::Task<> loadVersion();
  void place();

  SettingsPageDeps deps_;
  bool autoReconnect_ = true;
  QString version_;
  bool autoStart_ = false;
  bool autoStartBusy_ = false;
  bool openingWebsite_ = false;
  bool wide_ = true;
  bool shownOnce_ = false;

  QVBoxLayout* column_;
  PageHeader* header_;
  TextLabel* narrowTitle_;
  QSpacerItem* headerGap_;
  SettingsRow* appearance_;
  SettingsSwitchRow* autoStartRow_;
  SettingsSwitchRow* autoReconnectRow_;
  SettingsSwitchRow* autoFastestRow_;
  SettingsRow* terminalProxy_;
  SettingsRow* language_;
  TextLabel* wayTitle_;
  HeaderPill* wayPill_;
  TextLabel* wayBody_;
  SettingsRow* support_ = nullptr;
  SettingsRow* website_ = nullptr;
  SettingsRow* diagnostics_;
  SettingsRow* about_;
  SettingsRow* logout_;
  LifetimeGuard guard_;  // last: expires before the members
};

}  // namespace tarnwick::app
