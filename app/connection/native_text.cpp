/*
 * Decides what the user sees of a native failure. Each entry point picks a catalogue text by code
 * or passes the native words through pickDetail(), which hides Chinese text in a foreign UI and
 * logs it. androidError() first takes the combined form apart with splitCode(), while exitText()
 * logs the detail and hands over to winFailure(), which works on top of WinStrings.
 */
#include "app/connection/native_text.h"

#include <QRegularExpression>
#include <initializer_list>

#include "app/base/diag_log.h"
#include "app/connection/code_lists.h"
#include "app/connection/mac_strings.h"
#include "app/connection/win_strings.h"
#include "app/l10n/app_loc.h"

namespace tarnwick::app {
namespace {

// The shared rule of forDetail and forUi; they differ only in the fallback.
QString pickDetail(const QString& text, const QString& where, const QString& fallbackIfHidden) {
  // The trimmed text is what gets tested, logged and returned, so a blank detail gives an empty
  // string and not the fallback.
  const QString t = text.trimmed();
  if (t.isEmpty() || MacStrings::zhUi() || !NativeText::hasHan(t)) return t;
  // Logged before it is dropped, because the fallback sends the reader to the diagnostics.
  DiagLog::add(QStringLiteral("原话(界面没显示)") +
               (where.isEmpty() ? QString() : QStringLiteral("·") + where) + u':' + t);
  return fallbackIfHidden;
}

}  // namespace

bool NativeText::hasHan(const QString& text) {
  for (const QChar c : text) {
    // This is a UTF-16 code unit: a character above U+FFFF arrives as two surrogates, which lie
    // outside both ranges.
    const char16_t u = c.unicode();
    if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF)) return true;
  }
  return false;
}

QString NativeText::forDetail(const QString& detail, const QString& where) {
  return pickDetail(detail, where, L().nativeDetailSeeDiag());
}

QString NativeText::forUi(const QString& text, const QString& where) {
  return pickDetail(text, where, L().nativeErrorSeeDiag());
}

NativeText::CodeAndRest NativeText::splitCode(const QString& text) {
  // Compiled once and kept. The bar is part of the match, so a word without one is no code.
  static const QRegularExpression leadingCode(QStringLiteral("^([a-z][a-z0-9_]*)\\|"),
                                              QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch match = leadingCode.match(text);
  if (!match.hasMatch()) return {QString(), text};
  // The end of the match lies just past the bar: for "core_start_failed|a|b" it is 18, which
  // leaves "a|b".
  return {match.captured(1), text.mid(match.capturedEnd(0))};
}

QString NativeText::winFailure(const QString& code, const QString& message, const QString& where) {
  const QString m = message.trimmed();
  const QString result = WinStrings::failure(code, m);
  // The text is replaced only when it really contains the hidden message; a result that already
  // left it out is returned as it is.
  if (MacStrings::zhUi() || m.isEmpty() || !hasHan(m) || !result.contains(m)) return result;
  // A safety net: the text would still show the untranslated Chinese
  // message, so the code's own text or the generic sentence replaces it.
  if (code != u"core_refused") {
    if (const std::optional<QString> text = WinStrings::forCode(code)) return *text;
  }
  // An empty `where` gives way to the code, so the log line still names a source.
  return forUi(m, where.isEmpty() ? code : where);
}

QString NativeText::androidError(const QString& text) {
  // Trimmed before the split, since a leading blank would keep the pattern from matching at the
  // start.
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QString();
  const CodeAndRest split = splitCode(trimmed);
  const QString& code = split.code;
  const QString detail = split.rest.trimmed();
  if (!code.isEmpty() && !detail.isEmpty()) {
    // Logged ahead of the branches because several of them return a fixed text and drop the
    // detail.
    DiagLog::add(QStringLiteral("原生失败原因(code=") + code + QStringLiteral("):") + detail);
  }

  if (code == u"revoked") return L().vpnErrRevoked();
  if (code == u"account_changed") return L().vpnDisconnected();
  if (code == u"start_bg_denied") return L().vpnErrServiceStartFailed();
  if (code == u"config_empty") return L().winConfigEmpty();
  if (code == u"vpn_establish_refused") return L().vpnErrEstablishRefused();
  if (code == u"vpn_permission") return L().vpnErrPermissionUnavailable();
  if (code == u"core_start_failed") {
    // The reason sits inside a sentence, hence forDetail() with its clause and not forUi().
    return L().vpnKernelStartFailed(
        arg::Reason{detail.isEmpty() ? L().vpnErrUnknown() : forDetail(detail, code)});
  }
  // The one code that can give an empty text: without a detail there is nothing to show.
  if (code == u"fatal") return detail.isEmpty() ? QString() : forDetail(detail, code);
  // No code was split off, so the detail is the whole trimmed text.
  if (code.isEmpty()) return forUi(detail, QStringLiteral("lastError"));
  return detail.isEmpty() ? L().vpnErrUnknown() : forUi(detail, code);
}

QString NativeText::reconnectReason(const QString& code) {
  if (code == u"core_crashed") return L().vpnReconnectReasonCoreCrashed();
  if (code == u"tun_create_stuck") return L().vpnReconnectReasonTunBusy();
  if (isOneOf(code,
              {"helper_no_reply", "helper_no_answer", "helper_timeout", "helper_unreachable"})) {
    return L().vpnReconnectReasonHelperNoReply();
  }
  if (isOneOf(code, {"busy", "helper_busy", "helper_busy_wait", "shutting_down"})) {
    return L().vpnReconnectReasonHelperBusy();
  }
  if (code == u"helper_exiting") return L().vpnReconnectReasonHelperRestarting();
  if (code == u"sysproxy_failed") return L().vpnReconnectReasonSysproxyFailed();
  if (code == u"start_timeout") return L().vpnReconnectReasonStartTimeout();
  // An empty code means no reason was given and reads as an interruption; an unlisted code falls
  // through to the general failure.
  if (code.isEmpty() || code == u"fatal") return L().vpnReconnectReasonInterrupted();
  return L().vpnReconnectReasonFailed();
}

QString NativeText::exitText(const QString& code, const QString& detail) {
  const QString d = detail.trimmed();
  if (!d.isEmpty()) {
    // winFailure() drops the detail for codes with their own text, so it is logged here first.
    DiagLog::add(QStringLiteral("内核退出原因(原话,code=") + code + QStringLiteral("):") + d);
  }
  return winFailure(code, d, QStringLiteral("lastExit"));
}

}  // namespace tarnwick::app
