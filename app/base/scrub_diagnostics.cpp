#include "app/base/scrub_diagnostics.h"

#include <QRegularExpression>
#include <QStringList>
#include <functional>

namespace tarnwick::app {
namespace {

using Replacer = std::function<QString(const QRegularExpressionMatch&)>;

QString replaceEach(const QString& text, const QRegularExpression& re, const Replacer& replace) {
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(text);
  if (!it.hasNext()) return text;
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    out += replace(m);
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

QRegularExpression caseless(const char* pattern) {
  return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption);
}

QRegularExpression exact(const char* pattern) {
  return QRegularExpression(QString::fromUtf8(pattern));
}

// Domains whose names may stay readable in a report: public sites and
// services whose mention says nothing about the user or the service.
const QStringList& allowedDomains() {
  static const QStringList list = {
      "localhost",     "google.com",     "gstatic.com",
      "bing.com",      "cloudflare.com", "jsdelivr.net",
      "microsoft.com", "github.com",     "githubusercontent.com",
      "openai.com",    "chatgpt.com",    "claude.ai",
  };
  return list;
}

bool isAllowedDomain(const QString& lower) {
  if (lower.endsWith(QLatin1String(".exe"))) return true;
  for (const QString& entry : allowedDomains()) {
    if (lower == entry || lower.endsWith(QLatin1Char('.') + entry)) return true;
  }
  return false;
}

bool isPrivateOrSpecialIpv4(int a, int b) {
  return a == 10 || a == 127 || a == 0 || (a == 192 && b == 168) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254) ||
         (a == 198 && (b == 18 || b == 19));
}

QString scrubUrl(const QString& url) {
  static const QRegularExpression longSegment =
      exact(R"((?<=/)[A-Za-z0-9_\-]{16,}(?![A-Za-z0-9_\-]))");
  const qsizetype scheme = url.indexOf(QLatin1String("://"));
  const qsizetype slash = url.indexOf(QLatin1Char('/'), scheme + 3);
  if (slash < 0) return url;
  const QString rest = replaceEach(
      url.mid(slash), longSegment,
      [](const QRegularExpressionMatch& m) { return maskDiagnosticValue(m.captured(0)); });
  return url.left(slash) + rest;
}

// Masks a captured group and keeps the rest of the match as it is.
Replacer maskGroup(int group) {
  return [group](const QRegularExpressionMatch& m) {
    const QString whole = m.captured(0);
    const qsizetype at = m.capturedStart(group) - m.capturedStart(0);
    return whole.left(at) + maskDiagnosticValue(m.captured(group)) +
           whole.mid(at + m.capturedLength(group));
  };
}

// Masks each blank-separated word of a captured group.
Replacer maskWords(int group) {
  return [group](const QRegularExpressionMatch& m) {
    static const QRegularExpression word(QStringLiteral("\\S+"));
    const QString whole = m.captured(0);
    const qsizetype at = m.capturedStart(group) - m.capturedStart(0);
    const QString words = replaceEach(m.captured(group), word, [](const QRegularExpressionMatch& w) {
      return maskDiagnosticValue(w.captured(0));
    });
    return whole.left(at) + words + whole.mid(at + m.capturedLength(group));
  };
}

Replacer fixed(const QString& replacement) {
  return [replacement](const QRegularExpressionMatch&) { return replacement; };
}

// Whether a text holds what an expression needs to match at all (a word,
// a character): a text without it skips the expression. Most log lines hold
// nothing to scrub, and an expression never run is never compiled.
using MayMatch = bool (*)(QStringView text);

// A caseless expression also takes the Kelvin sign for "k" and the long s
// for "s" (the dotted and dotless i are counted in to be safe): a text with
// any of them is never ruled out by its words.
bool foldsIntoAscii(QStringView text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == 0x212A || u == 0x017F || u == 0x0130 || u == 0x0131) return true;
  }
  return false;
}

