/*
 * Turns what a user types as a routing rule into a canonical value, and turns lists of such rules
 * into core rule lines, DNS rule objects, a fingerprint and stored JSON. Each kind has its own
 * normaliser, which yields either a value or an error code. Code further along relies on that
 * canonical form: sorting reads prefix lengths and port ranges out of the value, and line building
 * pastes it in unescaped. So a list should pass through sanitize before ordered, ruleLines or
 * directDnsRules. Loading does this itself, while saving rereads the stored text first to carry
 * over entries whose kind or action has no enumerator here.
 */
#include "app/nodes/custom_rules.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "app/base/code_unit_order.h"
#include "app/base/json_text.h"
#include "app/base/store.h"
#include "app/l10n/app_loc.h"
#include "app/net/ip_literal.h"
#include "app/nodes/rules_r1.h"

namespace tarnwick::app {

using nlohmann::ordered_json;

namespace {

// The length limits apply to the cleaned text, not to the raw input, so a long URL around a short
// host still passes.
constexpr int kMaxDomainLength = 253;
constexpr int kMaxKeywordLength = 63;
constexpr int kMaxProcessLength = 128;
// Counts the pieces as typed, before overlapping ranges are merged.
constexpr int kMaxPortItems = 16;

// Positions must match the RuleKind enumerators: names are looked up by enumerator value, and an
// index found here is cast back to the enum. The same words are written to storage, so renaming
// one makes existing entries unreadable as rules.
const QStringList kKindNames = {"domain", "keyword", "ipCidr", "domainFull", "port", "process"};
const QStringList kActionNames = {"proxy", "direct", "reject"};
// Indexed by RuleInputError value, so a new enumerator needs its name at the same position.
const QStringList kErrorNames = {"empty",     "tooLong",    "notAscii",       "looksLikeIp",
                                 "badDomain", "badKeyword", "badIp",          "badPrefix",
                                 "badPort",   "badProcess", "wildcardInFull", "looksLikeProcess"};

RuleNormalized ok(const QString& value) { return {value, std::nullopt}; }
RuleNormalized fail(RuleInputError error) { return {std::nullopt, error}; }

// The bound is 126 rather than 127, so the DEL control character is refused along with everything
// beyond ASCII.
bool hasNonAscii(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 126; });
}

// Reads an optionally signed decimal integer; nothing for anything else.
std::optional<qint64> readInteger(const QString& text) {
  // Eighteen digits always fit in a qint64, so the conversion below cannot overflow. "\z" is used
  // because "$" would also accept a trailing newline.
  static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]{1,18}\\z"));
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  return text.toLongLong();
}

RuleNormalized domainRule(const QString& raw) {
  static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.\\-]*://"));
  // The host part may not contain a colon, so an IPv6 address keeps all its groups and is
  // recognised as an address further down instead of losing its last group as a port.
  static const QRegularExpression hostPort(QStringLiteral("^([^:]*):([0-9]{1,5})\\z"));
  static const QRegularExpression label(QStringLiteral("^[a-z0-9_]([a-z0-9_-]{0,61}[a-z0-9_])?\\z"));
  static const QRegularExpression letter(QStringLiteral("[a-z]"));

  QString text = raw.trimmed().toLower();
  if (text.isEmpty()) return fail(RuleInputError::empty);
  text.remove(scheme);
  // The path goes before the user part is looked for; otherwise an "@" inside a path or query
  // would be taken for the end of the user name.
  const int cut = text.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
  if (cut >= 0) text.truncate(cut);
  const int at = text.lastIndexOf(QLatin1Char('@'));
  if (at >= 0) text = text.mid(at + 1);
  if (auto m = hostPort.match(text); m.hasMatch()) text = m.captured(1);
  // Cut every leading "*.", "+." and then ".", in one step: a long paste
  // must not be copied once per prefix.
  qsizetype start = 0;
  // Only the offset moves here, so "+.*.a.com" goes from 0 to 2 to 4 and the text is cut once
  // afterwards.
  while (QStringView(text).mid(start).startsWith(u"*.") ||
         QStringView(text).mid(start).startsWith(u"+.")) {
    start += 2;
  }
  while (start < text.size() && text[start] == u'.') ++start;
  text.remove(0, start);
  while (text.endsWith(QLatin1Char('.'))) text.chop(1);

  if (text.isEmpty()) return fail(RuleInputError::empty);
  if (text.size() > kMaxDomainLength) return fail(RuleInputError::tooLong);
  if (hasNonAscii(text)) return fail(RuleInputError::notAscii);

  // The brackets are dropped only for the address test; the label check below still sees the text
  // with them and refuses it.
  QString bare = text;
  if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']'))) {
    bare = bare.mid(1, bare.size() - 2);
  }
  if (IpLiteral::parse(bare)) return fail(RuleInputError::looksLikeIp);

  // Empty parts are kept, so "a..b" yields an empty label that the pattern refuses. A single label
  // such as "localhost" is refused by the count.
  const QStringList labels = text.split(QLatin1Char('.'));
  if (labels.size() < 2) return fail(RuleInputError::badDomain);
  for (const QString& l : labels) {
    // One first character, up to 61 in the middle and one last make the 63-character limit for a
    // label; a hyphen may not stand at either end.
    if (!label.match(l).hasMatch()) return fail(RuleInputError::badDomain);
  }
  // A name whose last label has no letter, such as "shop.123", is reported as address-like even
  // though the parser above did not accept it.
  if (!labels.last().contains(letter)) return fail(RuleInputError::looksLikeIp);
  return ok(text);
}

