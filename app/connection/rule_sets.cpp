/*
 * Copies the rule-set assets one by one through the bridge, then asks it for their folder. The
 * first failed read or write ends the copying; it is logged and gives nothing instead of an
 * exception. Files sent before it are not taken back.
 */
#include "app/connection/rule_sets.h"

#include <QFile>
#include <stdexcept>

#include "app/async/scheduler.h"
#include "app/base/diag_log.h"
#include "app/connection/vpn_bridge.h"
#include "app/nodes/rules_r1.h"

namespace tarnwick::app {
namespace {

const QString kNoDomesticRules = QStringLiteral(" —— 这次不带国内直连规则(全部走机场)");

QByteArray readAsset(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error((path + ": " + file.errorString()).toStdString());
  }
  return file.readAll();
}

}  // namespace

QCoro::Task<std::optional<QString>> RuleSets::prepare(VpnBridge& vpn, Scheduler& scheduler,
                                                      QString assetFolder) {
  // Steady time, so a change of the wall clock cannot distort the logged duration.
  const qint64 began = scheduler.steadyMs();
  try {
    for (const QString& name : RulesR1::ruleSetFiles()) {
      QByteArray bytes = readAsset(assetFolder + name);
      co_await vpn.writeRuleSet(name, std::move(bytes));
    }
  } catch (const std::exception& e) {
    DiagLog::add("分流数据没能落盘:" + QString::fromUtf8(e.what()) + kNoDomesticRules);
    co_return std::nullopt;
  }
  DiagLog::add("分流数据: 落盘耗时 " + QString::number(scheduler.steadyMs() - began) + "ms");
  const QString dir = co_await vpn.rulesetDir();
  // An empty folder is only logged and still returned, so callers must check for it as well as for
  // nothing.
  if (dir.isEmpty()) DiagLog::add("分流数据:拿不到规则集目录" + kNoDomesticRules);
  co_return dir;
}

}  // namespace tarnwick::app
