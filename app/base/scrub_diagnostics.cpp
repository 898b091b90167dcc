#include "app/base/scrub_diagnostics.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::app {
namespace {

// The work of the scrub in progress on this thread: characters searched by
// an expression or read by hand. Every rule reads its text a bounded number
// of times, so the count grows with the text's length and nothing else; a
// count out of proportion means a search that goes back over text again and
// again.
thread_local qint64 tSteps = 0;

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

// A rule that scans its text by hand instead of by an expression.
using Scan = QString (*)(const QString& text);

struct Rule {
  QRegularExpression re;
  Replacer replace;
  MayMatch mayMatch = always;
  Scan scan = nullptr;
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
    // The text was checked to be valid UTF-16 once, before the first rule
    // (scrubDiagnostics): checked at every search, a text of many matches
    // would be read once per match.
    const QRegularExpressionMatch m =
        rule.re.match(subject, from, QRegularExpression::NormalMatch,
                      QRegularExpression::DontCheckSubjectStringMatchOption);
    if (!m.hasMatch()) {
      tSteps += subject.size() - from;
      return false;
    }
    tSteps += m.capturedEnd(0) - from;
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

bool isAllowedDomain(QStringView lower) {
  for (const QString& ending : fileEndings()) {
    if (lower.endsWith(ending)) return true;
  }
  // The entry itself or a name under it, compared in place: a log of many
  // addresses asks this for each.
  for (const QString& entry : allowedDomains()) {
    if (lower.endsWith(entry) && (lower.size() == entry.size() || lower[lower.size() - entry.size() - 1] == u'.')) {
      return true;
    }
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


// One character of a quoted value as the text holds it: its width in the
// text and the character it stands for.
struct Unit {
  qsizetype width;
  QChar stands;
};

// The character at `at` once the text has been unescaped `depth` times (a
// value written into a JSON string is escaped once, that string written into
// another twice): a backslash takes the unit after it. Nothing at the end of
// the text or of its line.
std::optional<Unit> unitAt(QStringView text, qsizetype at, int depth) {
  if (depth == 0) {
    if (at >= text.size() || text[at] == u'\n' || text[at] == u'\r') return std::nullopt;
    ++tSteps;
    return Unit{1, text[at]};
  }
  const std::optional<Unit> unit = unitAt(text, at, depth - 1);
  if (!unit || unit->stands != u'\\') return unit;
  const std::optional<Unit> next = unitAt(text, at + unit->width, depth - 1);
  if (!next) return std::nullopt;
  return Unit{unit->width + next->width, next->stands};
}

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// The levels of escaping of an opening quote written with `backslashes`
// before it: 0 backslashes, plain; 1 or 2, escaped once; 3 to 6, twice; 7,
// three times.
int escapeDepth(qsizetype backslashes) {
  int depth = 0;
  while ((qsizetype{2} << depth) <= backslashes + 1) ++depth;
  return depth;
}

// The end of a quoted value that begins at `from`, just after its opening
// quote `quote` written with `depth` levels of escaping, and the closing
// quote's width; nothing when the value is empty or not closed on its line.
// Inside the value, every character stands as it would once unescaped: the
// quote closes the value, and a backslash takes the character after it.
std::optional<std::pair<qsizetype, qsizetype>> quotedValueEnd(QStringView text, qsizetype from,
                                                              QChar quote, int depth) {
  qsizetype i = from;
  while (true) {
    const std::optional<Unit> c = unitAt(text, i, depth);
    if (!c) return std::nullopt;
    if (c->stands == quote) {
      if (i == from) return std::nullopt;
      return std::pair<qsizetype, qsizetype>{i, c->width};
    }
    if (c->stands == u'\\') {
      const std::optional<Unit> next = unitAt(text, i + c->width, depth);
      if (!next) return std::nullopt;
      i += c->width + next->width;
    } else {
      i += c->width;
    }
  }
}

// The words that make a key a secret's; a key ending in one of them, or in
// one of them and "key" ("secret_key", "passphraseKey"), is a secret's.
#define TARNWICK_SECRET_WORDS "token|password|passwd|passphrase|pwd|secret|auth_data"
#define TARNWICK_SECRET_KEY \
  "[A-Za-z0-9_\\-]*(?:" TARNWICK_SECRET_WORDS "|authorization|cookie)(?:[_\\-]?key)?"

// Whether a quoted value is itself a secret's key, given a value of its own
// (secret:"token":"…"): a key waiting for its value takes the next key for
// it when the value is missing or not quoted.
bool isKeyWithValue(QStringView text, qsizetype valueStart, qsizetype valueEnd,
                    qsizetype afterQuote) {
  static const QRegularExpression key(
      QStringLiteral("\\A" TARNWICK_SECRET_KEY "\\z"), QRegularExpression::CaseInsensitiveOption);
  qsizetype i = afterQuote;
  while (i < text.size() && isBlank(text[i])) ++i;
  tSteps += i - afterQuote;
  if (i >= text.size() || (text[i] != u':' && text[i] != u'=')) return false;
  tSteps += valueEnd - valueStart;
  return key.match(text.mid(valueStart, valueEnd - valueStart), 0, QRegularExpression::NormalMatch,
                   QRegularExpression::DontCheckSubjectStringMatchOption)
      .hasMatch();
}

// Whether a text ends in a secret's key word ("…Rt8token", "…password").
bool endsInSecretWord(QStringView text) {
  static const QRegularExpression key(
      QStringLiteral("(?:" TARNWICK_SECRET_WORDS ")(?:[_\\-]?key)?\\z"),
      QRegularExpression::CaseInsensitiveOption);
  // The longest such ending is a word of 10 and "_key".
  const QStringView tail = text.right(14);
  tSteps += tail.size();
  return key.match(tail, 0, QRegularExpression::NormalMatch,
                   QRegularExpression::DontCheckSubjectStringMatchOption)
      .hasMatch();
}

// The quoted value after the key whose closing quote ends at `from`: past
// blanks, the separator, white space and the opening quote with the
// backslashes that escape it, up to its closing quote.
std::optional<std::pair<qsizetype, qsizetype>> quotedValueAfter(QStringView text,
                                                                qsizetype from) {
  qsizetype i = from;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i >= text.size() || (text[i] != u':' && text[i] != u'=')) return std::nullopt;
  ++i;
  while (i < text.size() && text[i].isSpace()) ++i;
  const qsizetype opening = i;
  while (i < text.size() && i - opening < 7 && text[i] == u'\\') ++i;
  tSteps += i - from + 1;
  if (i >= text.size() || (text[i] != u'"' && text[i] != u'\'')) return std::nullopt;
  const auto end = quotedValueEnd(text, i + 1, text[i], escapeDepth(i - opening));
  if (!end) return std::nullopt;
  return std::pair<qsizetype, qsizetype>{i + 1, end->first};
}

// A secret key's quoted value: group 2 is the opening quote with the
// backslashes that escape it; the value up to its closing quote is masked
// whole, blanks included.
std::optional<QString> maskQuotedValue(QStringView text, const QRegularExpressionMatch& m,
                                       qsizetype& end) {
  const QStringView opening = m.capturedView(2);
  const qsizetype valueStart = m.capturedEnd(2);
  const auto valueEnd =
      quotedValueEnd(text, valueStart, opening.back(), escapeDepth(opening.size() - 1));
  if (!valueEnd) return std::nullopt;
  if (isKeyWithValue(text, valueStart, valueEnd->first, valueEnd->first + valueEnd->second)) {
    return std::nullopt;
  }
  // The closing quote stays unread: it may open the next key as well
  // ("token":"…"password":"…").
  end = valueEnd->first;
  QString out = text.mid(m.capturedStart(0), valueStart - m.capturedStart(0)).toString() +
                maskDiagnosticValue(text.mid(valueStart, end - valueStart).toString());
  // A value that ran over a secret's key up to that key's closing quote
  // (an escaped value closed by the quote of a key that is not escaped:
  // \\"…\\\"password":"…") leaves the key's value after it: masked too.
  if (endsInSecretWord(text.mid(valueStart, end - valueStart))) {
    if (const auto next = quotedValueAfter(text, end + valueEnd->second)) {
      out += text.mid(end, next->first - end);
      out += maskDiagnosticValue(text.mid(next->first, next->second - next->first).toString());
      end = next->second;
    }
  }
  return out;
}

// A cookie header's value: every cookie's value masked, names and the
// attributes' names kept ("session=ab***yz; Path=/").
QString maskCookies(const QRegularExpressionMatch& m) {
  const QString whole = m.captured(0);
  const qsizetype at = m.capturedStart(1) - m.capturedStart(0);
  QString out = whole.left(at);
  const QStringList parts = m.captured(1).split(u';');
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    tSteps += part.size() + 1;
    if (i > 0) out += u';';
    const qsizetype equals = part.indexOf(u'=');
    const qsizetype valueStart = equals < 0 ? 0 : equals + 1;
    const QString value = part.mid(valueStart).trimmed();
    if (value.isEmpty()) {
      out += part;
      continue;
    }
    const qsizetype lead = part.indexOf(value, valueStart);
    out += part.left(lead) + maskDiagnosticValue(value) + part.mid(lead + value.size());
  }
  return out;
}

// Values read by hand: the characters a value of the key-and-value and
// bearer rules runs over.
bool isValueChar(QChar c) {
  switch (c.unicode()) {
    case u'&': case u';': case u',': case u'"': case u'\'': case u'<': case u'>':
      return false;
    default:
      return !c.isSpace();
  }
}

qsizetype valueRunEnd(QStringView text, qsizetype from) {
  qsizetype i = from;
  while (i < text.size() && isValueChar(text[i])) ++i;
  tSteps += i - from + 1;
  return i;
}

// Where a value starts after the separator that ends at `from`: past blanks,
// and past a line break and the next line's indent when the key ends its
// line and the next line is indented (YAML).
qsizetype valueStartAfter(QStringView text, qsizetype from) {
  qsizetype i = from;
  while (i < text.size() && isBlank(text[i])) ++i;
  qsizetype next = i;
  if (next < text.size() && text[next] == u'\r') ++next;
  if (next < text.size() && text[next] == u'\n' && next + 1 < text.size() &&
      isBlank(text[next + 1])) {
    i = next + 1;
    while (i < text.size() && isBlank(text[i])) ++i;
  }
  tSteps += i - from + 1;
  return i;
}

// The end of a secret's bare key and its separator at `at` ("secret:",
// "password =", "secret_key="), or nothing.
std::optional<qsizetype> bareKeyEnd(QStringView text, qsizetype at) {
  static const QRegularExpression key(
      QStringLiteral("(?:" TARNWICK_SECRET_WORDS "|authorization|cookie)(?:[_\\-]?key)?\\h*[=:]"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m =
      key.match(text, at, QRegularExpression::NormalMatch,
                QRegularExpression::AnchorAtOffsetMatchOption |
                    QRegularExpression::DontCheckSubjectStringMatchOption);
  if (!m.hasMatch()) {
    tSteps += 16;
    return std::nullopt;
  }
  tSteps += m.capturedLength(0);
  return m.capturedEnd(0);
}

// Whether a value ends in a secret's key and its separator: it ran over a
// key ("…Rt8token=", "…Rt8Secret:") that the value after it belongs to.
bool endsInSecretKey(QStringView value) {
  return !value.isEmpty() && (value.back() == u'=' || value.back() == u':') &&
         endsInSecretWord(value.chopped(1));
}

// The value from `valueStart` to `valueEnd` masked, with every value after
// it that belongs to a key it ran over, each masked on its own; `end` moves
// to the end of the last.
QString maskValueRun(QStringView text, qsizetype valueStart, qsizetype valueEnd, qsizetype& end) {
  QString out = maskDiagnosticValue(text.mid(valueStart, valueEnd - valueStart).toString());
  while (endsInSecretKey(text.mid(valueStart, valueEnd - valueStart))) {
    const qsizetype next = valueStartAfter(text, valueEnd);
    const qsizetype nextEnd = valueRunEnd(text, next);
    if (nextEnd - next < 6) break;
    out += text.mid(valueEnd, next - valueEnd);
    out += maskDiagnosticValue(text.mid(next, nextEnd - next).toString());
    valueStart = next;
    valueEnd = nextEnd;
  }
  end = valueEnd;
  return out;
}

// A key-and-value match (group 3 the value). A value that is a secret's
// bare key and separator, maybe more of them ("secret:secret: …"), is kept
// when the last of them has a value on the same line: the match gives way
// to that key, with the text before it unchanged. Keys without a value are
// masked with the value, as one; any other value is masked whole.
std::optional<QString> maskKeyValue(QStringView text, const QRegularExpressionMatch& m,
                                    qsizetype& end) {
  const qsizetype start = m.capturedStart(0);
  const qsizetype valueStart = m.capturedStart(3);
  qsizetype valueEnd = m.capturedEnd(3);
  qsizetype lastKey = -1;
  qsizetype at = valueStart;
  while (const std::optional<qsizetype> keyEnd = bareKeyEnd(text, at)) {
    lastKey = at;
    valueEnd = std::max(valueEnd, *keyEnd);
    at = *keyEnd;
    while (at < text.size() && isBlank(text[at])) ++at;
    tSteps += at - *keyEnd;
  }
  if (lastKey >= 0 && valueRunEnd(text, at) - at >= 6) {
    end = lastKey;
    return text.mid(start, lastKey - start).toString();
  }
  return text.mid(start, valueStart - start).toString() +
         maskValueRun(text, valueStart, valueEnd, end);
}

// A bearer token (group 2) masked whole, with the value of any key it ran
// over ("Bearer x\u0001secret: …").
std::optional<QString> maskBearer(QStringView text, const QRegularExpressionMatch& m,
                                  qsizetype& end) {
  const qsizetype start = m.capturedStart(0);
  return text.mid(start, m.capturedStart(2) - start).toString() +
         maskValueRun(text, m.capturedStart(2), m.capturedEnd(2), end);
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
  return holdsWord(t, {"token", "password", "passwd", "passphrase", "pwd", "secret", "auth_data",
                       "authorization", "cookie"});
}
bool mayHoldBearer(QStringView t) { return holdsWord(t, {"bearer"}); }
bool mayHoldAuthorization(QStringView t) { return holdsWord(t, {"authorization"}); }
bool mayHoldCookie(QStringView t) { return holdsWord(t, {"cookie"}); }
bool mayHoldEmail(QStringView t) { return t.contains(QLatin1Char('@')); }
bool mayHoldSecret(QStringView t) {
  return holdsWord(t, {"token", "auth_data", "password", "passwd", "passphrase", "pwd", "secret"});
}
bool mayHoldEncodedSecret(QStringView t) { return t.contains(QLatin1Char('%')) && mayHoldSecret(t); }
bool mayHoldId(QStringView t) { return holdsWord(t, {"id"}); }  // "uuid" as well
bool mayHoldLink(QStringView t) { return t.contains(QLatin1String("://")); }
bool mayHoldUuid(QStringView t) { return t.contains(QLatin1Char('-')); }
bool mayHoldDot(QStringView t) { return t.contains(QLatin1Char('.')); }
bool mayHoldIpv6(QStringView t) { return t.count(QLatin1Char(':')) >= 4; }
bool mayHoldCompressedIpv6(QStringView t) { return t.contains(QLatin1String("::")); }

// What the expressions take for a word character (\b, \w): ASCII letters,
// digits and "_".
bool isWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
         u == u'_';
}

// A letter of a domain name: an ASCII letter, or a character a caseless
// match takes for one (the Kelvin sign, the long s).
bool isNameLetter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == 0x212A || u == 0x017F;
}
bool isNameAlnum(QChar c) { return isNameLetter(c) || (c >= u'0' && c <= u'9'); }

// Domain names: labels of letters, digits and inner hyphens, each followed
// by a dot, then a last label of 2 to 24 letters, starting and ending at a
// word boundary; the most labels that end in such a last label. Scanned by
// hand: an expression tried at each label's start reads all the labels
// after it again, so a long run of labels that ends in no such last label
// ("1.1.1.1.…") takes time in the square of its length. Where no name starts
// at a label, none starts at any later label of the same run either: the
// labels after it are the same, so the scan goes on after the run.
QString scrubDomains(const QString& text) {
  const qsizetype n = text.size();
  const auto boundary = [&](qsizetype i) {
    const bool before = i > 0 && isWordChar(text[i - 1]);
    const bool after = i < n && isWordChar(text[i]);
    return before != after;
  };
  QString out;
  qsizetype copied = 0;
  qsizetype i = 0;
  while (i < n) {
    ++tSteps;
    if (!isNameAlnum(text[i]) || !boundary(i)) {
      ++i;
      continue;
    }
    // The labels from i: `next` is where the label after the last dot
    // starts; `end` the end of the name when the label there can be its last.
    qsizetype next = i;
    qsizetype labels = 0;
    qsizetype end = -1;
    qsizetype lastLabel = -1;
    qsizetype j = next;
    while (true) {
      j = next;
      while (j < n && (isNameAlnum(text[j]) || text[j] == u'-')) ++j;
      tSteps += j - next + 1;
      // The last label: the letters from `next` (2 to 24) and a boundary.
      if (labels > 0) {
        qsizetype letters = next;
        while (letters < j && letters - next < 25 && isNameLetter(text[letters])) ++letters;
        for (qsizetype take = std::min<qsizetype>(letters - next, 24); take >= 2; --take) {
          if (boundary(next + take)) {
            end = next + take;
            lastLabel = next;
            break;
          }
        }
      }
      const bool label = j > next && isNameAlnum(text[next]) && isNameAlnum(text[j - 1]) &&
                         j < n && text[j] == u'.';
      if (!label) break;
      ++labels;
      next = j + 1;
    }
    if (end < 0) {
      // No label that starts within the run of label characters at `next`
      // is followed by a dot either, unless the run starts with a hyphen.
      i = std::max(j > next && isNameAlnum(text[next]) ? j : next, i + 1);
      continue;
    }
    if (!isAllowedDomain(text.mid(i, end - i).toLower())) {
      out += QStringView(text).mid(copied, i - copied);
      out += u"***.";
      out += QStringView(text).mid(lastLabel, end - lastLabel);
      copied = end;
    }
    i = end;
  }
  if (copied == 0) return text;
  out += QStringView(text).mid(copied);
  return out;
}

const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = {
      // Secrets with a quoted value, the key quoted or bare ("password":"…",
      // password: "…", 'token': '…', x"token":"…") or quoted with escaped
      // quotes inside a logged string (body={\"token\":\"…\"}, escaped once
      // or more); any key ending in a secret's name counts ("new_password",
      // "client_secret", "secret_key"). The key-and-value rule below stops
      // at quotes and misses them. The value is read by hand up to its
      // closing quote and masked whole. It may start on a later line than
      // its key (pretty-printed JSON, YAML) but ends on its own line.
      Rule{caseless("((?:\\\\{0,7}[\"'])?)(?<![A-Za-z0-9_\\-])" TARNWICK_SECRET_KEY
                    "\\1\\h*[:=]\\s*(\\\\{0,7}[\"'])"),
           maskQuotedValue, mayHoldQuotedSecret},
      // The user and password in an address (http://alice:…@203.0.113.7/,
      // socks5://alice:…@localhost:1080), whatever its host.
      rule(exact(R"(://([^\s/?#@"'<>]+)@)"), maskGroup(1), mayHoldLink),
      // Everything after "Authorization:" (also "Proxy-Authorization:",
      // "proxy_authorization=") to the end of the value (the line, a quote
      // or a tag), word by word, so "Bearer" shows it is one. The key starts
      // where its run of key characters starts: tried at every hyphen of a
      // run instead, the run would be read once per hyphen.
      rule(caseless(
               R"((?<![A-Za-z0-9_\-])[A-Za-z0-9_\-]*authorization(\h*[=:]\h*)([^\r\n"'&<>]+))"),
           maskWords(2), mayHoldAuthorization),
      // Cookies sent or set ("Cookie: a=…; b=…", "Set-Cookie: session=…;
      // Path=/"), to the end of the value: every cookie's value. Any key
      // that ends in "cookie" is one, also a header name run into the text
      // before it ("…xCookie: a=…"); like the authorization key, the key
      // starts where its run of key characters starts.
      rule(caseless(R"((?<![A-Za-z0-9_\-])[A-Za-z0-9_\-]*cookie2?\h*[:=]\h*([^\r\n"'<>]+))"),
           maskCookies, mayHoldCookie),
      // The token after "Bearer", whatever it holds ("12|…" included), up
      // to the end of the value; one that runs over a secret's key takes
      // that key's value as well. After the authorization and cookie rules,
      // whose keys a token run into them would hide.
      Rule{caseless(R"(\bbearer(\h+)([^\s"'&<>,;]+))"), maskBearer, mayHoldBearer},
      // E-mail local parts; the domain is left to the domain rule.
      rule(exact(
               R"((?<![A-Za-z0-9._%+\-])[A-Za-z0-9._%+\-]+(?=@[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)*\.[A-Za-z]{2,24}\b))"),
           maskGroup(0), mayHoldEmail),
      // Secrets given as key and value, up to the value's delimiter whatever
      // characters come before it (form-encoded or punctuated passwords,
      // "12|…" tokens); any key ending in a secret's name is one
      // ("csrftoken", "refresh-token", "new_password", "client_secret"). A
      // key may be quoted where its value is not ("api_secret": 1234567); a
      // value may start on the next line, indented, when the key ends its
      // line (YAML), but a log line that ends in a key keeps the next line;
      // a value that is itself a secret's bare key and separator with a
      // value of its own is that key's (secret:secret: …), and a value that
      // runs over a key takes that key's value as well.
      Rule{caseless("(?<![A-Za-z0-9_\\-])([A-Za-z0-9_\\-]*(?:" TARNWICK_SECRET_WORDS
                    ")(?:[_\\-]?key)?)\\b((?:\\\\{0,7}[\"'])?\\h*[=:](?:\\h*\\r?\\n(?=\\h))?\\h*)"
                    "([^\\s&;,\"'<>]{6,})"),
           maskKeyValue, mayHoldSecret},
      // The same percent-encoded, as in a logged form or JSON body
      // (password%3D…, %22password%22%3A%22…%22): the value ends at an
      // encoded quote, "&", "," or ";".
      rule(caseless("(?<![A-Za-z0-9_\\-])[A-Za-z0-9_\\-]*(?:" TARNWICK_SECRET_WORDS
                    ")(?:[_\\-]?key)?(?:%2[27])?(?:\\h|\\+|%20)*%3[AD](?:\\h|\\+|%20)*(?:%2[27])?"
                    "((?:[^\\s&;,\"'<>%]|%(?!2[267C]|3B)[0-9A-F]{2})+)"),
           maskGroup(1), mayHoldEncodedSecret),
      // Identifiers given as key and value.
      rule(caseless(R"(\b(uuid|id)\b(\s*[=:]\s*)([A-Za-z0-9\-_./+]{6,}))"), maskGroup(3),
           mayHoldId),
      // URLs: scheme and host stay, long path segments are masked.
      rule(exact(
               R"(https?://(?:\[[0-9A-Fa-f:.]+\](?::\d+)?|[^\s"'<>()\[\]{},，。；、/]+)[^\s"'<>()\[\]{},，。；、]*)"),
           [](const QRegularExpressionMatch& m) { return scrubUrl(m.captured(0)); }, mayHoldLink),
      rule(caseless(R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"),
           fixed(QStringLiteral("********-****-****-****-************")), mayHoldUuid),
      // Share links, also right after a letter (xvless://…).
      rule(caseless(R"((ss|ssr|vmess|vless|trojan|anytls|hysteria2?|tuic|mierus?)://\S+)"),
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
      Rule{QRegularExpression(), nullptr, mayHoldDot, scrubDomains},
  };
  return list;
}

#undef TARNWICK_SECRET_KEY
#undef TARNWICK_SECRET_WORDS

// `text` with every unpaired surrogate turned into U+FFFD, so the
// expressions may take it as valid UTF-16 without checking it again.
QString validUtf16(const QString& text) {
  tSteps += text.size();
  if (text.isValidUtf16()) return text;
  QString out = text;
  for (qsizetype i = 0; i < out.size(); ++i) {
    if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
      ++i;
    } else if (out[i].isSurrogate()) {
      out[i] = QChar::ReplacementCharacter;
    }
  }
  return out;
}

}  // namespace

QString maskDiagnosticValue(const QString& value) {
  if (value.size() <= 4) return QStringLiteral("***");
  // Whole characters at each end: half a surrogate pair is no text.
  const qsizetype head = value[1].isHighSurrogate() ? 1 : 2;
  const qsizetype tail = value[value.size() - 2].isLowSurrogate() ? 1 : 2;
  return value.left(head) + QStringLiteral("***") + value.right(tail);
}

QString scrubDiagnostics(const QString& text) {
  qint64 steps = 0;
  return scrubDiagnostics(text, steps);
}

QString scrubDiagnostics(const QString& text, qint64& steps) {
  const qint64 before = tSteps;
  QString out = validUtf16(text);
  for (const Rule& rule : rules()) {
    if (!rule.mayMatch(out)) continue;
    out = rule.scan ? rule.scan(out) : replaceAll(out, rule);
  }
  steps += tSteps - before;
  return out;
}

}  // namespace tarnwick::app
