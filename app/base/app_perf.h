#pragma once

// The device-tier switches the glass pieces of the kit read. The program
// always runs at the high tier, so the switches give the full look: no
// backdrop blur (the tier that could afford it is not measured) and fill
// colours as they are. Kept as one place so a real tier measurement would
// change nothing else.

#include <QColor>

namespace tarnwick::app {

enum class DeviceTier { high };

class AppPerf {
 public:
  static DeviceTier tier() { return DeviceTier::high; }
  static bool isLow() { return false; }
  // The Gaussian sigma of the backdrop blur behind glass; 0 means none.
  static qreal blur() { return 0.0; }
  // The colour a glass panel paints for `fill`.
  static QColor fill(const QColor& fill) { return fill; }
};

}  // namespace tarnwick::app
