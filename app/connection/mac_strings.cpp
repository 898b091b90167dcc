/*
 * Maps failure codes to texts of the current catalogue by scanning a constant table of code and
 * message id. failure() builds on that lookup and decides, from the UI language and the code,
 * whether the native detail is shown too.
 */
#include "app/connection/mac_strings.h"

#include <array>

#include "app/l10n/app_loc.h"

namespace tarnwick::app {
namespace {

struct Row {
  const char* code;
  Msg message;
};

// Read at each call, so the texts follow the current language.
constexpr std::array kTable = {
    Row{"helper_install_cancelled", Msg::macErrHelperInstallCancelled},
    Row{"helper_quarantined", Msg::macErrHelperQuarantined},
    Row{"helper_install_failed", Msg::macErrHelperInstallFailed},
    Row{"helper_install_needed", Msg::macErrHelperInstallNeeded},
    Row{"helper_not_installed", Msg::macErrHelperNotInstalled},
    Row{"helper_no_reply", Msg::macErrHelperNoReply},
    Row{"foreign_owner", Msg::macErrForeignOwner},
    Row{"unauthorized", Msg::macErrForeignOwner},
    Row{"canceled", Msg::macErrCanceled},
    Row{"helper_busy", Msg::macErrHelperBusy},
    Row{"busy", Msg::macErrHelperBusy},
    Row{"helper_exiting", Msg::macErrHelperExiting},
    Row{"port_exhausted", Msg::macErrPortExhausted},
    Row{"sysproxy_failed", Msg::macErrSysproxyFailed},
    Row{"bad_config", Msg::macErrBadConfig},
    Row{"core_launch_failed", Msg::macErrCoreLaunchFailed},
    Row{"tunnel_occupied", Msg::vpnAutoReconnectTunnelBusy},
    Row{"tunnel_occupied_mine", Msg::vpnConnectingPleaseWait},
};

// Codes whose native detail helps a Chinese-speaking user and is shown
// below the table text.
bool showsDetail(const QString& code) {
  // Consulted for codes in the table only: "bad_config" with a detail gives two paragraphs in a
  // Chinese UI, "helper_busy" just its table text.
  return code == u"helper_install_failed" || code == u"helper_not_installed" ||
         code == u"core_launch_failed" || code == u"bad_config";
}

}  // namespace

bool MacStrings::zhUi() { return L().localeName().startsWith(QStringLiteral("zh")); }

// The match is exact and case-sensitive. Two codes may share a message, as "busy" and
// "helper_busy" do.
std::optional<QString> MacStrings::forCode(const QString& code) {
  for (const Row& row : kTable) {
    if (code == QLatin1String(row.code)) return L().text(row.message);
  }
  return std::nullopt;
}

QString MacStrings::failure(const QString& code, const QString& detail) {
  // Trimming first makes a detail of blanks count as none, so no empty paragraph is appended.
  const QString d = detail.trimmed();
  const std::optional<QString> text = forCode(code);
  if (!text) return zhUi() && !d.isEmpty() ? d : L().macErrUnknown();
  if (zhUi() && !d.isEmpty() && showsDetail(code)) return *text + QStringLiteral("\n\n") + d;
  return *text;
}

}  // namespace tarnwick::app
