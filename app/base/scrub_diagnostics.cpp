#include "app/base/scrub_diagnostics.h"

#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::app {
namespace {

// Gives the text that replaces one match of a rule, from the match's start
// to `end`, which starts at the match's end and may be moved on (a rule
// that reads the rest of its value by hand); nothing declines the match.
using Replacer = std::function<std::optional<QString>(
    QStringView text, const QRegularExpressionMatch& m, qsizetype& end)>;

// Whether a text holds what an expression needs to match at all (a word,
// a character): a text without it skips the expression. Most log lines hold
// nothing to scrub, and an expression never run is never compiled.
using MayMatch = bool (*)(QStringView text);

bool always(QStringView) { return true; }

struct Rule {
  QRegularExpression re;
  Replacer replace;
  MayMatch mayMatch = always;
};

// Every pattern ends in an alternative that matches once, at the end of the
// text: a search that finds nothing at all has failed. PCRE2 gives up on a
// match that needs more stack or more steps than it allows, and Qt reports
// that as no match; a rule that took it so would keep everything after.
constexpr char kEndAlternative[] = "|(?<end>\\z)";

QRegularExpression compile(const char* pattern, QRegularExpression::PatternOptions options) {
  return QRegularExpression(
      QStringLiteral("(?:") + QString::fromUtf8(pattern) + u')' + QLatin1String(kEndAlternative),
      options);
}

QRegularExpression caseless(const char* pattern) {
  return compile(pattern, QRegularExpression::CaseInsensitiveOption);
}

QRegularExpression exact(const char* pattern) {
  return compile(pattern, QRegularExpression::NoPatternOption);
}

// Replaces the matches of `rule` in `subject` from `pos` on and appends the
// result to `out`, up to the end of `subject` (true) or up to a search that
// failed (false), with `pos` at the first character not yet appended.
bool replaceUntilFailure(QStringView subject, const Rule& rule, qsizetype& pos, QString& out) {
  qsizetype from = pos;
  while (true) {
    const QRegularExpressionMatch m = rule.re.match(subject, from);
    if (!m.hasMatch()) return false;
    if (m.capturedStart(QStringLiteral("end")) >= 0) {
      out += subject.mid(pos);
      pos = subject.size();
      return true;
    }
    qsizetype end = m.capturedEnd(0);
    const std::optional<QString> replacement = rule.replace(subject, m, end);
    if (!replacement) {
      // Matches begin at ASCII characters, so the next one is whole.
      from = m.capturedStart(0) + 1;
      continue;
    }
    out += subject.mid(pos, m.capturedStart(0) - pos);
    out += *replacement;
    pos = end;
    from = end > m.capturedStart(0) ? end : end + 1;
  }
}

// Every match of `rule` in `text` replaced. Once a search fails, the rest
// of the text is searched line by line, and the rest of a line on which the
// search still fails is masked whole: a failure never lets a secret through.
QString replaceAll(const QString& text, const Rule& rule) {
  QString out;
  qsizetype pos = 0;
  if (replaceUntilFailure(text, rule, pos, out)) return out;
  while (pos < text.size()) {
    qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), pos);
    if (lineEnd < 0) lineEnd = text.size();
    if (!replaceUntilFailure(QStringView(text).left(lineEnd), rule, pos, out)) {
      out += maskDiagnosticValue(text.mid(pos, lineEnd - pos));
      pos = lineEnd;
    }
    if (pos < text.size()) out += text[pos++];  // the line break
  }
  return out;
}

