#pragma once

// The two update dialogs and the screens' entry to the update check.
//
// The home page runs the check 5 s after it starts and whenever the
// application returns to the foreground:
//
//   spawn(checkForUpdate(page, config, isConnected), "update check");
//
// The in-app dialog follows the in-app update flow (in_app_update.h) step
// by step: it keeps no state of its own, so reopened later it shows the
// flow where it stands. The plain dialog only opens the download page.
// Both open only http and https addresses; anything else is ignored.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/base/brand_config.h"
#include "app/update/in_app_update.h"
#include "app/update/update_checker.h"

namespace tarnwick::app {

class GlassDialog;
class GlassDialogAction;
class OverlayRoute;
class TextLabel;
class UpdateProgressBar;

// Runs the update check for `context` with both dialogs. Never throws.
QCoro::Task<> checkForUpdate(QWidget* context, BrandConfig brand,
                             std::function<bool()> isConnected);
// The check's live services with these dialogs.
UpdateChecker::Deps updateCheckerDeps();

// The message of a failure code, and whether a retry can help.
QString updateFailureText(const QString& code);
bool updateRetryable(const QString& code);
// The installer's texts for the current language ("zh_Hant" gives "zh-Hant").
InstallerTexts updateInstallerTexts();
// Opens an http or https address with the system's handler; anything else,
// and any failure, is ignored.
void openUpdateLink(const QString& address);

// Shows the in-app dialog for `offer` and resets the flow when it closes
// (an install under way goes on).
QCoro::Task<> showInAppUpdateDialog(QWidget* context, InAppUpdate& flow, BrandConfig brand,
                                    UpdateOffer offer, std::function<bool()> isConnected);
// The plain dialog: skip, later, download now (forced: download now only,
// and the dialog stays).
QCoro::Task<> showPlainUpdateDialog(QWidget* context, UpdateOffer offer);

// The in-app dialog's body: the forced warning, the release note and the
// flow's phase; it also keeps the dialog's action row in step with the phase.
class InAppUpdateDialog : public QWidget {
  Q_OBJECT

 public:
  InAppUpdateDialog(InAppUpdate& flow, BrandConfig brand, UpdateOffer offer,
                    std::function<bool()> isConnected, OverlayRoute* route);

  // The whole dialog on `route`.
  static GlassDialog* build(InAppUpdate& flow, BrandConfig brand, UpdateOffer offer,
                            std::function<bool()> isConnected, OverlayRoute* route);

  // Closing without an action (shade, Escape) is held back now.
  bool closeGuarded() const;

 private:
  void sync();
  QList<GlassDialogAction*> actionsFor(const UpdateFlowState& state);
  void start();
  void allow();
  void skip();
  void close();

  InAppUpdate& flow_;
  BrandConfig brand_;
  UpdateOffer offer_;
  std::function<bool()> isConnected_;
  QPointer<OverlayRoute> route_;

  QPointer<GlassDialog> dialog_;  // the frame whose action row follows the phase
  TextLabel* phaseText_;
  QWidget* barBox_;
  UpdateProgressBar* bar_;
  QString shape_;  // the phase, slow flag and error the buttons were made for
};

}  // namespace tarnwick::app
