#pragma once

// The preferences store: the one owner of the module's preference keys.
//
// Account, server and connection state and the user's settings are read
// and written here, typed and with their defaults; no other code reads or
// writes the preference file. The account's secrets (the keys marked secure
// below) are stored sealed for the current user (SecureBox). A read never
// fails: a missing, malformed or unreadable value gives the default.
//
// Account epoch: a process-wide counter, 0 at start, that grows each time
// the account's data is cleared (logout, another account). An asynchronous
// writer of account data reads it before its first wait and passes it to
// its write; the write is dropped when the epoch has moved meanwhile, so a
// late answer for the previous account never lands in the new one.
//
// All operations run on the UI thread and are complete when their task is.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/base/node.h"

namespace tarnwick::app {

namespace prefs_keys {
// Secure keys.
inline constexpr const char* kToken = "airport_token";
inline constexpr const char* kEmail = "airport_email";
inline constexpr const char* kSession = "airport_session";
inline constexpr const char* kNodes = "nodes";
inline constexpr const char* kSubUrl = "sub_url";
inline constexpr const char* kLatencyCache = "latency_cache";
inline constexpr const char* kRunningSnapshot = "running_snapshot";
// Plain keys.
inline constexpr const char* kSessionAt = "airport_session_at";
inline constexpr const char* kNodesUpdatedAt = "pref_nodes_updated_at";
inline constexpr const char* kSelected = "selected";
inline constexpr const char* kMode = "pref_mode";
inline constexpr const char* kConnectWay = "win_connect_way";
inline constexpr const char* kCustomRules = "pref_custom_rules";
inline constexpr const char* kCustomRulesOn = "pref_custom_rules_on";
inline constexpr const char* kAutoFastest = "pref_auto_fastest";
inline constexpr const char* kAutoReconnect = "pref_auto_reconnect";
inline constexpr const char* kLocale = "pref_locale";
inline constexpr const char* kPalette = "pref_palette";
inline constexpr const char* kPaletteLight = "pref_palette_light";
inline constexpr const char* kSubRefreshDay = "pref_sub_refresh_day";
inline constexpr const char* kSubRefreshJitter = "pref_sub_refresh_jitter";
inline constexpr const char* kIgnoredVersion = "pref_ignored_version";
// Keys whose values other parts own; reached through Store's raw access.
inline constexpr const char* kDiagLog = "app_diag_log";
inline constexpr const char* kPlanAlertShown = "plan_alert_shown";
inline constexpr const char* kUpdateReconnect = "update_reconnect";
inline constexpr const char* kUpdateReconnectRestored = "update_reconnect_restored";
inline constexpr const char* kUpdateInAppAt = "update_inapp_at";
}  // namespace prefs_keys

class Store {
 public:
  using Json = nlohmann::ordered_json;
  // What clearing the account's data must also forget outside the file
  // (the subscription key in the runner's secret store, and the like).
  using AccountDataListener = std::function<QCoro::Task<>()>;

  static qint64 accountEpoch();

  // Reads the preference file again on the next access (after another
  // program changed it, or it could not be read before).
  static void reload();

  // Login.
  static QCoro::Task<QString> getToken();
  static QCoro::Task<QString> getEmail();
  // Clears the account's data first when the login belongs to another
  // account (accountChanged), then stores token and e-mail.
  static QCoro::Task<> saveAuth(QString token, QString email);
  // Removes plan_alert_shown and the login (token, e-mail, session and its
  // time).
  static QCoro::Task<> clearAuth();
  // True when there was no login, or the e-mail addresses differ after
  // trimming and lower-casing.
  static bool accountChanged(const QString& newEmail, const QString& oldEmail,
                             const QString& oldToken);

