/*
 * Runs an update as a chain of coroutines over one state value: start settles target, addresses
 * and permission, download fetches a verified package, install passes it to the installer, and a
 * watch reports a hand-off that fails later. Phase changes go through enter, which emits
 * changed(); progress and the slow flag set the state directly. The flow may be destroyed during a
 * co_await, so steps that use members afterwards hold a QPointer to it and test that first.
 * Markers in the preferences file are written before the installer runs and removed when the
 * install ends without a hand-off.
 */
#include "app/update/in_app_update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "app/async/current_scheduler.h"
#include "app/async/installed.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/prefs_file.h"
#include "app/base/store.h"
#include "app/base/update_reconnect_marker.h"
#include "app/update/exception_type_name.h"
#include "app/update/update_version.h"

namespace tarnwick::app {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// Every character outside 0-9, A-Z, a-z and "." becomes "_".
QString safe(const QString& version) {
  // For example, 1.5.0-beta/2 becomes 1.5.0_beta_2, so no path separator gets from a version into
  // a file name.
  QString out = version;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    const bool keep = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                      u == '.';
    if (!keep) c = u'_';
  }
  return out;
}

QString kindName(UpdateInstallKind kind) {
  return kind == UpdateInstallKind::setupProgram ? QStringLiteral("setupProgram")
                                                 : QStringLiteral("unsupported");
}

QString outcomeText(const InstallOutcome& outcome) {
  if (std::holds_alternative<InstallHandedOff>(outcome)) return QStringLiteral("InstallHandedOff");
  if (std::holds_alternative<InstallCancelled>(outcome)) return QStringLiteral("InstallCancelled");
  // A new alternative of the variant needs its own line above, as std::get throws when the outcome
  // holds something else.
  return std::get<InstallFailed>(outcome).text();
}

// The package's own checks refused it: signed by another key, or made for
// another product.
bool refusedByItsChecks(const InstallOutcome& outcome) {
  const auto* failed = std::get_if<InstallFailed>(&outcome);
  return failed != nullptr && (failed->code == QLatin1String("signatureMismatch") ||
                               failed->code == QLatin1String("packageMismatch"));
}

// Marker operations ignore their own failures: a marker only asks for a
// convenience at the next start.
void writeKeys(const std::vector<PrefsFile::Change>& changes) {
  try {
    PrefsFile::instance().write(changes);
  } catch (const std::exception&) {
  }
}

}  // namespace

QString phaseName(UpdatePhase phase) {
  // Without a default label a compiler can warn about a phase that was forgotten here; the empty
  // text below is for values outside the enumeration.
  switch (phase) {
    case UpdatePhase::idle: return QStringLiteral("idle");
    case UpdatePhase::preparing: return QStringLiteral("preparing");
    case UpdatePhase::needsPermission: return QStringLiteral("needsPermission");
    case UpdatePhase::downloading: return QStringLiteral("downloading");
    case UpdatePhase::installing: return QStringLiteral("installing");
    case UpdatePhase::handedOff: return QStringLiteral("handedOff");
    case UpdatePhase::cancelled: return QStringLiteral("cancelled");
    case UpdatePhase::failed: return QStringLiteral("failed");
  }
  return {};
}

std::optional<double> UpdateFlowState::fraction() const {
  // The test also keeps the division away from zero. 300 of 1200 bytes gives 0.25, and a received
  // count above the total is cut to 1.0.
  if (total < 1) return std::nullopt;
  return std::clamp(double(received) / double(total), 0.0, 1.0);
}

// Members are initialised in the order the class declares them, so log_ does not exist yet while
// downloader_ is built. The downloader therefore gets a lambda that reaches log_ through the
// method when a line is written. It says this->log because the parameter of the same name hides
// the method.
InAppUpdate::InAppUpdate(UpdateInstaller& installer, DownloadTransport& transport,
                         QString userAgent, LogSink log, UpdateDownloader::FileVerifier verifier)
    : installer_(installer),
      downloader_(transport, std::move(userAgent),
                  [this](const QString& line) { this->log(line); },
                  UpdateDownload::kDefaultMaxPackageBytes, std::move(verifier)),
      log_(log ? std::move(log)
               : LogSink([](const QString& line) {
                   DiagLog::add(QString::fromUtf8(kLogPrefix) + line);
                 })) {
  // connectedAndMine calls this without testing for an empty function, so it needs a value from
  // the start.
  tunnelIsMine = []() -> QCoro::Task<bool> { co_return true; };
}

