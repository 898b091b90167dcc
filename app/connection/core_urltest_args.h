#pragma once

// The proxy core's latency-test command line, shared by the latency round
// and the single-server retest:
//
//   -urltest -c FILE [-urltest-targets A,B] [-urltest-mode M]
//            [-clock-offset-ms N] [-urltest-only TAG]
//
// The brand's test addresses and mode have no built-in values: without
// them the core uses its own defaults.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

#include "app/base/brand_config.h"

namespace tarnwick::app {

// The brand's test addresses, trimmed, empty ones dropped, joined with ",";
// empty when none remain.
QString urlTestTargets(const BrandConfig& brand);

// The arguments for a run over `configPath`. `clockOffsetMs` is the clock
// correction handed to the core (clockCorrectionMs()); 0 leaves it out.
// `onlyTag` limits the run to one server (a retest).
QStringList coreUrlTestArgs(const QString& configPath, const BrandConfig& brand,
                            qint64 clockOffsetMs,
                            const std::optional<QString>& onlyTag = std::nullopt);

}  // namespace tarnwick::app
