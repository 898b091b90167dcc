#include "app/base/store.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <vector>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/diag_ring_file.h"
#include "app/base/json_text.h"
#include "app/base/prefs_file.h"
#include "app/base/secure_box.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;
namespace k = prefs_keys;

qint64 epochCounter = 0;
qint64 paletteWrites = 0;

struct AccountDataListeners {
  int nextId = 1;
  std::vector<std::pair<int, Store::AccountDataListener>> entries;
};

AccountDataListeners& accountDataListeners() {
  static AccountDataListeners listeners;
  return listeners;
}

PrefsFile& file() { return PrefsFile::instance(); }

QString key(const char* name) { return QLatin1String(name); }

qint64 now() { return scheduler().wallMs(); }

bool isRawKey(const QString& name) {
  for (const char* raw : {k::kDiagLog, k::kPlanAlertShown, k::kUpdateReconnect,
                          k::kUpdateReconnectRestored, k::kUpdateInAppAt}) {
    if (name == QLatin1String(raw)) return true;
  }
  return false;
}

Json text(const QString& value) { return Json(json_text::utf8(value)); }

// Reads a secure value. A plain value found in the file (written before
// sealing existed, or by hand) is returned as it is and replaced by its
// sealed form.
QCoro::Task<QString> getSecure(const char* name) {
  const QString stored = file().getString(key(name)).value_or(QString());
  if (stored.isEmpty()) co_return QString();
  if (SecureBox::isSealed(stored)) {
    co_return (co_await SecureBox::open(stored)).value_or(QString());
  }
  const std::optional<QString> sealed = co_await SecureBox::seal(stored);
  if (sealed && file().getString(key(name)) == stored) file().setString(key(name), *sealed);
  co_return stored;
}

// The changes that store `values` sealed; nothing when one cannot be
// sealed, or `epoch` is given and no longer current. The epoch is compared
// last: the caller writes the changes without waiting in between.
QCoro::Task<std::optional<std::vector<PrefsFile::Change>>> sealedChanges(
    std::vector<std::pair<const char*, QString>> values, std::optional<qint64> epoch) {
  std::vector<PrefsFile::Change> changes;
  for (const auto& [name, value] : values) {
    const std::optional<QString> sealed = co_await SecureBox::seal(value);
    if (!sealed) {
      DiagLog::add(QStringLiteral("加密保存失败,这次不写 ") + key(name));
      co_return std::nullopt;
    }
    changes.emplace_back(key(name), text(*sealed));
  }
  if (epoch && *epoch != epochCounter) co_return std::nullopt;
  co_return changes;
}

std::vector<std::pair<const char*, QString>> oneValue(const char* name, QString value) {
  std::vector<std::pair<const char*, QString>> values;
  values.emplace_back(name, std::move(value));
  return values;
}

// Seals `values` and stores them in one write, unless `epoch` is given and
// no longer current. False when nothing was written.
QCoro::Task<bool> setSecure(std::vector<std::pair<const char*, QString>> values,
                            std::optional<qint64> epoch) {
  const auto changes = co_await sealedChanges(std::move(values), epoch);
  co_return changes && file().write(*changes);
}

QCoro::Task<bool> setSecure(const char* name, QString value, std::optional<qint64> epoch) {
  return setSecure(oneValue(name, std::move(value)), epoch);
}

std::optional<Json> decodeObject(const QString& stored) {
  auto parsed = json_text::parse(stored);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

bool readBool(const char* name, bool fallback) {
  return file().getBool(key(name)).value_or(fallback);
}

QString readText(const char* name) { return file().getString(key(name)).value_or(QString()); }

}  // namespace

qint64 Store::accountEpoch() { return epochCounter; }

void Store::reload() { file().reload(); }

QCoro::Task<QString> Store::getToken() { co_return co_await getSecure(k::kToken); }

QCoro::Task<QString> Store::getEmail() { co_return co_await getSecure(k::kEmail); }

bool Store::accountChanged(const QString& newEmail, const QString& oldEmail,
                           const QString& oldToken) {
  if (oldToken.isEmpty()) return true;
  return newEmail.trimmed().toLower() != oldEmail.trimmed().toLower();
}

QCoro::Task<> Store::saveAuth(QString token, QString email) {
  const QString oldToken = co_await getToken();
  const QString oldEmail = co_await getEmail();
  if (accountChanged(email, oldEmail, oldToken)) {
    co_await clearAccountNodes();
    co_await forgetNativeSavedConfig();
  }
  std::vector<std::pair<const char*, QString>> values;
  values.emplace_back(k::kToken, token);
  values.emplace_back(k::kEmail, email);
  co_await setSecure(std::move(values), std::nullopt);
}

