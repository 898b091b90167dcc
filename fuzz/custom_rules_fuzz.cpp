// The user's routing rules: stored text in the preference file, and what the
// rule editor is given to type. Entries this version does not know survive a
// save; cleaning is a fixed point and keeps normalised values normal; the
// fingerprint does not depend on the order; and every cleaned rule becomes
// one rule line of the core, never broken over two.

#include <algorithm>

#include "app/nodes/custom_rules.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

TARNWICK_FUZZ_ENTRY {
  const QString stored = tarnwick::fuzz::textOf(data, size);
  const QList<CustomRule> rules = CustomRules::decode(stored);
  const QList<nlohmann::ordered_json> unknown = CustomRules::unknownEntries(stored);
  const QString saved = CustomRules::encode(rules, unknown);
  FUZZ_CHECK(CustomRules::decode(saved) == rules);
  FUZZ_CHECK(CustomRules::unknownEntries(saved) == unknown);

  const QList<CustomRule> clean = CustomRules::sanitize(rules);
  FUZZ_CHECK(clean.size() <= CustomRules::kMaxRules);
  FUZZ_CHECK(CustomRules::sanitize(clean) == clean);
  for (const CustomRule& rule : clean) {
    FUZZ_CHECK(CustomRules::normalize(rule.kind, rule.value).value == rule.value);
  }
  QList<CustomRule> reversed = clean;
  std::reverse(reversed.begin(), reversed.end());
  FUZZ_CHECK(CustomRules::fingerprint(reversed) == CustomRules::fingerprint(clean));
  const auto lines = CustomRules::ruleLines(clean);
  FUZZ_CHECK(lines.size() == clean.size());
  for (const auto& line : lines) {
    FUZZ_CHECK(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')));
  }
  CustomRules::directDnsRules(clean);

  for (const QString& typed : stored.split(QLatin1Char('\n'))) {
    for (const RuleKind kind : {RuleKind::domain, RuleKind::keyword, RuleKind::ipCidr,
                                RuleKind::domainFull, RuleKind::port, RuleKind::process}) {
      const RuleNormalized normal = CustomRules::normalize(kind, typed);
      FUZZ_CHECK(normal.value.has_value() != normal.error.has_value());
      if (normal.value) {
        FUZZ_CHECK(CustomRules::normalize(kind, *normal.value).value == normal.value);
        CustomRules::editorCheck(kind, *normal.value);
        CustomRules::ruleLines({CustomRule{kind, *normal.value, RuleAction::direct}});
      }
    }
  }
  return 0;
}
