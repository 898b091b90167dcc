#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace tarnwick::app {

// The connect way ("fast": fast mode through the system proxy, "tun": the
// helper service's tunnel), a preference of the desktop build only.
class WinPrefs {
 public:
  // "tun" only when exactly "tun" is stored; otherwise "fast".
  static QCoro::Task<QString> getConnectWay();
  // Stores "fast" for exactly "fast", otherwise "tun".
  static QCoro::Task<> setConnectWay(QString way);
};

}  // namespace tarnwick::app
