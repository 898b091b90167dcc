#pragma once

// Opens the brand's website in the system's browser. A brand may list
// several addresses, since some may be blocked on the user's network: the
// first one that answers is opened (the first of all when none does).

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>

#include "app/base/brand_config.h"

namespace tarnwick::app {

class WebsiteEntry {
 public:
  static constexpr std::chrono::seconds kProbeLimit{4};

  // The brand lists at least one website address.
  static bool visible(const BrandConfig& brand);
  // The address that was opened, or "" when none was.
  static QCoro::Task<QString> open(BrandConfig brand);
  // One address is taken without probing; several are probed at once and
  // the first in list order that answered wins, after every probe has
  // finished (or reached its limit). None answering gives the first.
  static QCoro::Task<QString> pickReachable(QStringList urls);
};

}  // namespace tarnwick::app
