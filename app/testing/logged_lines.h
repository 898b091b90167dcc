#pragma once

// The diagnostic log's lines as written, without their time stamps, for
// tests that check what was logged.

#include <QStringList>

#include "app/base/diag_log.h"

namespace tarnwick::app {

inline QStringList loggedLines() {
  QStringList out;
  for (const QString& line : DiagLog::lines()) out.append(line.mid(line.indexOf(u']') + 2));
  return out;
}

}  // namespace tarnwick::app
