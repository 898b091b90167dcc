// tarnwick-ui-gallery [--out DIR] [--scene REGEX]
//
// Writes one PNG per scene, palette, window size and pixel ratio into DIR
// (by default the ui-gallery folder of the build tree), and lists them in
// DIR/index.txt. Runs offscreen unless told otherwise.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTextStream>
#include <cstdio>

#include "testing/ui_gallery/gallery.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QString out = QStringLiteral(TARNWICK_GALLERY_OUT);
  QRegularExpression only(QStringLiteral("."));
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--out")) out = args[i + 1];
    if (args[i] == QLatin1String("--scene")) only.setPattern(args[i + 1]);
  }
  using namespace tarnwick;
  gallery::prepareGallery();
  gallery::registerAllScenes();
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
    return 1;
  }
  QStringList written;
  for (const gallery::Scene& scene : gallery::scenes()) {
    if (!only.match(scene.name).hasMatch()) continue;
    for (const app::AppPalette& palette : app::paletteList()) {
      for (const QSize size : gallery::gallerySizes()) {
        for (const qreal ratio : gallery::galleryRatios()) {
          const QString name = gallery::shotFileName(scene.name, palette.id, size, ratio);
          QImageWriter writer(QDir(out).filePath(name), "png");
          const QImage shot = gallery::renderShot(scene, palette, size, ratio);
          if (!writer.write(shot.convertToFormat(QImage::Format_RGB32))) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(name),
                         qPrintable(writer.errorString()));
            return 1;
          }
          written << name;
        }
      }
    }
  }
  QFile index(QDir(out).filePath(QStringLiteral("index.txt")));
  if (index.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    QTextStream(&index) << written.join(QLatin1Char('\n')) << '\n';
  }
  std::printf("%lld pictures in %s\n", static_cast<long long>(written.size()), qPrintable(out));
  return written.isEmpty() ? 1 : 0;
}
