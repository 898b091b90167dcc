/*
 * Finds a colour with the seed's hue at a requested lightness and chroma, and builds the snack bar
 * pair from it. hueOf() goes from sRGB through linear light and XYZ to Lab and keeps just the
 * angle. fromLch() makes the return trip and reports whether the result fits, which drives the
 * search in tonalColour().
 */
#include "app/ui/tonal.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwick::app {
namespace {

// D65 white point.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

double linearise(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double delinearise(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
// Both branches meet at t = (6/29)^3, where each gives 6/29; labFInv() therefore switches at 6/29.
double labF(double t) {
  constexpr double d = 6.0 / 29.0;
  return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
}
double labFInv(double t) {
  constexpr double d = 6.0 / 29.0;
  return t > d ? t * t * t : 3 * d * d * (t - 4.0 / 29.0);
}

// Hue angle of the colour in CIE LCh(ab), in radians.
double hueOf(const QColor& c) {
  const double r = linearise(c.redF()), g = linearise(c.greenF()), b = linearise(c.blueF());
  const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
  const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
  return std::atan2(200 * (fy - fz), 500 * (fx - fy));
}

// sRGB of (L*, chroma, hue); false when it lies outside sRGB.
bool fromLch(double l, double chroma, double hue, std::array<double, 3>& rgb) {
  const double a = chroma * std::cos(hue), b = chroma * std::sin(hue);
  const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  const double x = kXn * labFInv(fx), y = kYn * labFInv(fy), z = kZn * labFInv(fz);
  const double lin[3] = {3.2406 * x - 1.5372 * y - 0.4986 * z,
                         -0.9689 * x + 1.8758 * y + 0.0415 * z,
                         0.0557 * x - 0.2040 * y + 1.0570 * z};
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    // The slack absorbs rounding in the matrix: white comes out with green near 1.00008 and must
    // still count as inside.
    inside = inside && lin[i] >= -1e-4 && lin[i] <= 1 + 1e-4;
    rgb[i] = delinearise(std::clamp(lin[i], 0.0, 1.0));
  }
  return inside;
}

}  // namespace

QColor tonalColour(QColor seed, qreal chroma, qreal tone) {
  const double hue = hueOf(seed.toRgb());
  std::array<double, 3> rgb{};
  // Halve the chroma until the colour fits, then search back up.
  double low = 0, high = chroma;
  if (!fromLch(tone, high, hue, rgb)) {
    // Here low is the largest chroma known to fit, or 0, and high is one that does not. Twenty
    // halvings narrow the gap to about a millionth of the requested chroma.
    for (int i = 0; i < 20; ++i) {
      const double mid = (low + high) / 2;
      if (fromLch(tone, mid, hue, rgb)) {
        low = mid;
      } else {
        high = mid;
      }
    }
    // The last probe may have been one that did not fit, so rgb is computed again for low.
    fromLch(tone, low, hue, rgb);
  }
  return QColor::fromRgbF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]),
                          static_cast<float>(rgb[2]));
}

TonalRoles tonalRoles(QColor seed, bool dark) {
  // Chroma of the neutral key colour of a tonal scheme.
  constexpr qreal kNeutral = 4;
  // The surface is the opposite of the theme: light (90) with dark text (20) on a dark theme, the
  // reverse on a light one.
  if (dark) return {tonalColour(seed, kNeutral, 90), tonalColour(seed, kNeutral, 20)};
  return {tonalColour(seed, kNeutral, 20), tonalColour(seed, kNeutral, 95)};
}

}  // namespace tarnwick::app
