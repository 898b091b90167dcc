// Renders flag SVGs to PNG pictures of one fixed size.
//
//   tarnwick-flag-pngs SVG_DIR OUT_DIR WIDTH HEIGHT CODE...
//
// reads SVG_DIR/<code>.svg for every code and writes OUT_DIR/<code>.png
// (codes in lower case). The application's flags come from the 4:3 set of the
// flag-icons package, rendered at 64x48 so they stay sharp at double pixel
// ratio in the server lists.

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <cstdio>
#include <optional>

namespace {

// The vertices of a path made of move, line, horizontal, vertical and close
// commands (absolute or relative), in drawing order; a close adds the start
// of its subpath. Nothing for any other command.
std::optional<QList<QPointF>> polylineVertices(const QString& d) {
  static const QRegularExpression token(
      QStringLiteral("([MmLlHhVvZz])|([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?)|([^\\s,])"));
  QList<QPointF> vertices;
  QPointF current;
  QPointF subpathStart;
  QChar command;
  QList<double> numbers;
  auto flush = [&]() -> bool {
    const QChar c = command.toLower();
    const bool relative = command.isLower();
    const int arity = (c == QLatin1Char('h') || c == QLatin1Char('v')) ? 1 : 2;
    if (numbers.size() % arity != 0) return false;
    for (int i = 0; i < numbers.size(); i += arity) {
      QPointF next = current;
      if (c == QLatin1Char('h')) {
        next.setX(relative ? current.x() + numbers[i] : numbers[i]);
      } else if (c == QLatin1Char('v')) {
        next.setY(relative ? current.y() + numbers[i] : numbers[i]);
      } else {
        const QPointF given(numbers[i], numbers[i + 1]);
        // The first move of a path is absolute even when written relative.
        next = relative && !vertices.isEmpty() ? current + given : given;
      }
      if (c == QLatin1Char('m') && i == 0) subpathStart = next;
      current = next;
      vertices.append(current);
    }
    numbers.clear();
    return true;
  };
  auto it = token.globalMatch(d);
  while (it.hasNext()) {
    const auto match = it.next();
    if (match.hasCaptured(3)) return std::nullopt;
    if (match.hasCaptured(2)) {
      if (command.isNull()) return std::nullopt;
      numbers.append(match.captured(2).toDouble());
      continue;
    }
    if (!command.isNull() && !flush()) return std::nullopt;
    command = match.captured(1).at(0);
    if (command.toLower() == QLatin1Char('z')) {
      current = subpathStart;
      vertices.append(current);
    }
  }
  if (!command.isNull() && !flush()) return std::nullopt;
  return vertices;
}

// Qt's SVG renderer ignores markers, and the US flag draws its stars as the
// mid markers of one path. Copies each mid marker's content to the path's
// inner vertices as plain elements so the stars are drawn. Only markers
// without orientation are placed; any other marker is left as it is.
void expandMidMarkers(QDomDocument& doc) {
  QHash<QString, QDomElement> markers;
  const QDomNodeList markerNodes = doc.elementsByTagName(QStringLiteral("marker"));
  for (int i = 0; i < markerNodes.size(); ++i) {
    const QDomElement marker = markerNodes.at(i).toElement();
    if (!marker.hasAttribute(QStringLiteral("orient")))
      markers.insert(marker.attribute(QStringLiteral("id")), marker);
  }
  static const QRegularExpression reference(QStringLiteral("^url\\(#([^)]+)\\)$"));
  const QDomNodeList paths = doc.elementsByTagName(QStringLiteral("path"));
  QList<QDomElement> users;
  for (int i = 0; i < paths.size(); ++i) {
    if (paths.at(i).toElement().hasAttribute(QStringLiteral("marker-mid")))
      users.append(paths.at(i).toElement());
  }
  for (QDomElement path : users) {
    const auto match = reference.match(path.attribute(QStringLiteral("marker-mid")).trimmed());
    if (!match.hasMatch() || !markers.contains(match.captured(1))) continue;
    const auto vertices = polylineVertices(path.attribute(QStringLiteral("d")));
    if (!vertices || vertices->size() < 3) continue;
    const QDomElement marker = markers.value(match.captured(1));
    const double refX = marker.attribute(QStringLiteral("refX"), QStringLiteral("0")).toDouble();
    const double refY = marker.attribute(QStringLiteral("refY"), QStringLiteral("0")).toDouble();
    const double scale =
        marker.attribute(QStringLiteral("markerUnits")) == QStringLiteral("userSpaceOnUse")
            ? 1.0
            : path.attribute(QStringLiteral("stroke-width"), QStringLiteral("1")).toDouble();
    QDomElement group = doc.createElement(QStringLiteral("g"));
    for (int v = 1; v + 1 < vertices->size(); ++v) {
      QDomElement placed = doc.createElement(QStringLiteral("g"));
      placed.setAttribute(QStringLiteral("transform"),
                          QStringLiteral("translate(%1 %2) scale(%3) translate(%4 %5)")
                              .arg(vertices->at(v).x())
                              .arg(vertices->at(v).y())
                              .arg(scale)
                              .arg(-refX)
                              .arg(-refY));
      for (QDomNode child = marker.firstChild(); !child.isNull(); child = child.nextSibling()) {
        placed.appendChild(child.cloneNode(true));
      }
      group.appendChild(placed);
    }
    path.removeAttribute(QStringLiteral("marker-mid"));
    path.parentNode().insertAfter(group, path);
  }
}

bool render(const QString& svgPath, const QString& pngPath, const QSize& size) {
  QFile file(svgPath);
  QDomDocument doc;
  if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(svgPath));
    return false;
  }
  expandMidMarkers(doc);
  QSvgRenderer renderer(doc.toByteArray());
  if (!renderer.isValid()) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(svgPath));
    return false;
  }
  // Fill the whole picture whatever the SVG's own aspect ratio is, so every
  // flag has the same outline in a list.
  renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  painter.end();
  if (!image.convertToFormat(QImage::Format_ARGB32).save(pngPath, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(pngPath));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  bool widthOk = false;
  bool heightOk = false;
  const int width = args.size() > 3 ? args[3].toInt(&widthOk) : 0;
  const int height = args.size() > 4 ? args[4].toInt(&heightOk) : 0;
  if (args.size() < 6 || !widthOk || !heightOk || width < 1 || height < 1) {
    std::fprintf(stderr, "usage: tarnwick-flag-pngs SVG_DIR OUT_DIR WIDTH HEIGHT CODE...\n");
    return 2;
  }
  const QDir svgDir(args[1]);
  const QDir outDir(args[2]);
  if (!QDir().mkpath(outDir.path())) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir.path()));
    return 1;
  }
  int failures = 0;
  for (int i = 5; i < args.size(); ++i) {
    const QString code = args[i].toLower();
    if (!render(svgDir.filePath(code + ".svg"), outDir.filePath(code + ".png"),
                QSize(width, height))) {
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