bool holdsWord(QStringView text, std::initializer_list<const char*> words) {
  if (foldsIntoAscii(text)) return true;
  for (const char* word : words) {
    if (text.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool mayHoldQuotedSecret(QStringView t) {
  return holdsWord(t,
                   {"token", "password", "passwd", "pwd", "secret", "auth_data", "authorization"});
}
bool mayHoldBearer(QStringView t) { return holdsWord(t, {"bearer"}); }
bool mayHoldAuthorization(QStringView t) { return holdsWord(t, {"authorization"}); }
bool mayHoldEmail(QStringView t) { return t.contains(QLatin1Char('@')); }
bool mayHoldSecret(QStringView t) {
  return holdsWord(t, {"token", "auth_data", "password", "passwd", "pwd", "secret"});
}
bool mayHoldId(QStringView t) { return holdsWord(t, {"id"}); }  // "uuid" as well
bool mayHoldLink(QStringView t) { return t.contains(QLatin1String("://")); }
bool mayHoldUuid(QStringView t) { return t.contains(QLatin1Char('-')); }
bool mayHoldDot(QStringView t) { return t.contains(QLatin1Char('.')); }
bool mayHoldIpv6(QStringView t) { return t.count(QLatin1Char(':')) >= 4; }
bool mayHoldCompressedIpv6(QStringView t) { return t.contains(QLatin1String("::")); }

struct Rule {
  QRegularExpression re;
  Replacer replace;
  MayMatch mayMatch;
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = {
      // Secrets with a quoted value, the key quoted or bare ("password":"…",
      // password: "…", 'token': '…'): the key-and-value rule below stops at
      // quotes and misses them. The value is masked whole, blanks included.
      {caseless(
           R"xx((?<![A-Za-z0-9_\-])(["']?)[A-Za-z0-9_\-]*(?:token|password|passwd|pwd|secret|auth_data|authorization)\1\s*[:=]\s*(["'])((?:(?!\2)[^\\]|\\.)+)\2)xx"),
       maskGroup(3), mayHoldQuotedSecret},
      // The token after "Bearer", whatever it holds ("12|…" included), up
      // to the end of the value.
      {caseless(R"(\bbearer(\s+)([^\s"'&<>,;]+))"), maskGroup(2), mayHoldBearer},
      // Everything after "Authorization:" to the end of the value (the
      // line, a quote or a tag), word by word, so "Bearer" shows it is one.
      {caseless(R"(\bauthorization(\s*[=:]\s*)([^\r\n"'&<>]+))"), maskWords(2),
       mayHoldAuthorization},
      // E-mail local parts; the domain is left to the domain rule.
      {exact(
           R"((?<![A-Za-z0-9._%+\-])[A-Za-z0-9._%+\-]+(?=@[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)*\.[A-Za-z]{2,24}\b))"),
       maskGroup(0), mayHoldEmail},
      // Secrets given as key and value, up to the value's delimiter whatever
      // characters come before it (form-encoded or punctuated passwords,
      // "12|…" tokens); any key ending in "token" is one ("csrftoken",
      // "refresh-token").
      {caseless(
           R"(\b([A-Za-z0-9_\-]*token|auth_data|password|passwd|pwd|secret)\b(\s*[=:]\s*)([^\s&;,"'<>]{6,}))"),
       maskGroup(3), mayHoldSecret},
      // Identifiers given as key and value.
      {caseless(R"(\b(uuid|id)\b(\s*[=:]\s*)([A-Za-z0-9\-_./+]{6,}))"), maskGroup(3), mayHoldId},
      // URLs: scheme and host stay, long path segments are masked.
      {exact(
           R"(https?://(?:\[[0-9A-Fa-f:.]+\](?::\d+)?|[^\s"'<>()\[\]{},，。；、/]+)[^\s"'<>()\[\]{},，。；、]*)"),
       [](const QRegularExpressionMatch& m) { return scrubUrl(m.captured(0)); }, mayHoldLink},
      {caseless(R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"),
       fixed(QStringLiteral("********-****-****-****-************")), mayHoldUuid},
      {caseless(R"(\b(ss|ssr|vmess|vless|trojan|anytls|hysteria2?|tuic|mierus?)://\S+)"),
       fixed(QStringLiteral("<节点链接已隐去>")), mayHoldLink},
      {exact(R"(\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b)"),
       [](const QRegularExpressionMatch& m) {
         int n[4];
         for (int i = 0; i < 4; ++i) {
           n[i] = m.captured(i + 1).toInt();
           if (n[i] > 255) return m.captured(0);
         }
         if (isPrivateOrSpecialIpv4(n[0], n[1])) return m.captured(0);
         return m.captured(1) + QLatin1Char('.') + m.captured(2) + QLatin1String(".*.*");
       },
       mayHoldDot},
      {caseless(R"(\b(?:[0-9a-f]{1,4}:){4,}[0-9a-f]{0,4}\b)"),
       fixed(QStringLiteral("<IPv6已隐去>")), mayHoldIpv6},
      // Compressed IPv6 ("2001:db8::1"), which the rule above misses. A digit
      // must be present, so "Class::method" stays; "::1" stays as well.
      {caseless(
           R"((?<![0-9a-z:])(?=[0-9a-f:]*[0-9])(?:(?:[0-9a-f]{1,4}:){1,6}(?::[0-9a-f]{1,4}){1,6}|(?:[0-9a-f]{1,4}:){2,7}:)(?![0-9a-z:]))"),
       fixed(QStringLiteral("<IPv6已隐去>")), mayHoldCompressedIpv6},
      {caseless(R"(\b([a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.)+([a-z]{2,24})\b)"),
       [](const QRegularExpressionMatch& m) {
         const QString match = m.captured(0);
         if (isAllowedDomain(match.toLower())) return match;
         return QStringLiteral("***.") + m.captured(2);
       },
       mayHoldDot},
  };
  return list;
}

}  // namespace

QString maskDiagnosticValue(const QString& value) {
  if (value.size() <= 4) return QStringLiteral("***");
  return value.left(2) + QStringLiteral("***") + value.right(2);
}

QString scrubDiagnostics(const QString& text) {
  QString out = text;
  for (const Rule& rule : rules()) {
    if (rule.mayMatch(out)) out = replaceEach(out, rule.re, rule.replace);
  }
  return out;
}

}  // namespace tarnwick::app