InAppUpdate::~InAppUpdate() = default;

InAppUpdate& InAppUpdate::instance() { return Installed<InAppUpdate>::get("InAppUpdate"); }

void InAppUpdate::log(const QString& line) const { log_(line); }

bool InAppUpdate::busy() const {
  // needsPermission does not count as busy, so the flow can go on from there. handedOff does: a
  // start made while the setup program may still be at work is ignored.
  const UpdatePhase p = state_.phase;
  return p == UpdatePhase::preparing || p == UpdatePhase::downloading ||
         p == UpdatePhase::installing || p == UpdatePhase::handedOff;
}

void InAppUpdate::enter(UpdateFlowState next, bool watchStuck) {
  // The timer belongs to the state being left. Left running, it could mark a later install as slow
  // too early.
  stuck_.cancel();
  state_ = std::move(next);
  emit changed();
  // The phase is read from state_ again because a slot run by changed() may already have moved the
  // flow on.
  if (watchStuck && state_.phase == UpdatePhase::installing) {
    stuck_ = scheduler().singleShot(kStuckAfter, [this] {
      if (state_.phase == UpdatePhase::installing && !state_.slow) {
        UpdateFlowState slow = state_;
        slow.slow = true;
        // Set without enter, which would arm another timer for the same wait. The phase stays
        // installing; the install itself goes on untouched.
        state_ = slow;
        emit changed();
      }
    });
  }
}

// Asks the installer once and keeps the answer for the life of the flow, a failure included: when
// the question throws, the default target is kept, which start reports as unsupported.
QCoro::Task<UpdateTarget> InAppUpdate::targetOnce() {
  // Copied out: GCC 12 moves from what a co_return names.
  if (target_) co_return UpdateTarget(*target_);
  QPointer<InAppUpdate> self(this);
  UpdateTarget target;
  QCoro::Task<UpdateTarget> asking = installer_.target();
  try {
    target = co_await asking;
  } catch (...) {
    if (self) log(QStringLiteral("target failed: ") + exceptionTypeName(std::current_exception()));
    target = UpdateTarget{};
  }
  if (!self) co_return target;
  log(QStringLiteral("target: ") + kindName(target.kind) + u' ' + target.platform + u' ' +
      target.detail);
  // Two callers may have been waiting at the same time; the first answer stays, so both go on with
  // the same target.
  if (!target_) target_ = target;
  co_return UpdateTarget(*target_);
}

// The brand is taken by value so that it lives in the coroutine frame across the wait.
QCoro::Task<bool> InAppUpdate::available(BrandConfig brand) {
  const UpdateTarget target = co_await targetOnce();
  co_return target.supported() && brand.updateDownload.supports(target.platform);
}

QCoro::Task<bool> InAppUpdate::ensurePermission() {
  QPointer<InAppUpdate> self(this);
  QCoro::Task<InstallPermission> asking = installer_.installPermission();
  try {
    co_return co_await asking == InstallPermission::granted;
  } catch (...) {
    if (self) {
      log(QStringLiteral("permission check failed: ") +
          exceptionTypeName(std::current_exception()));
    }
    // A check that fails does not hold the update up: it counts as granted, and the installer has
    // the last word.
    co_return true;
  }
}

