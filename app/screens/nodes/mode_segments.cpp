/*
 * Builds the routing-mode segments, pairing each translated label with a fixed, untranslated mode
 * value.
 */
#include "app/screens/nodes/mode_segments.h"

#include "app/l10n/app_loc.h"

namespace tarnwick::app {

QList<SegmentedBar::Item> kModeSegments() {
  return {{Icon::routeFork, L().homeModeRuleFull(), QStringLiteral("Rule")},
          {Icon::globe, L().homeModeGlobalFull(), QStringLiteral("Global")}};
}

}  // namespace tarnwick::app