// An exact-name rule must not quietly widen or change meaning, so a leading wildcard or dot is an
// error here, where domainRule would simply strip it. Everything else is left to domainRule, which
// starts again from the raw text.
RuleNormalized domainFullRule(const QString& raw) {
  // Unlike the pattern in domainRule this one accepts capitals, because the text has not been
  // lower-cased at this point.
  static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.\\-]*://"));
  QString text = raw.trimmed();
  text.remove(scheme);
  if (text.startsWith(QLatin1Char('*')) || text.startsWith(QStringLiteral("+.")) ||
      text.startsWith(QLatin1Char('.'))) {
    return fail(RuleInputError::wildcardInFull);
  }
  return domainRule(raw);
}

// The more specific errors are tested first, so badKeyword is left for a single character or for
// ASCII characters outside letters, digits, dot, underscore and hyphen.
RuleNormalized keywordRule(const QString& raw) {
  static const QRegularExpression allowed(QStringLiteral("^[a-z0-9._-]+\\z"));
  const QString text = raw.trimmed().toLower();
  if (text.isEmpty()) return fail(RuleInputError::empty);
  if (text.size() > kMaxKeywordLength) return fail(RuleInputError::tooLong);
  if (hasNonAscii(text)) return fail(RuleInputError::notAscii);
  if (text.size() < 2 || !allowed.match(text).hasMatch()) return fail(RuleInputError::badKeyword);
  return ok(text);
}

RuleNormalized cidrRule(const QString& raw) {
  const QString text = raw.trimmed();
  if (text.isEmpty()) return fail(RuleInputError::empty);

  QString address = text;
  std::optional<qint64> prefix;
  const int slash = text.indexOf(QLatin1Char('/'));
  if (slash >= 0) {
    address = text.left(slash).trimmed();
    // A slash with nothing or no number after it is an error, not a missing prefix. Signed numbers
    // are read too and left to the range check below.
    prefix = readInteger(text.mid(slash + 1).trimmed());
    if (!prefix) return fail(RuleInputError::badPrefix);
  }
  if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']'))) {
    address = address.mid(1, address.size() - 2);
  }
  // A "%" introduces an IPv6 zone, which has no place in a routing range.
  if (address.contains(QLatin1Char('%'))) return fail(RuleInputError::badIp);
  auto ip = IpLiteral::parse(address);
  if (!ip) return fail(RuleInputError::badIp);

  if (ip->isV4Mapped()) {
    if (prefix) {
      if (*prefix < 96) return fail(RuleInputError::badPrefix);
      *prefix -= 96;
    }
    ip = ip->mappedV4();
  }
  const int bits = ip->bitLength();
  const qint64 length = prefix.value_or(bits);
  // Length 0 is refused because it would cover every address. The check runs on the 64-bit value,
  // before it is narrowed to int.
  if (length < 1 || length > bits) return fail(RuleInputError::badPrefix);
  ip->clearHostBits(static_cast<int>(length));
  return ok(ip->toString() + QLatin1Char('/') + QString::number(length));
}