  // Account data: moves the epoch at once, runs every account-data listener
  // in the order they were added (one that fails is logged and the others
  // still run), then removes the servers, selection, their time, latency
  // cache and subscription URL. The running snapshot stays (logout removes
  // it).
  static QCoro::Task<> clearAccountNodes();
  // Adds a listener; the number returned removes it again.
  static int addAccountDataListener(AccountDataListener listener);
  static void removeAccountDataListener(int id);
  // Forgets every listener; for tests.
  static void resetAccountDataListenersForTesting();
  // Forgets a tunnel configuration the operating system keeps for the
  // account; there is none on this platform.
  static QCoro::Task<> forgetNativeSavedConfig();

  // Session record (a JSON object) and when it was last saved or confirmed.
  static QCoro::Task<std::optional<Json>> getSession();
  static QCoro::Task<> saveSession(Json session, std::optional<qint64> epoch = std::nullopt);
  static QCoro::Task<std::optional<qint64>> getSessionAt();
  static QCoro::Task<> touchSessionAt();

  // Servers.
  static QCoro::Task<QList<ProxyNode>> getNodes();
  static QCoro::Task<> saveNodes(QList<ProxyNode> nodes, qint64 epoch);
  static QCoro::Task<qint64> getNodesUpdatedAt();
  static QCoro::Task<qint64> getSelected();
  static QCoro::Task<> saveSelected(qint64 index, qint64 epoch);
  static QCoro::Task<QString> getSub();
  static QCoro::Task<> saveSub(QString url, qint64 epoch);
  static QCoro::Task<QString> getLatencyCache();
  // Held in memory at once; the file is written on a worker thread and the
  // task ends when that write has (see PrefsFile::writeInBackground).
  static QCoro::Task<> saveLatencyCache(QString text, qint64 epoch);

  // The configuration that is running.
  static QCoro::Task<std::optional<Json>> getRunningSnapshot();
  static QCoro::Task<> saveRunningSnapshot(Json snapshot, qint64 epoch);
  static QCoro::Task<> clearRunningSnapshot();

  // Settings.
  static QCoro::Task<QString> getMode();  // "Rule" or "Global"
  static QCoro::Task<> saveMode(QString mode);
  // The custom rules in their stored form (CustomRules::load and save read
  // and write them as rules).
  static QCoro::Task<QString> getCustomRulesText();
  static QCoro::Task<> saveCustomRulesText(QString text);
  static QCoro::Task<bool> getCustomRulesOn();
  static QCoro::Task<> setCustomRulesOn(bool on);
  static QCoro::Task<bool> getAutoFastest();
  static QCoro::Task<> setAutoFastest(bool on);
  static QCoro::Task<bool> getAutoReconnect();
  static QCoro::Task<> setAutoReconnect(bool on);
  static QCoro::Task<QString> getLocale();
  static QCoro::Task<> setLocale(QString tag);
  // (palette, light palette), each "" when not chosen.
  static QCoro::Task<std::pair<QString, QString>> getPaletteChoice();
  static QCoro::Task<> setPaletteChoice(QString palette, QString lightPalette);
  static QCoro::Task<QString> getSubRefreshDay();
  static QCoro::Task<> setSubRefreshDay(QString day);
  // This installation's delay in minutes (0 to 59) after the daily refresh
  // time; drawn once and stored.
  static QCoro::Task<qint64> getSubRefreshJitter();
  static QCoro::Task<QString> getIgnoredVersion();
  static QCoro::Task<> setIgnoredVersion(QString version);

  // Raw text access for the keys other parts own (prefs_keys::kDiagLog,
  // kPlanAlertShown and the three update markers); any other key is refused
  // (nothing read, nothing written).
  static QCoro::Task<std::optional<QString>> getRaw(QString key);
  static QCoro::Task<> setRaw(QString key, QString value);
  static QCoro::Task<> removeRaw(QString key);

  // Lets the diagnostic log keep its ring in its file beside the preference
  // file, reading the copy earlier versions kept under prefs_keys::kDiagLog
  // when that file is missing.
  static void keepDiagLogRing();
};

}  // namespace tarnwick::app
