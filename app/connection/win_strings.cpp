/*
 * Turns a failure code and the native side's own wording into one text for the user. A table maps
 * codes to message ids, which are resolved through L() when asked for, so a change of language
 * needs no rebuild here. failure() tries a core refusal with its detail first, then the table,
 * then the raw detail, and last a generic text. Detail with Chinese characters isn't shown in a UI
 * of another language; where it would have been used, it goes to the diagnostic log.
 */
#include "app/connection/win_strings.h"

#include <array>

#include "app/base/diag_log.h"
#include "app/connection/mac_strings.h"
#include "app/l10n/app_loc.h"

namespace tarnwick::app {
namespace {

// A row without a message shows the generic failure text naming its code.
struct WinRow {
  // Compared exactly and with case, so it must be spelled just as the code arrives. The search
  // takes the first match, which would leave a second row with the same code without effect.
  const char* code;
  // Holds an id and not a text, which lets the table be constexpr while the wording is looked up
  // per call.
  std::optional<Msg> message;
};

// Read at each call, so the texts follow the current language.
constexpr std::array kWinTable = {
    WinRow{"busy", Msg::winBusy},
    WinRow{"shutting_down", Msg::winShuttingDown},
    WinRow{"canceled", Msg::winCanceled},
    WinRow{"not_running", Msg::winNotRunning},
    WinRow{"unauthorized", Msg::winUnauthorized},
    WinRow{"foreign_owner", Msg::winForeignOwner},
    WinRow{"core_refused", Msg::winCoreRefusedHint},
    WinRow{"internal", Msg::winInternal},
    WinRow{"core_killed", Msg::winCoreKilled},
    WinRow{"tun_create_stuck", Msg::winTunCreateStuck},
    WinRow{"tun_stuck_reboot", Msg::winTunStuckReboot},
    WinRow{"state_dir_untrusted", Msg::winStateDirUntrusted},
    WinRow{"core_crashed", Msg::winCoreCrashed},
    WinRow{"tun_address_conflict", Msg::winTunAddressConflict},
    WinRow{"bad_request", Msg::winBadRequest},
    WinRow{"too_large", Msg::winTooLarge},
    WinRow{"unknown_cmd", Msg::winHelperVersionMismatch},
    WinRow{"proto_mismatch", Msg::winHelperVersionMismatch},
    WinRow{"helper_unreachable", Msg::winHelperUnreachable},
    WinRow{"helper_no_answer", Msg::winHelperNoAnswer},
    WinRow{"helper_untrusted", Msg::winHelperUntrusted},
    WinRow{"start_failed", std::nullopt},
    WinRow{"app_quitting", Msg::winAppQuitting},
    WinRow{"gui_encode_failed", Msg::winBadRequest},
    WinRow{"helper_unprobed", Msg::winPipeError},
    WinRow{"helper_ok_but_dial_failed", Msg::winHelperNoAnswer},
    WinRow{"helper_unhealthy", Msg::winHelperUnhealthy},
    WinRow{"helper_unknown_action", std::nullopt},
    WinRow{"impossible_unreachable", std::nullopt},
    WinRow{"request_too_large", Msg::winTooLarge},
    WinRow{"helper_not_running", Msg::winPipeError},
    WinRow{"helper_busy", Msg::winBusy},
    WinRow{"pipe_denied", Msg::winPipeDenied},
    WinRow{"identity_service_stopped", Msg::winIdentityQueryFailed},
    WinRow{"identity_unknown", Msg::winIdentityQueryFailed},
    WinRow{"reply_too_large", Msg::winReplyUnparsable},
    WinRow{"helper_error", Msg::winPipeError},
    WinRow{"helper_not_installed", Msg::winHelperNotInstalled},
    WinRow{"helper_service_stopped", Msg::winHelperServiceStopped},
    WinRow{"helper_busy_wait", Msg::winBusy},
    WinRow{"helper_too_old", Msg::winHelperTooOld},
    WinRow{"app_too_old", Msg::winAppTooOld},
    WinRow{"helper_manual_fix", Msg::winHelperManualFix},
    WinRow{"helper_timeout", Msg::winHelperTimeout},
    WinRow{"helper_io", Msg::winHelperIo},
    WinRow{"reply_unparsable", Msg::winReplyUnparsable},
    WinRow{"first_write_too_slow", Msg::winFirstWriteTooSlow},
    WinRow{"channel_not_wired", Msg::winChannelNotWired},
    WinRow{"pipe_error", Msg::winPipeError},
    WinRow{"identity_pid_mismatch", Msg::winIdentityPidMismatch},
    WinRow{"identity_account", Msg::winIdentityAccount},
    WinRow{"identity_query_failed", Msg::winIdentityQueryFailed},
    WinRow{"already_on", Msg::winFastModeAlreadyOn},
    WinRow{"not_on", Msg::winFastModeNotOn},
    WinRow{"no_free_port", Msg::winNoFreePort},
    WinRow{"write_config_failed", Msg::winWriteConfigFailed},
    WinRow{"paths_failed", Msg::winPathsFailed},
    WinRow{"config_bad_json", Msg::winConfigBadFormat},
    WinRow{"config_not_object", Msg::winConfigBadFormat},
    WinRow{"config_too_deep", Msg::winConfigBadFormat},
    WinRow{"config_dup_key", Msg::winConfigBadFormat},
    WinRow{"config_empty", Msg::winConfigEmpty},
    WinRow{"config_bad_port", Msg::winBadPort},
    WinRow{"core_missing", Msg::winCoreMissing},
    WinRow{"core_spawn_failed", Msg::winCoreSpawnFailed},
    WinRow{"core_port_in_use", Msg::winPortTakenByOther},
    WinRow{"port_taken_by_other", Msg::winPortTakenByOther},
    WinRow{"core_stop_channel_denied", Msg::winCoreStopChannelDenied},
    WinRow{"core_config_rejected", Msg::winCoreConfigRejected},
    WinRow{"core_exited_early", Msg::winCoreExitedEarly},
    WinRow{"core_needs_auth", Msg::winCoreNeedsAuth},
    WinRow{"core_probe_timeout", Msg::winCoreProbeTimeout},
    WinRow{"bad_port", Msg::winBadPort},
    WinRow{"backup_write_failed", Msg::winBackupWriteFailed},
    WinRow{"wininet_failed", Msg::winWininetFailed},
    WinRow{"verify_not_enabled", Msg::winVerifyNotEnabled},
    WinRow{"verify_wrong_server", Msg::winVerifyWrongServer},
    WinRow{"verify_pac_still_there", Msg::winVerifyPacStillThere},
    WinRow{"restore_failed", Msg::winRestoreFailed},
    WinRow{"policy_per_machine", Msg::winPolicyPerMachine},
    WinRow{"policy_locked", Msg::winPolicyLocked},
    WinRow{"policy_per_machine_and_locked", Msg::winPolicyLocked},
};

// Must match the spelling of the table row with this code. failure() handles the code itself when
// there is a detail; the row serves it when the detail is empty.
const char* const kCoreRefused = "core_refused";

// An empty code gets its own text, since the other one would name a code that isn't there.
QString baseFor(const QString& code) {
  return code.isEmpty() ? L().winConnectFailed()
                        : L().winConnectFailedWithCode(arg::FailureCode{code});
}

// The generic text instead of a Chinese native detail the UI cannot show;
// the detail goes to the log for support.
QString localised(const QString& base, const QString& code, const QString& detail) {
  // Logged here because the returned text leaves the detail out and points the user to the log;
  // dropping this line would lose the detail for good.
  DiagLog::add(QStringLiteral("原生原话(") + (code.isEmpty() ? QStringLiteral("无码") : code) +
               QStringLiteral("):") + detail);
  return base + u' ' + L().winSeeDiagLog();
}

}  // namespace

// Keeps two cases apart: a listed code without a message, such as "start_failed", yields the
// generic text naming it, while an unlisted code yields nullopt. failure() relies on that
// difference to decide whether the native detail may be used.
std::optional<QString> WinStrings::forCode(const QString& code) {
  for (const WinRow& row : kWinTable) {
    if (code != QLatin1String(row.code)) continue;
    return row.message ? L().text(*row.message) : baseFor(code);
  }
  return std::nullopt;
}

// Checks single UTF-16 units from U+3400 to U+9FFF. "中" (U+4E2D) counts; a full-width comma
// (U+FF0C), kana and Hangul lie outside, and so do characters stored as surrogate pairs, whose
// units begin at U+D800.
bool WinStrings::hasCjk(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF) return true;
  }
  return false;
}

