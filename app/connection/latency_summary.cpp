/*
 * Turns the outcome of a latency round into log lines, and reason codes and share links into short
 * readable texts. One static table holds the labels, explanations and groups of the fixed codes,
 * and two patterns cover codes that carry a number. summarise() writes the totals, stops there if
 * no reasons came in, and otherwise goes on to the histogram, a possible alarm and one line per
 * group that has entries. Each entry pairs a reason's explanation with a descriptor read from the
 * server's link.
 */
#include "app/connection/latency_summary.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <exception>

#include "app/base/diag_log.h"
#include "app/base/json_text.h"
#include "app/net/link_uri.h"
#include "app/net/mieru_link.h"
#include "app/net/share_link.h"

namespace tarnwick::app {
namespace {

// Picks the closing log line a reason is listed in; the lines are written in the order of these
// values.
enum class Group { retry, unreachable, tunnelUp };

struct CodeInfo {
  const char* code;
  const char* shortLabel;  // null: the code itself
  const char* text;        // null: the code itself
  Group group;
};

// The core's reason codes. HTTP_<status> and OK_T<n> are read by pattern.
constexpr CodeInfo kCodes[] = {
    {"DIAL_TIMEOUT", "拨号超时", "连不上:节点没反应或太慢", Group::unreachable},
    {"DIAL_REFUSED", "节点拒绝", "连不上:节点主动拒绝(端口没开/服务挂了)", Group::unreachable},
    {"DIAL_UNREACHABLE", nullptr, "连不上:网络不可达", Group::unreachable},
    {"DIAL_ERR", "协议握手错", "连不上:协议握手出错(密码或加密方式可能不对)",
     Group::unreachable},
    {"DIAL_RESET", "拨号被掐断", nullptr, Group::unreachable},
    {"TLS_HANDSHAKE_FAIL", "TLS握手失败",
     "隧道通了,但节点那端连不上测速目标(谷歌)—— 中国大陆入口/中转节点常见,节点本身多半能用",
     Group::tunnelUp},
    {"HTTP_NON_2XX", nullptr, "隧道通了,但测速目标被拦截/劫持了", Group::tunnelUp},
    {"READ_TIMEOUT_EOF", "目标无回应", "隧道通了,但测速目标没回应(被静默丢弃)", Group::tunnelUp},
    {"READ_TIMEOUT", "目标无回应", "隧道通了,但等到超时也没回应 —— 目标真的够不着",
     Group::tunnelUp},
    {"CONN_CLOSED", "被对端掐断",
     "隧道通了,但连接【当场被对端关掉】(不是超时!常见于服务器按 IP 限连,和节点好坏无关)",
     Group::tunnelUp},
    {"WRITE_ERR", nullptr, "刚连上就断了", Group::tunnelUp},
    {"OK_RETRY", "重测才通", "★第一次失败,原样重测就通了 —— 是瞬时问题,不是节点不通",
     Group::retry},
};

// Codes whose sum raises the handshake alarm.
constexpr const char* kHandshakeCodes[] = {"DIAL_ERR", "CONN_CLOSED", "TLS_HANDSHAKE_FAIL"};

// Matches a bare code exactly, so details and notes must be cut off first. The pointer leads into
// the static table and stays valid.
const CodeInfo* infoOf(const QString& code) {
  for (const CodeInfo& info : kCodes) {
    if (code == QLatin1String(info.code)) return &info;
  }
  return nullptr;
}

// "\z" ties the match to the very end, where "$" would also accept a trailing line break.
// HTTP_NON_2XX has no digits there and is explained by the table instead.
const QRegularExpression& httpStatusPattern() {
  static const QRegularExpression re(QStringLiteral("^HTTP_(\\d+)\\z"));
  return re;
}

// Capture 1 is the target's number, capture 2 the optional note: OK_T2:backup gives "2" and
// "backup", while OK_TX fails for want of a digit. The option lets a note contain line breaks.
const QRegularExpression& otherTargetPattern() {
  static const QRegularExpression re(QStringLiteral("^OK_T(\\d+)(?::(.*))?\\z"),
                                     QRegularExpression::DotMatchesEverythingOption);
  return re;
}

// The code part cut before its first ":" (OK_T2:note counts as OK_T2).
QString histogramCode(const QString& reason) {
  const QString key = LatencySummary::reasonKey(reason);
  const qsizetype colon = key.indexOf(QLatin1Char(':'));
  return colon >= 0 ? key.left(colon) : key;
}

Group groupOf(const QString& reason) {
  if (reason == QLatin1String("OK_RETRY") || reason.startsWith(QLatin1String("OK_T"))) {
    return Group::retry;
  }
  const CodeInfo* info = infoOf(LatencySummary::reasonKey(reason));
  // A code the table does not hold counts as unreachable, so each reason lands in exactly one
  // group.
  return info && info->group == Group::tunnelUp ? Group::tunnelUp : Group::unreachable;
}

QString cutAt(QString text, QChar c) {
  const qsizetype at = text.indexOf(c);
  if (at >= 0) text.truncate(at);
  return text;
}

// Brackets a host that contains a colon to set an IPv6 address apart from its port: 2001:db8::1
// and 443 become [2001:db8::1]:443. The host must come without brackets, or they would be doubled.
QString hostPort(const QString& host, const QString& port) {
  if (host.isEmpty()) return QStringLiteral("?");
  const QString shown = host.contains(QLatin1Char(':')) ? u'[' + host + u']' : host;
  return port.isEmpty() ? shown : shown + u':' + port;
}

// Takes a field that is not a string, such as a numeric port, by writing out its JSON. Null gives
// an empty text, which hostPort() treats as missing.
QString jsonText(const nlohmann::ordered_json& value) {
  if (value.is_null()) return {};
  if (auto text = json_text::stringOf(value)) return text->trimmed();
  return json_text::compact(value);
}

void summarise(qint64 elapsedMs, const LatencyReasons& reasons, const QList<ProxyNode>& nodes,
               const QStringList& tags, const QMap<QString, int>& delays) {
  const qsizetype n = nodes.size();
  // A negative delay means no result, and a server absent from the map falls under n - k as well:
  // delays 80, -1, -1, -1 for four servers give k = 1 and 3 without a result.
  const qsizetype k = std::count_if(delays.cbegin(), delays.cend(), [](int d) { return d >= 0; });
  DiagLog::add(QStringLiteral("测速小结: 共 ") + QString::number(n) + QStringLiteral(" 个,测出延迟 ") +
               QString::number(k) + QStringLiteral(" 个,没结果 ") + QString::number(n - k) +
               QStringLiteral(" 个,耗时 ") + QString::number(elapsedMs / 1000.0, 'f', 1) +
               QStringLiteral("s"));
  if (reasons.isEmpty()) return;

  // Histogram, highest count first; equal counts keep the order of arrival.
  QHash<QString, int> byCode;
  QStringList order;
  for (const auto& [tag, reason] : reasons) {
    const QString code = histogramCode(reason);
    // The old count is 0 just at a code's first appearance, so each code enters the order once.
    if (byCode[code]++ == 0) order.append(code);
  }
  // The sort has to be stable: counts 1, 2, 1, 1 put the second code in front and leave the other
  // three as they arrived.
  std::stable_sort(order.begin(), order.end(),
                   [&](const QString& a, const QString& b) { return byCode[a] > byCode[b]; });
  QStringList entries;
  // Counting goes by code, not by label, so OK_T2 and OK_T3 stay two entries although both get the
  // same label.
  for (const QString& code : order) {
    entries.append(LatencySummary::whyShort(code) + u'×' + QString::number(byCode[code]));
  }
  DiagLog::add(QStringLiteral("测速分布: ") + entries.join(QStringLiteral(", ")));

  int handshake = 0;
  for (const char* code : kHandshakeCodes) handshake += byCode.value(QLatin1String(code));
  // Integer division sets the bar: 9 of 10 servers, and 4 of 5, since 45 / 10 gives 4. A single
  // measured delay holds the alarm back, because a wrong clock or a lapsed account would be
  // expected to hit that server too.
  if (n >= 5 && k == 0 && handshake >= static_cast<qsizetype>(n * 9 / 10)) {
    DiagLog::add(QStringLiteral("★全部 ") + QString::number(n) +
                 QStringLiteral(" 条线路都挂在【握手】这一步 —— 最常见的两个原因:①设备时间不准 "
                                "②账号到期/被停用"));
  }

  QStringList retry;
  QStringList unreachable;
  QStringList tunnelUp;
  for (const auto& [tag, reason] : reasons) {
    const qsizetype index = tags.indexOf(tag);
    // Position i in the tags belongs to node i. A tag that is not in the list, or lies beyond the
    // last node, gets "?" instead of an index out of range.
    const QString descriptor = index >= 0 && index < n
                                   ? LatencySummary::descriptorOf(nodes[index].link)
                                   : QStringLiteral("?");
    const QString line = tag + u'[' + descriptor + QStringLiteral("] ") +
                         LatencySummary::whyText(reason);
    switch (groupOf(reason)) {
      case Group::retry: retry.append(line); break;
      case Group::tunnelUp: tunnelUp.append(line); break;
      case Group::unreachable: unreachable.append(line); break;
    }
  }
  const QString joint = QStringLiteral(" | ");
  if (!retry.isEmpty()) DiagLog::add(QStringLiteral("测速★重测/换目标才通的: ") + retry.join(joint));
  if (!unreachable.isEmpty()) {
    DiagLog::add(QStringLiteral("测速失败(连不上节点): ") + unreachable.join(joint));
  }
  if (!tunnelUp.isEmpty()) {
    DiagLog::add(QStringLiteral("测速失败(★但隧道是通的,节点多半能用): ") + tunnelUp.join(joint));
  }
}

}  // namespace

void LatencySummary::logSpeedTestSummary(qint64 elapsedMs, const LatencyReasons& reasons,
                                         const QList<ProxyNode>& nodes, const QStringList& tags,
                                         const QMap<QString, int>& delays) {
  // Lines logged before an exception are not taken back, so a summary may end halfway.
  try {
    summarise(elapsedMs, reasons, nodes, tags, delays);
  } catch (const std::exception&) {
    // A diagnosis must never disturb the round it describes.
  }
}

QString LatencySummary::whyText(const QString& reason) {
  const QStringList parts = reason.split(QLatin1Char('|'));
  // split() gives at least one part even for an empty reason, so first() has something to return.
  // With "DIAL_TIMEOUT|i/o timeout|10s" the two details end up as " [i/o timeout 10s]".
  QString text = whyBase(parts.first());
  if (parts.size() > 1) {
    text += QStringLiteral(" [") + parts.mid(1).join(QLatin1Char(' ')) + u']';
  }
  return text;
}

QString LatencySummary::whyBase(const QString& code) {
  if (const CodeInfo* info = infoOf(code)) {
    return info->text ? QString::fromUtf8(info->text) : code;
  }
  if (const auto m = httpStatusPattern().match(code); m.hasMatch()) {
    return QStringLiteral("隧道通了,但目标回了 HTTP ") + m.captured(1) +
           QStringLiteral("(正常该是 204) —— 多半被劫持或被门户页拦了");
  }
  if (const auto m = otherTargetPattern().match(code); m.hasMatch()) {
    const QString note = m.captured(2).trimmed();
    return QStringLiteral("第 1 个测速目标不通,靠第 ") + m.captured(1) + QStringLiteral(" 个") +
           (note.isEmpty() ? QString() : u'(' + note + u')') + QStringLiteral("测通了");
  }
  return code;
}

QString LatencySummary::whyShort(const QString& code) {
  if (const CodeInfo* info = infoOf(code)) {
    return info->shortLabel ? QString::fromUtf8(info->shortLabel) : code;
  }
  if (otherTargetPattern().match(code).hasMatch()) return QStringLiteral("换目标才通");
  return code;
}

QString LatencySummary::reasonKey(const QString& reason) {
  return cutAt(reason, QLatin1Char('|'));
}

// The user part is either plain "method:password" or its Base64 form, told apart by the colon,
// which Base64 cannot contain. An old-form link shows no "@", so its whole body is decoded, and
// the cut at the first colon still leaves just the method.
QString LatencySummary::methodOf(const QString& link) {
  if (!link.startsWith(QLatin1String("ss://"))) return {};
  QString user = cutAt(cutAt(link.mid(5), QLatin1Char('#')), QLatin1Char('?'));
  if (const qsizetype at = user.lastIndexOf(QLatin1Char('@')); at > 0) user.truncate(at);
  if (!user.contains(QLatin1Char(':'))) {
    QByteArray encoded = user.toLatin1();
    encoded.replace('-', '+').replace('_', '/');
    while (encoded.size() % 4 != 0) encoded.append('=');
    const auto decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    user = QString::fromLatin1(*decoded);
  }
  // Without a ":" the text is no "method:password" pair; it is not shown.
  const qsizetype colon = user.indexOf(QLatin1Char(':'));
  return colon >= 0 ? user.left(colon).trimmed() : QString();
}

// Mieru, vmess and old-form ss links need their own reading before the general URI parser gets the
// rest. An ss link with a visible "@" falls through to that parser too.
QString LatencySummary::serverOf(const QString& link) {
  if (MieruLink::isMieru(link)) return MieruLink::serverOf(link);
  if (link.startsWith(QLatin1String("vmess://"), Qt::CaseInsensitive)) {
    const auto vmess = ShareLink::vmessMap(link);
    if (!vmess) return QStringLiteral("?");
    const auto add = vmess->find("add");
    const auto port = vmess->find("port");
    return hostPort(add == vmess->end() ? QString() : jsonText(*add),
                    port == vmess->end() ? QString() : jsonText(*port));
  }
  if (link.startsWith(QLatin1String("ss://"), Qt::CaseInsensitive)) {
    // The old form encodes "method:password@host:port" as a whole.
    const QString rest = cutAt(cutAt(link.mid(5), QLatin1Char('#')), QLatin1Char('?'));
    if (!rest.contains(QLatin1Char('@'))) {
      const auto decoded = ShareLink::tryBase64Raw(rest);
      if (!decoded || !decoded->contains(QLatin1Char('@'))) return QStringLiteral("?");
      // The last "@" is the separator, so a password that contains one stays out of the result as
      // a whole.
      const QString server = decoded->mid(decoded->lastIndexOf(QLatin1Char('@')) + 1).trimmed();
      return server.isEmpty() ? QStringLiteral("?") : server;
    }
  }
  const auto uri = LinkUri::parse(link);
  if (!uri) return QStringLiteral("?");
  return hostPort(uri->host, uri->port >= 0 ? QString::number(uri->port) : QString());
}

QString LatencySummary::descriptorOf(const QString& link) {
  const qsizetype sep = link.indexOf(QLatin1String("://"));
  const QString scheme = sep >= 0 ? link.left(sep) : QStringLiteral("?");
  return scheme + u' ' + methodOf(link) + u' ' + serverOf(link);
}

}  // namespace tarnwick::app