QCoro::Task<> InAppUpdate::start(BrandConfig brand, IsConnected isConnected, QString panelUrl,
                                 InstallerTexts texts, QString version) {
  if (busy()) co_return;
  QPointer<InAppUpdate> self(this);
  // Entered before the first co_await, so that a second start made during the wait finds the flow
  // busy.
  enter(UpdateFlowState::of(UpdatePhase::preparing));
  const UpdateTarget target = co_await targetOnce();
  if (!self) co_return;
  // This refers into brand, which is moved into the Run below, so section must not be read after
  // that move. The two address lists are values of their own and stay good.
  const UpdateDownload& section = brand.updateDownload;
  const QList<QUrl> pinned = section.pinnedUrls(target.platform, version);
  QList<QUrl> panelUrls;
  // An address that yields nothing for this platform and version, or has a scheme that is not
  // allowed, leaves the list empty. That costs a log line but does not stop the update.
  if (const auto onPanel = section.pinnedUrlOn(panelUrl, target.platform, version);
      onPanel && updateSchemeAllowed(onPanel->scheme())) {
    panelUrls.append(*onPanel);
  }
  if (!panelUrl.trimmed().isEmpty() && panelUrls.isEmpty()) {
    log(QStringLiteral("panel download url not usable, using built-in sites only"));
  }
  // The panel's address alone never starts a download.
  if (!target.supported() || pinned.isEmpty()) {
    enter(UpdateFlowState::failedWith(QStringLiteral("unsupported")));
    co_return;
  }
  // The installer outlives single runs, so every run that gets this far sets its texts and ceiling
  // anew; otherwise those of an earlier brand would still hold.
  installer_.texts = texts;
  // The brand's package ceiling holds for the download and for what is
  // unpacked from it.
  installer_.maxSetupBytes = section.maxPackageBytes;
  downloader_.setMaxPackageBytes(section.maxPackageBytes);
  const bool granted = co_await ensurePermission();
  if (!self) co_return;
  if (!granted) {
    // This run ends here. requestPermissionAndContinue does not resume it but begins a new one
    // from the top.
    enter(UpdateFlowState::of(UpdatePhase::needsPermission));
    co_return;
  }
  // Tasks are made by name: GCC 12 destroys temporaries made inside a
  // co_await expression twice.
  QCoro::Task<> downloading = download(Run{std::move(brand), std::move(isConnected),
                                           std::move(panelUrl), std::move(texts),
                                           std::move(version)},
                                       target, panelUrls, pinned);
  co_await downloading;
}

QCoro::Task<> InAppUpdate::download(Run run, UpdateTarget target, QList<QUrl> panelUrls,
                                    QList<QUrl> pinnedUrls) {
  QPointer<InAppUpdate> self(this);
  // The copies act as one token: cancel() raises the one in cancelToken_, and the downloader and
  // the progress callback see it in theirs.
  DownloadCancelToken token;
  cancelToken_ = token;
  enter(UpdateFlowState::of(UpdatePhase::downloading));
  // Platform linux, version 1.5.0 and extension .zip give linux-1.5.0.zip. cleanupOnLaunch reads
  // platform and version back out of this form, so the two must change together.
  const QString fileName = target.platform + u'-' + safe(run.version) + target.ext;
  const auto progress = [self, token](qint64 received, qint64 total) {
    // Progress that arrives after a cancel would put a flow that is back at idle into downloading
    // again.
    if (!self || token.isCancelled()) return;
    self->state_ = UpdateFlowState{UpdatePhase::downloading, received, total, {}, false};
    emit self->changed();
  };
  const int id = ++downloadId_;
  // Forgets the token unless a newer download has one.
  const auto forget = [self, id] {
    if (self && self->downloadId_ == id) self->cancelToken_.reset();
  };
  std::optional<VerifiedPackage> package;
  std::optional<UpdateFlowState> failure;
  QCoro::Task<VerifiedPackage> fetching = downloader_.download(
      token, target.stagingDir, fileName, progress, panelUrls, pinnedUrls, run.version);
  try {
    package = co_await fetching;
  } catch (const UpdateDownloadException& e) {
    if (self) {
      log(QStringLiteral("download failed: ") + failureName(e.kind()) + u' ' + e.message());
      // A cancel is a wish and not a fault, so it leads back to idle without an error code.
      failure = e.kind() == UpdateDownloadFailure::cancelled
                    ? UpdateFlowState::of(UpdatePhase::idle)
                    : UpdateFlowState::failedWith(failureName(e.kind()));
    }
  } catch (...) {
    if (self) {
      log(QStringLiteral("download crashed: ") + exceptionTypeName(std::current_exception()));
      // The state shows the same code as a connection problem; the log line above is the one place
      // that names the exception type.
      failure = UpdateFlowState::failedWith(QStringLiteral("network"));
    }
  }
  if (!self) co_return;
  // Done before the next state is published, so that a cancel() called from a slot, or during the
  // install, no longer reaches this finished download.
  forget();
  if (failure) {
    enter(*failure);
    co_return;
  }
  // The cancel may have come after the downloader last looked at the token. The package is there
  // then, but it must not be installed.
  if (token.isCancelled()) {
    enter(UpdateFlowState::of(UpdatePhase::idle));
    co_return;
  }
  QCoro::Task<> installing = install(*package, run.isConnected);
  co_await installing;
}

