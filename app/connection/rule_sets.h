#pragma once

// The built-in rule sets, written at start into the runner's rule-set
// folder so that the core finds them there; the folder is then handed to
// the configuration builder as its geo folder. Without it the core still
// runs, only without the domestic direct rules (everything goes through
// the service), so a failure here never stops a connect.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace tarnwick::app {

class Scheduler;
class VpnBridge;

class RuleSets {
 public:
  // Reads each file of RulesR1::ruleSetFiles() from `assetFolder` and sends
  // it with "writeRuleSet", one after the other, then asks "rulesetDir".
  // The folder (empty when the runner has none), or nothing when a file
  // could not be read. Every outcome is logged.
  static QCoro::Task<std::optional<QString>> prepare(VpnBridge& vpn, Scheduler& scheduler,
                                                     QString assetFolder);
};

}  // namespace tarnwick::app