QCoro::Task<> Store::clearAuth() {
  file().write({{key(k::kPlanAlertShown), std::nullopt},
                {key(k::kToken), std::nullopt},
                {key(k::kEmail), std::nullopt},
                {key(k::kSession), std::nullopt},
                {key(k::kSessionAt), std::nullopt}});
  co_return;
}

int Store::addAccountDataListener(AccountDataListener listener) {
  AccountDataListeners& listeners = accountDataListeners();
  const int id = listeners.nextId++;
  listeners.entries.emplace_back(id, std::move(listener));
  return id;
}

void Store::removeAccountDataListener(int id) {
  std::erase_if(accountDataListeners().entries, [id](const auto& entry) { return entry.first == id; });
}

void Store::resetAccountDataListenersForTesting() { accountDataListeners().entries.clear(); }

QCoro::Task<> Store::clearAccountNodes() {
  // Moved before anything is awaited: a writer holding the old epoch can no
  // longer write once clearing has begun.
  ++epochCounter;
  // A copy: a listener may add or remove listeners while it runs.
  const auto listeners = accountDataListeners().entries;
  for (const auto& [id, listener] : listeners) {
    if (!listener) continue;
    // Clearing goes on whatever one listener does; what went wrong is logged.
    try {
      co_await listener();
    } catch (...) {
      DiagLog::add(QStringLiteral("清账号数据: 忘掉订阅密钥出错(忽略): ") +
                   describeException(std::current_exception()));
    }
  }
  file().write({{key(k::kNodes), std::nullopt},
                {key(k::kSelected), std::nullopt},
                {key(k::kNodesUpdatedAt), std::nullopt},
                {key(k::kLatencyCache), std::nullopt},
                {key(k::kSubUrl), std::nullopt}});
}

QCoro::Task<> Store::forgetNativeSavedConfig() { co_return; }

QCoro::Task<std::optional<Json>> Store::getSession() {
  co_return decodeObject(co_await getSecure(k::kSession));
}

QCoro::Task<> Store::saveSession(Json session, std::optional<qint64> epoch) {
  const qint64 at = epoch.value_or(epochCounter);
  const bool written = co_await setSecure(k::kSession, json_text::compact(session), at);
  if (written && at == epochCounter) file().setInt(key(k::kSessionAt), now());
}

QCoro::Task<std::optional<qint64>> Store::getSessionAt() {
  co_return file().getInt(key(k::kSessionAt));
}

// The panel heartbeat confirms an unchanged record every few minutes: the
// time stamp is written on a worker, so the UI thread never waits for the
// whole file to reach the disk for it.
QCoro::Task<> Store::touchSessionAt() {
  std::vector<PrefsFile::Change> change;
  change.emplace_back(key(k::kSessionAt), Json(static_cast<std::int64_t>(now())));
  co_await file().writeInBackground(std::move(change));
}

QCoro::Task<QList<ProxyNode>> Store::getNodes() {
  co_return ProxyNode::listFromText(co_await getSecure(k::kNodes));
}

QCoro::Task<> Store::saveNodes(QList<ProxyNode> nodes, qint64 epoch) {
  const bool written = co_await setSecure(k::kNodes, ProxyNode::listToText(nodes), epoch);
  if (written && epoch == epochCounter) file().setInt(key(k::kNodesUpdatedAt), now());
}

QCoro::Task<qint64> Store::getNodesUpdatedAt() {
  co_return file().getInt(key(k::kNodesUpdatedAt)).value_or(0);
}

QCoro::Task<qint64> Store::getSelected() { co_return file().getInt(key(k::kSelected)).value_or(0); }

QCoro::Task<> Store::saveSelected(qint64 index, qint64 epoch) {
  if (epoch == epochCounter) file().setInt(key(k::kSelected), index);
  co_return;
}

QCoro::Task<QString> Store::getSub() { co_return co_await getSecure(k::kSubUrl); }

QCoro::Task<> Store::saveSub(QString url, qint64 epoch) {
  co_await setSecure(k::kSubUrl, std::move(url), epoch);
}

QCoro::Task<QString> Store::getLatencyCache() { co_return co_await getSecure(k::kLatencyCache); }

// Only a cache: a round's end must not wait for the disk, and a lost write
// costs a new measurement.
QCoro::Task<> Store::saveLatencyCache(QString cache, qint64 epoch) {
  auto changes = co_await sealedChanges(oneValue(k::kLatencyCache, std::move(cache)), epoch);
  if (changes) co_await file().writeInBackground(std::move(*changes));
}

QCoro::Task<std::optional<Json>> Store::getRunningSnapshot() {
  co_return decodeObject(co_await getSecure(k::kRunningSnapshot));
}

