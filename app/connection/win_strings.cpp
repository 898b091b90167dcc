#include "app/connection/win_strings.h"

#include <array>

#include "app/base/diag_log.h"
#include "app/connection/mac_strings.h"
#include "app/l10n/app_loc.h"

namespace tarnwick::app {
namespace {

// A row without a message shows the generic failure text naming its code.
struct Row {
  const char* code;
  std::optional<Msg> message;
};

// Read at each call, so the texts follow the current language.
constexpr std::array kTable = {
    Row{"busy", Msg::winBusy},
    Row{"shutting_down", Msg::winShuttingDown},
    Row{"canceled", Msg::winCanceled},
    Row{"not_running", Msg::winNotRunning},
    Row{"unauthorized", Msg::winUnauthorized},
    Row{"foreign_owner", Msg::winForeignOwner},
    Row{"core_refused", Msg::winCoreRefusedHint},
    Row{"internal", Msg::winInternal},
    Row{"core_killed", Msg::winCoreKilled},
    Row{"tun_create_stuck", Msg::winTunCreateStuck},
    Row{"tun_stuck_reboot", Msg::winTunStuckReboot},
    Row{"state_dir_untrusted", Msg::winStateDirUntrusted},
    Row{"core_crashed", Msg::winCoreCrashed},
    Row{"tun_address_conflict", Msg::winTunAddressConflict},
    Row{"bad_request", Msg::winBadRequest},
    Row{"too_large", Msg::winTooLarge},
    Row{"unknown_cmd", Msg::winHelperVersionMismatch},
    Row{"proto_mismatch", Msg::winHelperVersionMismatch},
    Row{"helper_unreachable", Msg::winHelperUnreachable},
    Row{"helper_no_answer", Msg::winHelperNoAnswer},
    Row{"helper_untrusted", Msg::winHelperUntrusted},
    Row{"start_failed", std::nullopt},
    Row{"app_quitting", Msg::winAppQuitting},
    Row{"gui_encode_failed", Msg::winBadRequest},
    Row{"helper_unprobed", Msg::winPipeError},
    Row{"helper_ok_but_dial_failed", Msg::winHelperNoAnswer},
    Row{"helper_unhealthy", Msg::winHelperUnhealthy},
    Row{"helper_unknown_action", std::nullopt},
    Row{"impossible_unreachable", std::nullopt},
    Row{"request_too_large", Msg::winTooLarge},
    Row{"helper_not_running", Msg::winPipeError},
    Row{"helper_busy", Msg::winBusy},
    Row{"pipe_denied", Msg::winPipeDenied},
    Row{"identity_service_stopped", Msg::winIdentityQueryFailed},
    Row{"identity_unknown", Msg::winIdentityQueryFailed},
    Row{"reply_too_large", Msg::winReplyUnparsable},
    Row{"helper_error", Msg::winPipeError},
    Row{"helper_not_installed", Msg::winHelperNotInstalled},
    Row{"helper_service_stopped", Msg::winHelperServiceStopped},
    Row{"helper_busy_wait", Msg::winBusy},
    Row{"helper_too_old", Msg::winHelperTooOld},
    Row{"app_too_old", Msg::winAppTooOld},
    Row{"helper_manual_fix", Msg::winHelperManualFix},
    Row{"helper_timeout", Msg::winHelperTimeout},
    Row{"helper_io", Msg::winHelperIo},
    Row{"reply_unparsable", Msg::winReplyUnparsable},
    Row{"first_write_too_slow", Msg::winFirstWriteTooSlow},
    Row{"channel_not_wired", Msg::winChannelNotWired},
    Row{"pipe_error", Msg::winPipeError},
    Row{"identity_pid_mismatch", Msg::winIdentityPidMismatch},
    Row{"identity_account", Msg::winIdentityAccount},
    Row{"identity_query_failed", Msg::winIdentityQueryFailed},
    Row{"already_on", Msg::winFastModeAlreadyOn},
    Row{"not_on", Msg::winFastModeNotOn},
    Row{"no_free_port", Msg::winNoFreePort},
    Row{"write_config_failed", Msg::winWriteConfigFailed},
    Row{"paths_failed", Msg::winPathsFailed},
    Row{"config_bad_json", Msg::winConfigBadFormat},
    Row{"config_not_object", Msg::winConfigBadFormat},
    Row{"config_too_deep", Msg::winConfigBadFormat},
    Row{"config_dup_key", Msg::winConfigBadFormat},
    Row{"config_empty", Msg::winConfigEmpty},
    Row{"config_bad_port", Msg::winBadPort},
    Row{"core_missing", Msg::winCoreMissing},
    Row{"core_spawn_failed", Msg::winCoreSpawnFailed},
    Row{"core_port_in_use", Msg::winPortTakenByOther},
    Row{"port_taken_by_other", Msg::winPortTakenByOther},
    Row{"core_stop_channel_denied", Msg::winCoreStopChannelDenied},
    Row{"core_config_rejected", Msg::winCoreConfigRejected},
    Row{"core_exited_early", Msg::winCoreExitedEarly},
    Row{"core_needs_auth", Msg::winCoreNeedsAuth},
    Row{"core_probe_timeout", Msg::winCoreProbeTimeout},
    Row{"bad_port", Msg::winBadPort},
    Row{"backup_write_failed", Msg::winBackupWriteFailed},
    Row{"wininet_failed", Msg::winWininetFailed},
    Row{"verify_not_enabled", Msg::winVerifyNotEnabled},
    Row{"verify_wrong_server", Msg::winVerifyWrongServer},
    Row{"verify_pac_still_there", Msg::winVerifyPacStillThere},
    Row{"restore_failed", Msg::winRestoreFailed},
    Row{"policy_per_machine", Msg::winPolicyPerMachine},
    Row{"policy_locked", Msg::winPolicyLocked},
    Row{"policy_per_machine_and_locked", Msg::winPolicyLocked},
};

const char* const kCoreRefused = "core_refused";

QString baseFor(const QString& code) {
  return code.isEmpty() ? L().winConnectFailed()
                        : L().winConnectFailedWithCode(arg::FailureCode{code});
}

// The generic text instead of a Chinese native detail the UI cannot show;
// the detail goes to the log for support.
QString localised(const QString& base, const QString& code, const QString& detail) {
  DiagLog::add(QStringLiteral("原生原话(") + (code.isEmpty() ? QStringLiteral("无码") : code) +
               QStringLiteral("):") + detail);
  return base + u' ' + L().winSeeDiagLog();
}

}  // namespace

std::optional<QString> WinStrings::forCode(const QString& code) {
  for (const Row& row : kTable) {
    if (code != QLatin1String(row.code)) continue;
    return row.message ? L().text(*row.message) : baseFor(code);
  }
  return std::nullopt;
}

bool WinStrings::hasCjk(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF) return true;
  }
  return false;
}

QString WinStrings::failure(const QString& code, const QString& detail) {
  const QString d = detail.trimmed();
  const bool chineseInForeignUi = !MacStrings::zhUi() && hasCjk(d);

  if (code == QLatin1String(kCoreRefused) && !d.isEmpty()) {
    // The core's own refusal says what is wrong with the configuration.
    if (!chineseInForeignUi) return d + QStringLiteral("\n\n") + L().winCoreRefusedHint();
    return localised(L().winCoreRefused(), code, d);
  }
  if (const std::optional<QString> text = forCode(code)) return *text;

  const QString base = baseFor(code);
  if (d.isEmpty()) return base;
  if (!chineseInForeignUi) return d;
  return localised(base, code, d);
}

}  // namespace tarnwick::app