// A rule whose replacement depends on the match alone.
Rule rule(QRegularExpression re, std::function<QString(const QRegularExpressionMatch&)> replace,
          MayMatch mayMatch = always) {
  return Rule{std::move(re),
              [replace = std::move(replace)](QStringView, const QRegularExpressionMatch& m,
                                             qsizetype&) -> std::optional<QString> {
                return replace(m);
              },
              mayMatch};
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

// File name endings of our own files (programs, logs, settings, downloads),
// none of them a top-level domain: a name ending in one is a file, not a
// host ("core.log", "kavo-core.exe", "linux-1.5.0.zip.part").
const QStringList& fileEndings() {
  static const QStringList list = {".exe", ".log", ".json", ".txt", ".part", ".etag"};
  return list;
}

bool isAllowedDomain(const QString& lower) {
  for (const QString& ending : fileEndings()) {
    if (lower.endsWith(ending)) return true;
  }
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
  static const Rule longSegment =
      rule(exact(R"((?<=/)[A-Za-z0-9_\-]{16,}(?![A-Za-z0-9_\-]))"),
           [](const QRegularExpressionMatch& m) { return maskDiagnosticValue(m.captured(0)); });
  const qsizetype scheme = url.indexOf(QLatin1String("://"));
  const qsizetype slash = url.indexOf(QLatin1Char('/'), scheme + 3);
  if (slash < 0) return url;
  return url.left(slash) + replaceAll(url.mid(slash), longSegment);
}

// Masks a captured group and keeps the rest of the match as it is.
std::function<QString(const QRegularExpressionMatch&)> maskGroup(int group) {
  return [group](const QRegularExpressionMatch& m) {
    const QString whole = m.captured(0);
    const qsizetype at = m.capturedStart(group) - m.capturedStart(0);
    return whole.left(at) + maskDiagnosticValue(m.captured(group)) +
           whole.mid(at + m.capturedLength(group));
  };
}

// Masks each blank-separated word of a captured group.
std::function<QString(const QRegularExpressionMatch&)> maskWords(int group) {
  return [group](const QRegularExpressionMatch& m) {
    static const Rule word = rule(exact(R"(\S+)"), [](const QRegularExpressionMatch& w) {
      return maskDiagnosticValue(w.captured(0));
    });
    const QString whole = m.captured(0);
    const qsizetype at = m.capturedStart(group) - m.capturedStart(0);
    return whole.left(at) + replaceAll(m.captured(group), word) +
           whole.mid(at + m.capturedLength(group));
  };
}

std::function<QString(const QRegularExpressionMatch&)> fixed(const QString& replacement) {
  return [replacement](const QRegularExpressionMatch&) { return replacement; };
}

// The end of a quoted value that begins at `from`, just after its opening
// quote `quote`, or nothing when the value is empty or not closed on its
// line. A backslash takes the next character into the value. In
// a value quoted with an escaped quote (\"…\", a JSON text written into a
// JSON or log string), every character stands as it would once unescaped:
// \" or a bare quote closes the value, and \\ takes the unit after it.
std::optional<qsizetype> quotedValueEnd(QStringView text, qsizetype from, QChar quote,
                                        bool escaped) {
  const qsizetype n = text.size();
  qsizetype i = from;
  // One character as the inner text holds it: its width in `text` and what
  // it stands for; nothing at the end of the text or of its line.
  const auto unit = [&](qsizetype at) -> std::optional<std::pair<qsizetype, QChar>> {
    const auto endsLine = [&](qsizetype k) { return text[k] == u'\n' || text[k] == u'\r'; };
    if (at >= n || endsLine(at)) return std::nullopt;
    if (!escaped || text[at] != u'\\') return std::pair<qsizetype, QChar>{1, text[at]};
    if (at + 1 >= n || endsLine(at + 1)) return std::nullopt;
    return std::pair<qsizetype, QChar>{2, text[at + 1]};
  };
  while (true) {
    const auto c = unit(i);
    if (!c) return std::nullopt;
    if (c->second == quote) return i == from ? std::nullopt : std::optional<qsizetype>(i);
    if (c->second == u'\\') {
      const auto next = unit(i + c->first);
      if (!next) return std::nullopt;
      i += c->first + next->first;
    } else {
      i += c->first;
    }
  }
}

// A secret key's quoted value: group 2 is the opening quote, escaped or not;
// the value up to its closing quote is masked whole, blanks included.
std::optional<QString> maskQuotedValue(QStringView text, const QRegularExpressionMatch& m,
                                       qsizetype& end) {
  const QStringView opening = m.capturedView(2);
  const qsizetype valueStart = m.capturedEnd(2);
  const auto valueEnd = quotedValueEnd(text, valueStart, opening.back(), opening.size() == 2);
  if (!valueEnd) return std::nullopt;
  // The closing quote stays unread: it may open the next key as well
  // ("token":"…"password":"…").
  end = *valueEnd;
  return text.mid(m.capturedStart(0), valueStart - m.capturedStart(0)).toString() +
         maskDiagnosticValue(text.mid(valueStart, *valueEnd - valueStart).toString());
}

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

const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = {
      // Secrets with a quoted value, the key quoted or bare ("password":"…",
      // password: "…", 'token': '…', x"token":"…") or quoted with escaped
      // quotes inside a logged string (body={\"token\":\"…\"}); any key
      // ending in a secret's name counts ("new_password", "client_secret").
      // The key-and-value rule below stops at quotes and misses them. The
      // value is read by hand up to its closing quote and masked whole. In
      // this rule and the next three, a key and its value share a line: a
      // key that ends one line never takes the next line as its value.
      Rule{caseless(
               R"xx(((?:\\?["'])?)(?<![A-Za-z0-9_\-])[A-Za-z0-9_\-]*(?:token|password|passwd|pwd|secret|auth_data|authorization)\1\h*[:=]\h*(\\?["']))xx"),
           maskQuotedValue, mayHoldQuotedSecret},
      // The token after "Bearer", whatever it holds ("12|…" included), up
      // to the end of the value.
      rule(caseless(R"(\bbearer(\h+)([^\s"'&<>,;]+))"), maskGroup(2), mayHoldBearer),
      // Everything after "Authorization:" (also "Proxy-Authorization:",
      // "proxy_authorization=") to the end of the value (the line, a quote
      // or a tag), word by word, so "Bearer" shows it is one.
      rule(caseless(R"(\b[A-Za-z0-9_\-]*authorization(\h*[=:]\h*)([^\r\n"'&<>]+))"), maskWords(2),
           mayHoldAuthorization),
      // E-mail local parts; the domain is left to the domain rule.
      rule(exact(
               R"((?<![A-Za-z0-9._%+\-])[A-Za-z0-9._%+\-]+(?=@[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)*\.[A-Za-z]{2,24}\b))"),
           maskGroup(0), mayHoldEmail),
      // Secrets given as key and value, up to the value's delimiter whatever
      // characters come before it (form-encoded or punctuated passwords,
      // "12|…" tokens); any key ending in a secret's name is one
      // ("csrftoken", "refresh-token", "new_password", "client_secret").
      rule(caseless(
               R"(\b([A-Za-z0-9_\-]*(?:token|auth_data|password|passwd|pwd|secret))\b(\h*[=:]\h*)([^\s&;,"'<>]{6,}))"),
           maskGroup(3), mayHoldSecret),
      // Identifiers given as key and value.
      rule(caseless(R"(\b(uuid|id)\b(\s*[=:]\s*)([A-Za-z0-9\-_./+]{6,}))"), maskGroup(3),
           mayHoldId),
      // URLs: scheme and host stay, long path segments are masked.
      rule(exact(
               R"(https?://(?:\[[0-9A-Fa-f:.]+\](?::\d+)?|[^\s"'<>()\[\]{},，。；、/]+)[^\s"'<>()\[\]{},，。；、]*)"),
           [](const QRegularExpressionMatch& m) { return scrubUrl(m.captured(0)); }, mayHoldLink),
      rule(caseless(R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"),
           fixed(QStringLiteral("********-****-****-****-************")), mayHoldUuid),
      rule(caseless(R"(\b(ss|ssr|vmess|vless|trojan|anytls|hysteria2?|tuic|mierus?)://\S+)"),
           fixed(QStringLiteral("<节点链接已隐去>")), mayHoldLink),
      rule(exact(R"(\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b)"),
           [](const QRegularExpressionMatch& m) {
             int n[4];
             for (int i = 0; i < 4; ++i) {
               n[i] = m.captured(i + 1).toInt();
               if (n[i] > 255) return m.captured(0);
             }
             if (isPrivateOrSpecialIpv4(n[0], n[1])) return m.captured(0);
             return m.captured(1) + QLatin1Char('.') + m.captured(2) + QLatin1String(".*.*");
           },
           mayHoldDot),
      rule(caseless(R"(\b(?:[0-9a-f]{1,4}:){4,}[0-9a-f]{0,4}\b)"),
           fixed(QStringLiteral("<IPv6已隐去>")), mayHoldIpv6),
      // Compressed IPv6 ("2001:db8::1"), which the rule above misses. A digit
      // must be present, so "Class::method" stays; "::1" stays as well.
      rule(caseless(
               R"((?<![0-9a-z:])(?=[0-9a-f:]*[0-9])(?:(?:[0-9a-f]{1,4}:){1,6}(?::[0-9a-f]{1,4}){1,6}|(?:[0-9a-f]{1,4}:){2,7}:)(?![0-9a-z:]))"),
           fixed(QStringLiteral("<IPv6已隐去>")), mayHoldCompressedIpv6),
      rule(caseless(R"(\b([a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.)+([a-z]{2,24})\b)"),
           [](const QRegularExpressionMatch& m) {
             const QString match = m.captured(0);
             if (isAllowedDomain(match.toLower())) return match;
             return QStringLiteral("***.") + m.captured(2);
           },
           mayHoldDot),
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
    if (rule.mayMatch(out)) out = replaceAll(out, rule);
  }
  return out;
}

}  // namespace tarnwick::app