// Accepts lists in many notations and returns sorted, merged ranges joined by "/". For example
// "443-440, 80 441–450" splits into 443-440, 80 and 441-450; the first is turned round to 440-443,
// and sorting and merging give "80/440-450".
RuleNormalized portRule(const QString& raw) {
  // The pattern also swallows the spaces around a dash. Since whitespace separates items, this
  // replacement has to come before the split, or "80 - 90" would fall into three pieces.
  static const QRegularExpression dashes(QStringLiteral("\\s*[-–—~～－−]+\\s*"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression separators(QStringLiteral("[/,，、\\s]+"),
                                             QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression item(QStringLiteral("^([0-9]{1,5})(?:-([0-9]{1,5}))?\\z"));

  QString text = raw.trimmed();
  // Full-width digits and slashes, as East Asian input methods produce them, are mapped to ASCII
  // because the item pattern accepts only 0 to 9.
  for (QChar& c : text) {
    if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19) {
      c = QChar(u'0' + (c.unicode() - 0xFF10));
    } else if (c == QChar(u'／')) {
      c = QLatin1Char('/');
    }
  }
  text.replace(dashes, QStringLiteral("-"));
  const QStringList pieces = text.split(separators, Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return fail(RuleInputError::empty);
  if (pieces.size() > kMaxPortItems) return fail(RuleInputError::tooLong);

  QList<QPair<int, int>> ranges;
  for (const QString& piece : pieces) {
    const auto m = item.match(piece);
    // At most five digits are matched, so toInt cannot overflow; a number such as 99999 passes
    // here and is caught by the range check.
    if (!m.hasMatch()) return fail(RuleInputError::badPort);
    int a = m.captured(1).toInt();
    int b = m.captured(2).isEmpty() ? a : m.captured(2).toInt();
    if (a > b) std::swap(a, b);
    // After the swap a is the smaller end, so testing one bound on each end covers both.
    if (a < 1 || b > 65535) return fail(RuleInputError::badPort);
    ranges.append({a, b});
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  QList<QPair<int, int>> merged;
  for (const auto& r : ranges) {
    // The "+ 1" also joins neighbours: 80-81 and 82 become 80-82. Taking the larger end keeps
    // 1-100 whole when 20-30 follows it. This works only because the ranges are sorted by their
    // start.
    if (!merged.isEmpty() && r.first <= merged.last().second + 1) {
      merged.last().second = std::max(merged.last().second, r.second);
    } else {
      merged.append(r);
    }
  }
  // A rule for every port would restrict nothing. Testing after the merge also catches the full
  // range written in parts, such as "1-5000,5001-65535".
  if (merged.size() == 1 && merged[0].first == 1 && merged[0].second == 65535) {
    return fail(RuleInputError::badPort);
  }
  QStringList parts;
  for (const auto& r : merged) {
    parts.append(r.first == r.second ? QString::number(r.first)
                                     : QStringLiteral("%1-%2").arg(r.first).arg(r.second));
  }
  return ok(parts.join(QLatin1Char('/')));
}

// The name is later placed inside a nested, comma-separated rule expression, so commas are refused
// and parentheses must balance. "App (x64)" passes, while "a)(b" fails at the first ")" because
// the depth drops below zero.
RuleNormalized processRule(const QString& raw) {
  const QString text = raw.trimmed();
  if (text.isEmpty()) return fail(RuleInputError::empty);
  int depth = 0;
  for (QChar c : text) {
    if (c.unicode() < 32 || c.unicode() == 127 || QStringLiteral(",/\\:*?\"<>|").contains(c)) {
      return fail(RuleInputError::badProcess);
    }
    if (c == QLatin1Char('(')) ++depth;
    if (c == QLatin1Char(')') && --depth < 0) return fail(RuleInputError::badProcess);
  }
  if (depth != 0) return fail(RuleInputError::badProcess);
  // The core matches the name of the program's file as the system reports
  // it, which here carries no ".exe": the name stays as typed.
  if (text.size() > kMaxProcessLength) return fail(RuleInputError::tooLong);
  return ok(text);
}

// The action is not part of the key, so the same value with a different action counts as a
// duplicate. Case is folded only in the key; the stored process name keeps its spelling.
QString duplicateKey(RuleKind kind, const QString& value) {
  return ruleKindName(kind) + QLatin1Char('|') +
         (kind == RuleKind::process ? value.toLower() : value);
}

// Evaluation order, kept apart from the enumerator order because the enumerator values index the
// name table.
int kindRank(RuleKind kind) {
  switch (kind) {
    case RuleKind::domainFull:
      return 0;
    case RuleKind::domain:
      return 1;
    case RuleKind::keyword:
      return 2;
    case RuleKind::ipCidr:
      return 3;
    case RuleKind::port:
      return 4;
    case RuleKind::process:
      return 5;
  }
  return 6;
}

// Returns 0 when there is no slash, which places such a value behind every real prefix.
int cidrPrefix(const QString& value) {
  const int slash = value.indexOf(QLatin1Char('/'));
  return slash < 0 ? 0 : value.mid(slash + 1).toInt();
}

// Counts the ports covered: "80/440-450" gives 1 + 11 = 12. Overlaps would be counted twice, so
// the value must already be merged by portRule.
qint64 portCount(const QString& value) {
  qint64 count = 0;
  for (const QString& piece : value.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    const int dash = piece.indexOf(QLatin1Char('-'));
    if (dash < 0) {
      count += 1;
    } else {
      count += piece.mid(dash + 1).toInt() - piece.left(dash).toInt() + 1;
    }
  }
  return count;
}

// These are the spellings used in core rule lines, which differ in case from the stored names that
// ruleActionName gives.
QString targetOf(RuleAction action) {
  switch (action) {
    case RuleAction::proxy:
      return QStringLiteral("proxy");
    case RuleAction::direct:
      return QStringLiteral("DIRECT");
    case RuleAction::reject:
      return QStringLiteral("REJECT");
  }
  return QStringLiteral("proxy");
}

// Keeps keyword, port and process rules away from LAN destinations.
const QString& lanExclusion() {
  // Built once on first use and then shared; returning a reference is fine because the string is
  // static. With items A and B the result is "(NOT,((OR,(A,B))))", where each item brings its own
  // parentheses.
  static const QString text = [] {
    QStringList items;
    for (const QString& range : RulesR1::lanRanges()) {
      items.append(QStringLiteral("(%1,%2,no-resolve)").arg(RulesR1::cidrRuleType(range), range));
    }
    for (const QString& suffix : RulesR1::lanSuffixes()) {
      items.append(QStringLiteral("(DOMAIN-SUFFIX,%1)").arg(suffix));
    }
    return QStringLiteral("(NOT,((OR,(") + items.join(QLatin1Char(',')) + QStringLiteral("))))");
  }();
  return text;
}

// The dot is part of the suffix test, so "nas.lan" matches "lan" but "mylan" does not.
bool isLocalName(const QString& value) {
  static const QStringList names = {"lan",       "local",    "localdomain",
                                    "localhost", "internal", "home.arpa"};
  for (const QString& name : names) {
    if (value == name || value.endsWith(QLatin1Char('.') + name)) return true;
  }
  return false;
}

// Unknown entry: an object with text "k", "v" and "a" naming a kind or
// action this version does not know.
bool isUnknownEntry(const ordered_json& value) {
  // Complements CustomRule::fromJson: that accepts an entry only when both names are known, this
  // only when at least one is not. No entry can therefore be both a rule and an unknown entry, and
  // saving does not write it twice.
  if (!value.is_object()) return false;
  const auto k = value.find("k");
  const auto v = value.find("v");
  const auto a = value.find("a");
  if (k == value.end() || v == value.end() || a == value.end()) return false;
  if (!k->is_string() || !v->is_string() || !a->is_string()) return false;
  return !ruleKindFromName(*json_text::stringOf(*k)) ||
         !ruleActionFromName(*json_text::stringOf(*a));
}

}  // namespace

QString ruleKindName(RuleKind kind) { return kKindNames.value(static_cast<int>(kind)); }
QString ruleActionName(RuleAction action) { return kActionNames.value(static_cast<int>(action)); }
QString ruleInputErrorName(RuleInputError error) {
  return kErrorNames.value(static_cast<int>(error));
}

QString ruleInputErrorText(RuleInputError error) {
  switch (error) {
    case RuleInputError::empty:
      return L().rulesErrEmpty();
    case RuleInputError::tooLong:
      return L().rulesErrTooLong();
    case RuleInputError::notAscii:
      return L().rulesErrNotAscii();
    case RuleInputError::looksLikeIp:
      return L().rulesErrLooksLikeIp();
    case RuleInputError::badDomain:
      return L().rulesErrBadDomain();
    case RuleInputError::badKeyword:
      return L().rulesErrBadKeyword();
    case RuleInputError::badIp:
      return L().rulesErrBadIp();
    case RuleInputError::badPrefix:
      return L().rulesErrBadPrefix();
    case RuleInputError::badPort:
      return L().rulesErrBadPort();
    case RuleInputError::badProcess:
      return L().rulesErrBadProcess();
    case RuleInputError::wildcardInFull:
      return L().rulesErrWildcardInFull();
    case RuleInputError::looksLikeProcess:
      return L().rulesErrLooksLikeProcess();
  }
  return L().rulesErrEmpty();
}

QString ruleDuplicateText() { return L().rulesErrDuplicate(); }

// The comparison is case-sensitive and exact, so "Domain" is not a kind.
std::optional<RuleKind> ruleKindFromName(const QString& name) {
  const int index = kKindNames.indexOf(name);
  if (index < 0) return std::nullopt;
  return static_cast<RuleKind>(index);
}

std::optional<RuleAction> ruleActionFromName(const QString& name) {
  const int index = kActionNames.indexOf(name);
  if (index < 0) return std::nullopt;
  return static_cast<RuleAction>(index);
}

QString CustomRule::toString() const {
  return ruleKindName(kind) + QLatin1Char(':') + value + QChar(u'→') + ruleActionName(action);
}

ordered_json CustomRule::toJson() const {
  ordered_json json = ordered_json::object();
  json["k"] = json_text::utf8(ruleKindName(kind));
  json["v"] = json_text::utf8(value);
  json["a"] = json_text::utf8(ruleActionName(action));
  return json;
}

// Other keys in the object are ignored and are not written back by toJson.
std::optional<CustomRule> CustomRule::fromJson(const ordered_json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto k = json.find("k");
  const auto v = json.find("v");
  const auto a = json.find("a");
  if (k == json.end() || v == json.end() || a == json.end()) return std::nullopt;
  const auto kindText = json_text::stringOf(*k);
  const auto valueText = json_text::stringOf(*v);
  const auto actionText = json_text::stringOf(*a);
  if (!kindText || !valueText || !actionText) return std::nullopt;
  const auto kind = ruleKindFromName(*kindText);
  const auto action = ruleActionFromName(*actionText);
  if (!kind || !action) return std::nullopt;
  return CustomRule{*kind, *valueText, *action};
}

RuleNormalized CustomRules::normalize(RuleKind kind, const QString& raw) {
  switch (kind) {
    case RuleKind::domain:
      return domainRule(raw);
    case RuleKind::domainFull:
      return domainFullRule(raw);
    case RuleKind::keyword:
      return keywordRule(raw);
    case RuleKind::ipCidr:
      return cidrRule(raw);
    case RuleKind::port:
      return portRule(raw);
    case RuleKind::process:
      return processRule(raw);
  }
  return fail(RuleInputError::empty);
}

// Values are normalised before they are compared, so "Example.com" and "example.com" collide. The
// first one wins even if a later one has another action, and only kept rules count towards the
// limit.
QList<CustomRule> CustomRules::sanitize(const QList<CustomRule>& rules) {
  QList<CustomRule> kept;
  QSet<QString> seen;
  for (const CustomRule& rule : rules) {
    if (kept.size() >= kMaxRules) break;
    const auto normalized = normalize(rule.kind, rule.value);
    if (!normalized.value) continue;
    const QString key = duplicateKey(rule.kind, *normalized.value);
    if (seen.contains(key)) continue;
    seen.insert(key);
    kept.append(CustomRule{rule.kind, *normalized.value, rule.action});
  }
  return kept;
}

// Sorts by kind first, then by how narrow the rule is. It reads the values in their normalised
// form and does not clean them itself.
QList<CustomRule> CustomRules::ordered(const QList<CustomRule>& rules) {
  QList<CustomRule> sorted = rules;
  // A stable sort keeps the original position as the last key.
  std::stable_sort(sorted.begin(), sorted.end(), [](const CustomRule& a, const CustomRule& b) {
    const int ra = kindRank(a.kind);
    const int rb = kindRank(b.kind);
    if (ra != rb) return ra < rb;
    switch (a.kind) {
      case RuleKind::ipCidr:
        // Longer prefix first, so a /24 is tested before a /8 that contains it.
        return cidrPrefix(a.value) > cidrPrefix(b.value);
      case RuleKind::port:
        // Fewer ports first, so a rule for 443 alone comes ahead of one for 1-1024.
        return portCount(a.value) < portCount(b.value);
      case RuleKind::domain:
      case RuleKind::domainFull:
      case RuleKind::keyword:
        // Longer text first, so "a.example.com" is tested before "example.com", which would match
        // the same hosts.
        return a.value.size() > b.value.size();
      case RuleKind::process:
        return false;
    }
    return false;
  });
  return sorted;
}

// Values go in without escaping, so a stray comma or parenthesis would change the structure of the
// line; normalising beforehand rules that out. A direct rule for "example.com" gives
// "DOMAIN-SUFFIX,example.com,DIRECT".
QStringList CustomRules::ruleLines(const QList<CustomRule>& rules) {
  QStringList lines;
  for (const CustomRule& rule : ordered(rules)) {
    const QString target = targetOf(rule.action);
    switch (rule.kind) {
      case RuleKind::domain:
        lines.append(QStringLiteral("DOMAIN-SUFFIX,%1,%2").arg(rule.value, target));
        break;
      case RuleKind::domainFull:
        lines.append(QStringLiteral("DOMAIN,%1,%2").arg(rule.value, target));
        break;
      case RuleKind::ipCidr:
        // "no-resolve" keeps the core from looking up a host name merely to test it against an
        // address range.
        lines.append(RulesR1::cidrRuleType(rule.value) + QLatin1Char(',') + rule.value +
                     QLatin1Char(',') + target + QStringLiteral(",no-resolve"));
        break;
      case RuleKind::keyword:
        lines.append(QStringLiteral("AND,((DOMAIN-KEYWORD,") + rule.value +
                     QStringLiteral("),(NOT,((OR,((DOMAIN-REGEX,^[0-9.]+$),(DOMAIN-REGEX,:))))),") +
                     lanExclusion() + QStringLiteral("),") + target);
        break;
      case RuleKind::port:
        lines.append(QStringLiteral("AND,((DST-PORT,") + rule.value + QStringLiteral("),") +
                     lanExclusion() + QStringLiteral("),") + target);
        break;
      case RuleKind::process:
        // Joined by concatenation rather than arg(), because a process name may contain "%1",
        // which arg() would treat as a placeholder.
        lines.append(QStringLiteral("AND,((PROCESS-NAME,") + rule.value + QStringLiteral("),") +
                     lanExclusion() + QStringLiteral("),") + target);
        break;
    }
  }
  return lines;
}

// Collects names into at most one object per match type, in the order full, suffix, keyword.
// Address, port and process rules hold no name to look up, so they are skipped.
QList<ordered_json> CustomRules::directDnsRules(const QList<CustomRule>& rules) {
  ordered_json full = ordered_json::array();
  ordered_json suffix = ordered_json::array();
  ordered_json keyword = ordered_json::array();
  for (const CustomRule& rule : ordered(rules)) {
    if (rule.action != RuleAction::direct) continue;
    switch (rule.kind) {
      case RuleKind::domainFull:
        // Names of the local network are left out, since a resolver outside it could not answer
        // for them.
        if (!isLocalName(rule.value)) full.push_back(json_text::utf8(rule.value));
        break;
      case RuleKind::domain:
        if (!isLocalName(rule.value)) suffix.push_back(json_text::utf8(rule.value));
        break;
      case RuleKind::keyword:
        keyword.push_back(json_text::utf8(rule.value));
        break;
      default:
        break;
    }
  }
  QList<ordered_json> out;
  auto add = [&out](const char* key, const ordered_json& list) {
    // An empty list produces no object, so without direct name rules the result is empty.
    if (list.empty()) return;
    ordered_json rule = ordered_json::object();
    rule[key] = list;
    rule["server"] = "cn";
    out.append(rule);
  };
  add("domain_full", full);
  add("domain_suffix", suffix);
  add("domain_keyword", keyword);
  return out;
}

// Cleaning first makes differences in spelling, such as capitals in a domain, disappear, and
// sorting removes the list order. The action is included, so switching a rule from proxy to direct
// changes the result.
QString CustomRules::fingerprint(const QList<CustomRule>& rules) {
  QStringList lines;
  for (const CustomRule& rule : sanitize(rules)) {
    lines.append(ruleKindName(rule.kind) + QLatin1Char('|') + rule.value + QLatin1Char('|') +
                 ruleActionName(rule.action));
  }
  sortByCodeUnits(lines);
  return lines.join(QLatin1Char('\n'));
}

// Rules are written as given, without cleaning. Unknown entries always go to the end, so their
// position among the rules is not preserved.
QString CustomRules::encode(const QList<CustomRule>& rules, const QList<ordered_json>& unknown) {
  ordered_json list = ordered_json::array();
  for (const CustomRule& rule : rules) list.push_back(rule.toJson());
  for (const ordered_json& entry : unknown) list.push_back(entry);
  return json_text::compact(list);
}

// Elements that are not readable rules are skipped one by one and do not spoil the rest. The final
// sanitize applies the current checks to older stored values as well.
QList<CustomRule> CustomRules::decode(const QString& stored) {
  if (stored.isEmpty()) return {};
  const auto json = json_text::parse(stored);
  if (!json || !json->is_array()) return {};
  QList<CustomRule> rules;
  for (const ordered_json& element : *json) {
    if (auto rule = CustomRule::fromJson(element)) rules.append(*rule);
  }
  return sanitize(rules);
}

QCoro::Task<QList<CustomRule>> CustomRules::load() {
  co_return decode(co_await Store::getCustomRulesText());
}

// The list is taken by value because the coroutine suspends before using it, and a reference could
// outlive the caller's list. The old text must be read before the write, which replaces the
// unknown entries along with everything else.
QCoro::Task<> CustomRules::save(QList<CustomRule> rules) {
  const auto unknown = unknownEntries(co_await Store::getCustomRulesText());
  co_await Store::saveCustomRulesText(encode(rules, unknown));
}

// Entries are returned unchanged, including any extra keys, so encode can write them back as they
// were.
QList<ordered_json> CustomRules::unknownEntries(const QString& stored) {
  if (stored.isEmpty()) return {};
  const auto json = json_text::parse(stored);
  if (!json || !json->is_array()) return {};
  QList<ordered_json> entries;
  for (const ordered_json& element : *json) {
    if (entries.size() >= kMaxRules) break;
    if (isUnknownEntry(element)) entries.append(element);
  }
  return entries;
}

// Expects a value that normalize has already produced; raw text such as "Example.com" would not
// match the stored "example.com". The action plays no part.
bool CustomRules::isDuplicate(const QList<CustomRule>& rules, RuleKind kind, const QString& value) {
  const QString key = duplicateKey(kind, value);
  return std::any_of(rules.begin(), rules.end(), [&](const CustomRule& rule) {
    return duplicateKey(rule.kind, rule.value) == key;
  });
}

// Needed beside normalize because "setup.exe" is a well-formed domain with two labels and would
// pass there. The text is not trimmed here, so a trailing space would hide the ending.
std::optional<RuleInputError> CustomRules::editorCheck(RuleKind kind, const QString& value) {
  const bool nameKind =
      kind == RuleKind::domain || kind == RuleKind::domainFull || kind == RuleKind::keyword;
  if (nameKind && value.toLower().endsWith(QStringLiteral(".exe"))) {
    return RuleInputError::looksLikeProcess;
  }
  return std::nullopt;
}

}  // namespace tarnwick::app