// isConnected is a reference into the caller's coroutine frame, so callers must await this task
// before they let go of their copy.
QCoro::Task<bool> InAppUpdate::connectedAndMine(const IsConnected& isConnected) {
  if (!isConnected || !isConnected()) co_return false;
  QCoro::Task<bool> asking = tunnelIsMine();
  if (!co_await asking) co_return false;
  // Asked a second time, because the connection may have dropped while tunnelIsMine was awaited.
  co_return isConnected();
}

QCoro::Task<> InAppUpdate::install(VerifiedPackage package, IsConnected isConnected) {
  QPointer<InAppUpdate> self(this);
  enter(UpdateFlowState::of(UpdatePhase::installing));
  QCoro::Task<bool> asking = connectedAndMine(isConnected);
  const bool connected = co_await asking;
  if (!self) co_return;
  // The install takes the reconnect marker over from any permission request.
  markerOwner_ = 0;
  // The markers must be in the file before install() is called, since the setup program may end
  // this application before an outcome arrives. Without a connection, a marker left by an earlier
  // attempt is removed; it would bring up a connection at the next start that was not there
  // before.
  if (connected) {
    putMarker(package.version);
  } else {
    co_await clearReconnectMarker();
  }
  writeKeys({{key(prefs_keys::kUpdateInAppAt), QString::number(scheduler().wallMs()).toStdString()}});
  InstallOutcome outcome = InstallFailed{};
  QCoro::Task<InstallOutcome> installing = installer_.install(package);
  try {
    outcome = co_await installing;
  } catch (...) {
    const QString type = exceptionTypeName(std::current_exception());
    if (self) log(QStringLiteral("install crashed: ") + type);
    // An installer that throws is reported like a setup program that could not be started, with
    // the exception type as detail.
    outcome = InstallFailed{QStringLiteral("launchFailed"), type};
  }
  if (!self) co_return;
  log(QStringLiteral("install outcome: ") + outcomeText(outcome));
  if (std::holds_alternative<InstallHandedOff>(outcome)) {
    enter(UpdateFlowState::of(UpdatePhase::handedOff), false);
    // Spawned and not awaited, so that start() finishes at the hand-off while the watch goes on.
    // The markers stay in the file for the next start.
    spawn(watchHandOff(), QStringLiteral("update hand-off watch"));
    co_return;
  }
  // From here on the setup program did not take over, so the next start has nothing to restore.
  clearMarkers();
  if (refusedByItsChecks(outcome)) {
    // Never started, and a retry downloads afresh: kept, the start-up
    // clean-up would keep it on as a version newer than this one.
    QFile::remove(package.zipPath);
    QFile::remove(package.zipPath + QStringLiteral(".etag"));
    log(QStringLiteral("refused package removed"));
  }
  if (std::holds_alternative<InstallCancelled>(outcome)) {
    enter(UpdateFlowState::of(UpdatePhase::cancelled));
  } else {
    enter(UpdateFlowState::failedWith(std::get<InstallFailed>(outcome).code));
  }
}