QCoro::Task<> Store::saveRunningSnapshot(Json snapshot, qint64 epoch) {
  co_await setSecure(k::kRunningSnapshot, json_text::compact(snapshot), epoch);
}

QCoro::Task<> Store::clearRunningSnapshot() {
  file().remove(key(k::kRunningSnapshot));
  co_return;
}

QCoro::Task<QString> Store::getMode() {
  co_return readText(k::kMode) == QLatin1String("Global") ? QStringLiteral("Global")
                                                          : QStringLiteral("Rule");
}

QCoro::Task<> Store::saveMode(QString mode) {
  file().setString(key(k::kMode), mode == QLatin1String("Global") ? QStringLiteral("Global")
                                                                  : QStringLiteral("Rule"));
  co_return;
}

QCoro::Task<QString> Store::getCustomRulesText() { co_return readText(k::kCustomRules); }

QCoro::Task<> Store::saveCustomRulesText(QString text) {
  file().setString(key(k::kCustomRules), text);
  co_return;
}

QCoro::Task<bool> Store::getCustomRulesOn() { co_return readBool(k::kCustomRulesOn, false); }

QCoro::Task<> Store::setCustomRulesOn(bool on) {
  file().setBool(key(k::kCustomRulesOn), on);
  co_return;
}

QCoro::Task<bool> Store::getAutoFastest() { co_return readBool(k::kAutoFastest, true); }

QCoro::Task<> Store::setAutoFastest(bool on) {
  file().setBool(key(k::kAutoFastest), on);
  co_return;
}

QCoro::Task<bool> Store::getAutoReconnect() { co_return readBool(k::kAutoReconnect, true); }

QCoro::Task<> Store::setAutoReconnect(bool on) {
  file().setBool(key(k::kAutoReconnect), on);
  co_return;
}

QCoro::Task<QString> Store::getLocale() { co_return readText(k::kLocale); }

QCoro::Task<> Store::setLocale(QString tag) {
  file().setString(key(k::kLocale), tag);
  co_return;
}

QCoro::Task<std::pair<QString, QString>> Store::getPaletteChoice() {
  co_return std::make_pair(readText(k::kPalette), readText(k::kPaletteLight));
}

QCoro::Task<> Store::setPaletteChoice(QString palette, QString lightPalette) {
  const qint64 mine = ++paletteWrites;
  // The file is at hand at once here; the check keeps the latest call the
  // winner should obtaining it ever wait.
  if (mine != paletteWrites) co_return;
  file().write({{key(k::kPaletteLight), text(lightPalette)}, {key(k::kPalette), text(palette)}});
}

QCoro::Task<QString> Store::getSubRefreshDay() { co_return readText(k::kSubRefreshDay); }

QCoro::Task<> Store::setSubRefreshDay(QString day) {
  file().setString(key(k::kSubRefreshDay), day);
  co_return;
}

QCoro::Task<qint64> Store::getSubRefreshJitter() {
  const std::optional<qint64> stored = file().getInt(key(k::kSubRefreshJitter));
  if (stored && *stored >= 0 && *stored <= 59) co_return *stored;
  const qint64 drawn = QRandomGenerator::global()->bounded(60);
  file().setInt(key(k::kSubRefreshJitter), drawn);
  co_return drawn;
}

QCoro::Task<QString> Store::getIgnoredVersion() { co_return readText(k::kIgnoredVersion); }

QCoro::Task<> Store::setIgnoredVersion(QString version) {
  file().setString(key(k::kIgnoredVersion), version);
  co_return;
}

QCoro::Task<std::optional<QString>> Store::getRaw(QString name) {
  if (!isRawKey(name)) co_return std::nullopt;
  co_return file().getString(name);
}

QCoro::Task<> Store::setRaw(QString name, QString value) {
  if (isRawKey(name)) file().setString(name, value);
  co_return;
}

QCoro::Task<> Store::removeRaw(QString name) {
  if (isRawKey(name)) file().remove(name);
  co_return;
}

void Store::keepDiagLogRing() {
  DiagLog::RingStore ring;
  ring.path = [] {
    const QString prefs = PrefsFile::defaultPath();
    if (prefs.isEmpty()) return QString();
    return QFileInfo(prefs).path() + QLatin1Char('/') + QLatin1String(DiagRingFile::kFileName);
  };
  ring.legacy = [] { return getRaw(QLatin1String(k::kDiagLog)); };
  // Not a write of its own: the copy only makes every later write longer.
  ring.retireLegacy = [] { file().forget(QLatin1String(k::kDiagLog)); };
  DiagLog::setRingStore(std::move(ring));
}

}  // namespace tarnwick::app
