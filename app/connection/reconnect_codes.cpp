/*
 * Sorts failure codes by plain text comparison, without state. The three questions differ in what
 * happens to a code nobody listed: a failed start and a tunnel error are retried unless listed, a
 * core exit is retried only if listed.
 */
#include "app/connection/reconnect_codes.h"

#include "app/connection/code_lists.h"

namespace tarnwick::app {

// A new or empty code counts as retryable, so a final one has to be added here. The prefixes cover
// whole families; "helper_not_installed" and "helper_needs_install" do not begin with
// "helper_install" and need their own entries.
bool ReconnectCodes::autoRetryAllowed(const QString& code) {
  if (code.startsWith(u"identity_") || code.startsWith(u"vpn_prepare_") ||
      code.startsWith(u"helper_install")) {
    return false;
  }
  return !isOneOf(code, {"canceled",
                         "foreign_owner",
                         "unauthorized",
                         "helper_untrusted",
                         "helper_too_old",
                         "app_too_old",
                         "proto_mismatch",
                         "unknown_cmd",
                         "helper_not_installed",
                         "helper_manual_fix",
                         "app_quitting",
                         "core_refused",
                         "core_killed",
                         "tun_address_conflict",
                         "config_error",
                         "tun_stuck_reboot",
                         "state_dir_untrusted",
                         "helper_needs_install",
                         "helper_auth_canceled",
                         "auth_canceled",
                         "user_canceled",
                         "vpn_permission_denied"});
}

// The reverse default: an unlisted exit code is not retried.
bool ReconnectCodes::exitRetryable(const QString& code) {
  return isOneOf(code, {"core_crashed", "tun_create_stuck"});
}

bool ReconnectCodes::androidErrorRetryable(const QString& code) {
  return !isOneOf(code, {"account_changed", "vpn_establish_refused", "vpn_permission",
                         "start_bg_denied", "config_empty"});
}

}  // namespace tarnwick::app