QCoro::Task<> InAppUpdate::watchHandOff() {
  QPointer<InAppUpdate> self(this);
  QCoro::Task<InstallFailed> watching = installer_.afterHandOff();
  const InstallFailed failure = co_await watching;
  // The failure matters only while the flow still shows the hand-off; clearing the markers in
  // another state could remove those of a newer run.
  if (!self || state_.phase != UpdatePhase::handedOff) co_return;
  log(QStringLiteral("hand-off failed: ") + failure.text());
  clearMarkers();
  enter(UpdateFlowState::failedWith(failure.code));
}

QCoro::Task<> InAppUpdate::requestPermissionAndContinue(BrandConfig brand, IsConnected isConnected,
                                                        QString panelUrl, InstallerTexts texts,
                                                        QString version) {
  if (busy()) co_return;
  const qint64 now = scheduler().steadyMs();
  // A repeated request is ignored only while an earlier one is unanswered and less than 2 s old:
  // 1999 ms after it nothing happens, at 2000 ms the new one takes over. The steady clock keeps
  // changes of the wall time out of this.
  if (permissionInFlight_ && lastPermissionAt_ &&
      now - *lastPermissionAt_ < std::chrono::milliseconds(kPermissionGap).count()) {
    co_return;
  }
  QPointer<InAppUpdate> self(this);
  lastPermissionAt_ = now;
  permissionInFlight_ = true;
  // Every newer request and every reset raises the counter. After each wait, a request whose
  // number is no longer current drops what it learned.
  const int g = ++generation_;
  QCoro::Task<bool> askingConnected = connectedAndMine(isConnected);
  if (co_await askingConnected) {
    if (!self) co_return;
    if (g == generation_) {
      // Written before the question, so the marker is there even if the application ends while the
      // user decides. The noted owner lets a superseded request leave a newer one's marker alone.
      markerOwner_ = g;
      putMarker(version);
    }
  }
  if (!self) co_return;
  if (g != generation_) {
    clearMarkerIfMine(g);
    co_return;
  }
  // This value stands when the question throws. Unlike in ensurePermission, no answer means not
  // granted here.
  InstallPermission answer = InstallPermission::needsUserApproval;
  QCoro::Task<InstallPermission> asking = installer_.installPermission();
  try {
    answer = co_await asking;
  } catch (...) {
    if (self) {
      log(QStringLiteral("request permission failed: ") +
          exceptionTypeName(std::current_exception()));
    }
  }
  if (!self) co_return;
  // A superseded request must leave the flag set for the newer one that is still waiting.
  if (g == generation_) permissionInFlight_ = false;
  // Let go before start() runs, because install decides afresh whether a reconnect is owed.
  clearMarkerIfMine(g);
  if (g != generation_) co_return;
  if (answer == InstallPermission::granted) {
    enter(UpdateFlowState::of(UpdatePhase::idle));
    QCoro::Task<> starting = start(std::move(brand), std::move(isConnected), std::move(panelUrl),
                                   std::move(texts), std::move(version));
    co_await starting;
  } else {
    enter(UpdateFlowState::of(UpdatePhase::needsPermission));
  }
}

void InAppUpdate::cancel() {
  // This only raises the token. The state changes when download() resumes and sees it, and without
  // a download there is nothing to raise.
  if (cancelToken_) cancelToken_->cancel();
}

void InAppUpdate::reset() {
  if (state_.phase == UpdatePhase::installing || state_.phase == UpdatePhase::handedOff) return;
  cancel();
  // Makes a permission request that is still waiting drop its answer. With the flag and the time
  // cleared as well, a reopened dialog can ask again at once.
  ++generation_;
  permissionInFlight_ = false;
  lastPermissionAt_.reset();
  // 0 means that no request owns a marker. Passed on, it would equal markerOwner_ and delete a
  // marker that no request of this flow wrote.
  if (markerOwner_ != 0) clearMarkerIfMine(markerOwner_);
  enter(UpdateFlowState::of(UpdatePhase::idle));
}

// ---------------------------------------------------------------- markers

void InAppUpdate::putMarker(const QString& version) {
  const nlohmann::ordered_json marker = {{"at", scheduler().wallMs()},
                                         {"to", version.toStdString()}};
  // The handled flag goes in the same write; if it stayed, takeReconnectMarker would take the new
  // marker for one already dealt with.
  writeKeys({{key(prefs_keys::kUpdateReconnectRestored), std::nullopt},
             {key(prefs_keys::kUpdateReconnect), marker.dump()}});
}

