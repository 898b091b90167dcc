#pragma once

// The in-app update: takes one offered version through preparation,
// download and verification to the hand-off to its setup program, and
// publishes every step as an UpdateFlowState. The update dialog follows the
// state and calls start, requestPermissionAndContinue, cancel and, when it
// closes, reset.
//
// Around an install it leaves markers in the preferences file, so that the
// next start can clean the staging folder (cleanupOnLaunch) and restore
// the connection that was up before the update (takeReconnectMarker):
//   "update_reconnect"           {"at": ms since the epoch, "to": version}
//   "update_inapp_at"            ms since the epoch when the install started
//   "update_reconnect_restored"  present: the reconnect was handled already
//
// One process-wide flow, made by the module entry and reached through
// instance(). Everything runs on the UI thread; overlap is handled by the
// busy test of start, the generation counter, the marker owner and the
// cancel token. The flow never ends the application itself: the setup
// program does, through the runner's quit-for-upgrade switch.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "app/async/scheduler.h"
#include "app/base/brand_config.h"
#include "app/update/update_downloader.h"
#include "app/update/update_installer.h"

namespace tarnwick::app {

enum class UpdatePhase {
  idle,
  preparing,
  needsPermission,
  downloading,
  installing,
  handedOff,
  cancelled,
  failed
};

QString phaseName(UpdatePhase phase);

struct UpdateFlowState {
  UpdatePhase phase = UpdatePhase::idle;
  qint64 received = 0;  // downloading only
  qint64 total = 0;     // downloading only; 0 while unknown
  QString error;        // the failure code of a failed state
  bool slow = false;    // installing, waited 120 s for the setup program

  // received / total in 0..1; none while the total is unknown.
  std::optional<double> fraction() const;

  static UpdateFlowState of(UpdatePhase phase) {
    UpdateFlowState s;
    s.phase = phase;
    return s;
  }
  static UpdateFlowState failedWith(QString code) {
    return UpdateFlowState{UpdatePhase::failed, 0, 0, std::move(code), false};
  }
  friend bool operator==(const UpdateFlowState&, const UpdateFlowState&) = default;
};

class InAppUpdate : public QObject {
  Q_OBJECT

 public:
  using LogSink = std::function<void(const QString& line)>;
  using IsConnected = std::function<bool()>;

  static constexpr std::chrono::seconds kStuckAfter{120};
  static constexpr std::chrono::seconds kPermissionGap{2};
  static constexpr qint64 kReconnectWindowMs = 600'000;
  static constexpr const char* kLogPrefix = "[更新] ";

  // `installer` and `transport` must outlive the flow. The default log sink
  // writes every line to the diagnostic log behind kLogPrefix; packages are
  // verified off the UI thread unless a test hands in another verifier.
  InAppUpdate(UpdateInstaller& installer, DownloadTransport& transport, QString userAgent,
              LogSink log = {}, UpdateDownloader::FileVerifier verifier = {});
  ~InAppUpdate() override;

  // The process-wide flow the module entry installed.
  static InAppUpdate& instance();

  const UpdateFlowState& state() const { return state_; }

  // The target is supported and the brand's update section serves it.
  QCoro::Task<bool> available(BrandConfig brand);
  // Runs the whole flow for `version`; ignored while busy (preparing,
  // downloading, installing, handed off).
  QCoro::Task<> start(BrandConfig brand, IsConnected isConnected, QString panelUrl,
                      InstallerTexts texts, QString version);
  // Asks the installer for permission again; when granted, starts.
  QCoro::Task<> requestPermissionAndContinue(BrandConfig brand, IsConnected isConnected,
                                             QString panelUrl, InstallerTexts texts,
                                             QString version);
  // Cancels the download in progress, if any; the flow returns to idle.
  void cancel();
  // Back to idle when the dialog closes, unless an install is under way.
  void reset();
  // Empties the staging folder of everything but packages (and their
  // partial files) of versions newer than `currentVersion`.
  QCoro::Task<> cleanupOnLaunch(QString currentVersion);

  // The markers, in the preferences file; no flow needed.
  static QCoro::Task<> writeReconnectMarker(QString version);
  static QCoro::Task<> clearReconnectMarker();
  // Reads and removes the reconnect marker (and "update_reconnect_restored");
  // true when a reconnect is owed: a marker 0 to 600 s old, not handled yet.
  static QCoro::Task<bool> takeReconnectMarker();
  // The quit hook: nothing here; the setup program ends the application.
  static QCoro::Task<> quitApp();

  // Publishes `state` as if the flow had reached it; for tests and the
  // gallery, which show the dialog in every state.
  void publishForTesting(UpdateFlowState state) { enter(std::move(state), false); }

  // Whether this application's tunnel is its own to restore; answers true
  // unless a test replaces it.
  std::function<QCoro::Task<bool>()> tunnelIsMine;

 signals:
  void changed();

 private:
  struct Run {
    BrandConfig brand;
    IsConnected isConnected;
    QString panelUrl;
    InstallerTexts texts;
    QString version;
  };

  void enter(UpdateFlowState next, bool watchStuck = true);
  bool busy() const;
  QCoro::Task<UpdateTarget> targetOnce();
  QCoro::Task<bool> ensurePermission();
  QCoro::Task<> download(Run run, UpdateTarget target, QList<QUrl> panelUrls,
                         QList<QUrl> pinnedUrls);
  QCoro::Task<> install(VerifiedPackage package, IsConnected isConnected);
  QCoro::Task<> watchHandOff();
  QCoro::Task<bool> connectedAndMine(const IsConnected& isConnected);
  void clearMarkerIfMine(int generation);
  static void putMarker(const QString& version);
  static void clearMarkers();
  void log(const QString& line) const;

  UpdateInstaller& installer_;
  UpdateDownloader downloader_;
  LogSink log_;
  UpdateFlowState state_;
  TimerHandle stuck_;
  bool permissionInFlight_ = false;
  std::optional<qint64> lastPermissionAt_;
  int generation_ = 0;
  int markerOwner_ = 0;
  std::optional<DownloadCancelToken> cancelToken_;
  int downloadId_ = 0;  // which download the cancel token belongs to
  std::optional<UpdateTarget> target_;
};

}  // namespace tarnwick::app
