#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarnwick::app {

// Enumerator order is the index order the editor and stored data rely on.
enum class RuleKind { domain, keyword, ipCidr, domainFull, port, process };
enum class RuleAction { proxy, direct, reject };
enum class RuleInputError {
  empty,
  tooLong,
  notAscii,
  looksLikeIp,
  badDomain,
  badKeyword,
  badIp,
  badPrefix,
  badPort,
  badProcess,
  wildcardInFull,
  looksLikeProcess,
};

// Names exactly as stored ("domain", "ipCidr", "proxy", ...).
QString ruleKindName(RuleKind kind);
QString ruleActionName(RuleAction action);
QString ruleInputErrorName(RuleInputError error);
std::optional<RuleKind> ruleKindFromName(const QString& name);
std::optional<RuleAction> ruleActionFromName(const QString& name);

// What the rule editor shows for a failed check, in the current language.
QString ruleInputErrorText(RuleInputError error);
// What the rule editor shows when the list already holds the same rule.
QString ruleDuplicateText();

// One user routing rule. `value` is the normalised value once the rule has
// passed CustomRules::sanitize.
struct CustomRule {
  RuleKind kind = RuleKind::domain;
  QString value;
  RuleAction action = RuleAction::proxy;

  friend bool operator==(const CustomRule&, const CustomRule&) = default;

  // kind name + ":" + value + "→" + action name
  QString toString() const;

  // {"k": kind, "v": value, "a": action}, keys in this order.
  nlohmann::ordered_json toJson() const;
  // A rule when `json` is an object with a known "k", a known "a" and a text
  // "v" (taken unchanged, not normalised).
  static std::optional<CustomRule> fromJson(const nlohmann::ordered_json& json);
};

// Outcome of normalising what the user typed: exactly one side is set.
struct RuleNormalized {
  std::optional<QString> value;
  std::optional<RuleInputError> error;
};

// Operations on lists of user routing rules.
class CustomRules {
 public:
  static constexpr int kMaxRules = 300;

  static RuleNormalized normalize(RuleKind kind, const QString& raw);

  // Normalises every rule, drops invalid ones and later duplicates, and keeps
  // at most kMaxRules.
  static QList<CustomRule> sanitize(const QList<CustomRule>& rules);

  // The rules in evaluation order (most specific first, stable).
  static QList<CustomRule> ordered(const QList<CustomRule>& rules);

  // One core rule line per rule, in evaluation order.
  static QStringList ruleLines(const QList<CustomRule>& rules);

  // DNS rule objects that send the names of direct rules to the domestic
  // resolver ("cn").
  static QList<nlohmann::ordered_json> directDnsRules(const QList<CustomRule>& rules);

  // Order-independent fingerprint of the cleaned rules; "" for no rules.
  static QString fingerprint(const QList<CustomRule>& rules);

  // Stored form: compact JSON array of the rules followed by the unknown
  // entries carried over from the previous stored text.
  static QString encode(const QList<CustomRule>& rules,
                        const QList<nlohmann::ordered_json>& unknown = {});
  // Never fails: anything unreadable gives an empty list.
  static QList<CustomRule> decode(const QString& stored);

  // The user's rules as the store keeps them (decoded).
  static QCoro::Task<QList<CustomRule>> load();
  // Stores `rules`, keeping stored entries this version does not understand.
  static QCoro::Task<> save(QList<CustomRule> rules);
  // Stored entries of a kind or action this version does not know (objects
  // with text "k", "v" and "a"), at most kMaxRules of them.
  static QList<nlohmann::ordered_json> unknownEntries(const QString& stored);

  // True when a rule of `kind` already has `value` (process names compared
  // without regard to case).
  static bool isDuplicate(const QList<CustomRule>& rules, RuleKind kind, const QString& value);

  // looksLikeProcess for a domain, full-domain or keyword value ending in
  // ".exe", otherwise nothing.
  static std::optional<RuleInputError> editorCheck(RuleKind kind, const QString& value);
};

}  // namespace tarnwick::app