// Example: an unlisted code with the detail " disk full " returns "disk full" in any language.
// With a Chinese detail in an English UI it returns the generic text naming the code plus the
// pointer to the log, and the detail is logged.
QString WinStrings::failure(const QString& code, const QString& detail) {
  // Trimmed first, so a detail made of blanks counts as empty in all checks below.
  const QString d = detail.trimmed();
  // False whenever the UI is Chinese, so the detail can then be shown as it came.
  const bool chineseInForeignUi = !MacStrings::zhUi() && hasCjk(d);

  // Must come before the table lookup: "core_refused" is listed there too, and its row would
  // return the hint alone without the core's own explanation.
  if (code == QLatin1String(kCoreRefused) && !d.isEmpty()) {
    // The core's own refusal says what is wrong with the configuration.
    if (!chineseInForeignUi) return d + QStringLiteral("\n\n") + L().winCoreRefusedHint();
    return localised(L().winCoreRefused(), code, d);
  }
  // A listed code settles the text, whatever the detail says; the detail is neither shown nor
  // logged on this path.
  if (const std::optional<QString> text = forCode(code)) return *text;

  const QString base = baseFor(code);
  // From here on the code is unlisted or empty, so the detail is the most precise information
  // left, and the generic text stands in when there is none.
  if (d.isEmpty()) return base;
  if (!chineseInForeignUi) return d;
  return localised(base, code, d);
}

}  // namespace tarnwick::app
