// tarnwick-ui-gallery [--out DIR] [--scene REGEX] [--shard K/N]
//
// Writes one PNG per scene, palette, window size and pixel ratio into DIR
// (by default the ui-gallery folder of the build tree), and lists them in
// DIR/index.txt. Runs offscreen unless told otherwise.
//
// --shard K/N draws only the K-th of N shares of the scenes (every N-th
// scene from the K-th on, K counted from 1), so N programs side by side
// draw every picture once; the list then goes to DIR/index-K-of-N.txt.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTextStream>
#include <cstdio>
#include <optional>

#include "testing/ui_gallery/gallery.h"

namespace {

struct Shard {
  int k = 1;
  int n = 1;
};

// "K/N" with 1 <= K <= N; none when malformed.
std::optional<Shard> parseShard(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('/'));
  if (parts.size() != 2) return std::nullopt;
  bool okK = false;
  bool okN = false;
  const Shard shard{parts[0].toInt(&okK), parts[1].toInt(&okN)};
  if (!okK || !okN || shard.n < 1 || shard.k < 1 || shard.k > shard.n) return std::nullopt;
  return shard;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QString out = QStringLiteral(TARNWICK_GALLERY_OUT);
  QRegularExpression only(QStringLiteral("."));
  std::optional<Shard> shard;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--out")) out = args[i + 1];
    if (args[i] == QLatin1String("--scene")) only.setPattern(args[i + 1]);
    if (args[i] == QLatin1String("--shard")) {
      shard = parseShard(args[i + 1]);
      if (!shard) {
        std::fprintf(stderr, "--shard wants K/N with 1 <= K <= N, not %s\n",
                     qPrintable(args[i + 1]));
        return 1;
      }
    }
  }
  using namespace tarnwick;
  gallery::prepareGallery();
  gallery::registerAllScenes();
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
    return 1;
  }
  QStringList written;
  int matched = 0;
  for (const gallery::Scene& scene : gallery::scenes()) {
    if (!only.match(scene.name).hasMatch()) continue;
    if (shard && matched++ % shard->n != shard->k - 1) continue;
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
  const QString indexName = shard ? QStringLiteral("index-%1-of-%2.txt").arg(shard->k).arg(shard->n)
                                 : QStringLiteral("index.txt");
  QFile index(QDir(out).filePath(indexName));
  if (index.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    QTextStream(&index) << written.join(QLatin1Char('\n')) << '\n';
  }
  std::printf("%lld pictures in %s\n", static_cast<long long>(written.size()), qPrintable(out));
  return written.isEmpty() ? 1 : 0;
}
