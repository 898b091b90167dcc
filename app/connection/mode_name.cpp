/*
 * Translates the three known routing modes by exact, case-sensitive match and passes other text
 * through.
 */
#include "app/connection/mode_name.h"

#include "app/l10n/app_loc.h"

namespace tarnwick::app {

QString modeName(const QString& mode) {
  if (mode == u"Rule") return L().homeModeRule();
  if (mode == u"Global") return L().homeModeGlobal();
  if (mode == u"Direct") return L().homeModeDirect();
  return mode;
}

}  // namespace tarnwick::app
