// A few stable gallery pictures compared with stored ones, so an unintended
// change of the kit's look fails a test. Small differences from font
// rasterisation are tolerated. After an intended change, refresh the stored
// pictures with TARNWICK_UPDATE_GALLERY_REFERENCE=1 and look at them first.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

// Two measures, as each misses what the other finds: a slight shift of colour over the whole
// picture raises the mean but no single pixel much, while a small missing icon vanishes in the
// mean but leaves far pixels.
struct Difference {
  double meanAbs = 0;        // mean absolute channel difference, 0..255
  double farFraction = 0;    // pixels with a channel off by more than 64
};

// Both pictures need the same size and 32-bit pixels: the loops take their bounds from a alone and
// read b at the same places.
Difference compare(const QImage& a, const QImage& b) {
  Difference d;
  qint64 sum = 0, far = 0;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int dr = qAbs(qRed(pa[x]) - qRed(pb[x])), dg = qAbs(qGreen(pa[x]) - qGreen(pb[x]));
      const int db = qAbs(qBlue(pa[x]) - qBlue(pb[x])), da = qAbs(qAlpha(pa[x]) - qAlpha(pb[x]));
      sum += dr + dg + db + da;
      // A pixel counts once, however many of its channels are off, and only above 64: a difference
      // of 64 is not counted, 65 is.
      far += qMax(qMax(dr, dg), qMax(db, da)) > 64 ? 1 : 0;
    }
  }
  const double pixels = static_cast<double>(a.width()) * a.height();
  // Four channels were summed for each pixel. A 1000 x 640 picture has 2,560,000 channel values,
  // so the limit of 1.5 is reached at a sum of 3,840,000.
  d.meanAbs = sum / (pixels * 4);
  d.farFraction = far / pixels;
  return d;
}

struct Stable {
  const char* scene;
  const char* palette;
  QSize size;
  qreal ratio;
};

class GalleryReference : public ::testing::TestWithParam<Stable> {
 protected:
  // Runs once before the first picture and not before each, so the scenes are registered a single
  // time.
  static void SetUpTestSuite() {
    prepareGallery();
    registerAllScenes();
  }
};

TEST_P(GalleryReference, MatchesTheStoredPicture) {
  const Stable s = GetParam();
  const Scene* scene = nullptr;
  for (const Scene& candidate : scenes()) {
    if (candidate.name == QLatin1String(s.scene)) scene = &candidate;
  }
  ASSERT_NE(scene, nullptr);
  const QImage shot =
      renderShot(*scene, app::paletteById(QString::fromLatin1(s.palette)), s.size, s.ratio);
  const QString file = QDir(QStringLiteral(TARNWICK_GALLERY_REFERENCE))
                           .filePath(shotFileName(s.scene, s.palette, s.size, s.ratio));
  // Refreshing ends in a skip, so a run that only stored pictures does not count as a passed
  // comparison.
  if (qEnvironmentVariable("TARNWICK_UPDATE_GALLERY_REFERENCE") == QLatin1String("1")) {
    ASSERT_TRUE(shot.save(file, "png"));
    GTEST_SKIP() << "stored " << file.toStdString();
  }
  // A file that is absent gives a null image, which stays null through the conversion and is
  // reported below. The conversion gives the stored picture the pixel layout compare() reads.
  const QImage stored = QImage(file).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(stored.isNull()) << "missing " << file.toStdString();
  // Has to stop the test before compare(), which relies on equal sizes.
  ASSERT_EQ(stored.size(), shot.size());
  const Difference d = compare(shot, stored);
  EXPECT_LT(d.meanAbs, 1.5) << file.toStdString();
  EXPECT_LT(d.farFraction, 0.01) << file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Kit, GalleryReference,
    ::testing::Values(Stable{"kit_palette", "kraft", QSize(1000, 640), 1.0},
                      Stable{"kit_controls", "night", QSize(600, 900), 1.0},
                      Stable{"kit_controls", "cream", QSize(1200, 800), 2.0},
                      Stable{"kit_dialog", "kraft", QSize(1000, 640), 1.0}),
    [](const ::testing::TestParamInfo<Stable>& info) {
      // Test names must be unique, and the ratio is cut to a whole number: kit_controls gives
      // kit_controls_night_1x and kit_controls_cream_2x. The window size is not part of the name,
      // so two entries that differ only in size would clash.
      return std::string(info.param.scene) + "_" + info.param.palette + "_" +
             std::to_string(static_cast<int>(info.param.ratio)) + "x";
    });

}  // namespace
}  // namespace tarnwick::gallery
