#pragma once

// Brings the brand configuration up to date at start-up: the asset with the
// first remote copy that answers merged over it. The configuration itself
// and its rules live in app/base/brand_config.h; fetching sits here, above
// the network client.

#include <QCoro/QCoroTask>
#include <QStringList>
#include <optional>

#include "app/base/brand_config.h"

namespace tarnwick::app {

class BrandConfigLoader {
 public:
  using Json = BrandConfig::Json;

  // The asset merged with the fastest remote copy (https only, 5 s). Throws
  // BrandConfigError when the asset has the wrong shape.
  static QCoro::Task<BrandConfig> load();
  // The same with the asset given (nothing: no asset), for tests.
  static QCoro::Task<BrandConfig> loadWith(std::optional<Json> asset);

  // The first remote copy that yields an object, within 5 s; nothing when
  // none does. Only https addresses are asked.
  static QCoro::Task<std::optional<Json>> fetchRemote(const QStringList& urls);
};

}  // namespace tarnwick::app