QCoro::Task<> InAppUpdate::writeReconnectMarker(QString version) {
  putMarker(version);
  co_return;
}

QCoro::Task<> InAppUpdate::clearReconnectMarker() {
  co_await in_app_update::clearReconnectMarker();
}

void InAppUpdate::clearMarkerIfMine(int generation) {
  if (generation != markerOwner_) return;
  markerOwner_ = 0;
  writeKeys({{key(prefs_keys::kUpdateReconnect), std::nullopt}});
}

void InAppUpdate::clearMarkers() {
  writeKeys({{key(prefs_keys::kUpdateReconnect), std::nullopt},
             {key(prefs_keys::kUpdateInAppAt), std::nullopt},
             {key(prefs_keys::kUpdateReconnectRestored), std::nullopt}});
}

QCoro::Task<bool> InAppUpdate::takeReconnectMarker() {
  try {
    PrefsFile& prefs = PrefsFile::instance();
    // Another process (the setup program) may have written since we loaded.
    prefs.reload();
    const QString reconnectKey = key(prefs_keys::kUpdateReconnect);
    const QString restoredKey = key(prefs_keys::kUpdateReconnectRestored);
    const std::optional<QString> marker = prefs.getString(reconnectKey);
    // The flag counts by its presence, whether it was stored as text, number or boolean.
    const bool restored = prefs.getString(restoredKey).has_value() ||
                          prefs.getInt(restoredKey).has_value() ||
                          prefs.getBool(restoredKey).has_value();
    if (restored) prefs.remove(restoredKey);
    if (!marker) co_return false;
    // Removed before its content is judged, so that a damaged or outdated marker is used up too
    // and not met again at every start.
    prefs.remove(reconnectKey);
    if (restored) co_return false;
    // With exceptions switched off, text that is not JSON gives a discarded value, which the
    // object test below turns away.
    const auto json = nlohmann::json::parse(marker->toStdString(), nullptr, false);
    if (!json.is_object()) co_return false;
    const auto at = json.find("at");
    if (at == json.end() || !at->is_number_integer()) co_return false;
    // The age is negative when the wall clock was set back after the marker was written; such a
    // marker is not honoured.
    const qint64 age = scheduler().wallMs() - at->get<qint64>();
    co_return age >= 0 && age <= kReconnectWindowMs;
  } catch (const std::exception&) {
    co_return false;
  }
}

QCoro::Task<> InAppUpdate::quitApp() { co_return; }

// ---------------------------------------------------------------- clean-up

QCoro::Task<> InAppUpdate::cleanupOnLaunch(QString currentVersion) {
  QPointer<InAppUpdate> self(this);
  const UpdateTarget target = co_await targetOnce();
  if (!self || !target.supported()) co_return;
  try {
    const QDir staging(target.stagingDir);
    if (!staging.exists()) co_return;
    // Anchored only at the front, so linux-1.5.0.zip.part is kept along with its package. The
    // group takes dots as well: from linux-1.5.0.zip it captures "1.5.0." with the final dot, and
    // newer() gets it like that.
    const QRegularExpression kept(QStringLiteral("^") +
                                  QRegularExpression::escape(target.platform) +
                                  QStringLiteral("-([0-9.]+)"));
    // Hidden and System bring dot files and broken links into the list, which would otherwise stay
    // behind unseen.
    const QFileInfoList entries =
        staging.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      const QRegularExpressionMatch match = kept.match(entry.fileName());
      // The running version is not newer than itself, so its own package goes too, as does
      // anything for another platform.
      if (match.hasMatch() && update_version::newer(match.captured(1), currentVersion)) continue;
      // A link goes as a link: never what it points at.
      if (entry.isDir() && !entry.isSymLink()) {
        QDir(entry.absoluteFilePath()).removeRecursively();
      } else {
        QFile::remove(entry.absoluteFilePath());
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace tarnwick::app
