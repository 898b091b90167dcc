/*
 * Draws icons from SVG resources, either straight onto a painter or through small fixed-size
 * widgets. An icon value becomes a resource path, then the file's bytes, then a copy of that text
 * with the colour written in, and finally a parsed renderer that paints into a box. Bytes and
 * renderers are kept in static hashes that have no lock, so drawing has to stay on one thread. The
 * widgets work out their colours while painting, so a changed colour needs only a repaint.
 */
#include "app/ui/icons.h"

#include <QFile>
#include <QHash>
#include <QSvgRenderer>
#include <memory>

#include "app/ui/paint_cache.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// A file that cannot be opened is remembered as empty bytes, so it is not tried again while the
// program runs.
QByteArray svgText(Icon icon) {
  static QHash<int, QByteArray> cache;
  auto it = cache.find(static_cast<int>(icon));
  if (it == cache.end()) {
    QFile f(iconPath(icon));
    it = cache.insert(static_cast<int>(icon), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
  }
  return *it;
}

// The reference holds only until a later call clears the cache, so use it at once and do not store
// it.
QSvgRenderer& renderer(Icon icon, const QColor& colour) {
  // The set draws with "currentColor"; one renderer per icon and colour.
  static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
  // The key includes alpha: icon value 3 in opaque red gives "3/ffff0000", and the same red at
  // half strength gets its own entry.
  const QString key = QString::number(static_cast<int>(icon)) + QLatin1Char('/') +
                      QString::number(colour.rgba(), 16);
  auto it = cache.find(key);
  if (it == cache.end()) {
    QByteArray text = svgText(icon);
    text.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    // HexRgb drops the alpha, so it goes onto the root element instead; alpha 128 becomes opacity
    // 0.501961.
    if (colour.alpha() < 255) {
      text.replace("<svg", "<svg opacity=\"" + QByteArray::number(colour.alphaF()) + "\"");
    }
    // Checked before the insert, so the cache reaches 257 entries and the next miss empties it.
    // Clearing invalidates the iterator, which the insert below sets again.
    if (cache.size() > 256) cache.clear();
    it = cache.insert(key, std::make_shared<QSvgRenderer>(text));
  }
  return **it;
}

}  // namespace

// The file name often differs from the enumerator: Icon::bolt gives ":/assets/icons/zap.svg".
// Without a default case, compilers can warn about an enumerator that has no name here; such a
// value would leave the name empty.
QString iconPath(Icon icon) {
  const char* name = "";
  switch (icon) {
    case Icon::house: name = "house"; break;
    case Icon::globe: name = "globe"; break;
    case Icon::document: name = "file-text"; break;
    case Icon::membershipCard: name = "id-card"; break;
    case Icon::receipt: name = "receipt"; break;
    case Icon::gear: name = "settings"; break;
    case Icon::help: name = "circle-question-mark"; break;
    case Icon::chevronRight: name = "chevron-right"; break;
    case Icon::info: name = "info"; break;
    case Icon::checkCircle: name = "circle-check"; break;
    case Icon::error: name = "circle-alert"; break;
    case Icon::banknote: name = "banknote"; break;
    case Icon::bolt: name = "zap"; break;
    case Icon::cancel: name = "circle-x"; break;
    case Icon::history: name = "history"; break;
    case Icon::television: name = "tv"; break;
    case Icon::shield: name = "shield"; break;
    case Icon::priceTag: name = "tag"; break;
    case Icon::crown: name = "crown"; break;
    case Icon::wifiOff: name = "wifi-off"; break;
    case Icon::package: name = "package"; break;
    case Icon::warning: name = "triangle-alert"; break;
    case Icon::signal: name = "signal"; break;
    case Icon::devices: name = "monitor-smartphone"; break;
    case Icon::clock: name = "clock"; break;
    case Icon::arrowDown: name = "arrow-down"; break;
    case Icon::arrowUp: name = "arrow-up"; break;
    case Icon::refresh: name = "refresh-cw"; break;
    case Icon::server: name = "server"; break;
    case Icon::gauge: name = "gauge"; break;
    case Icon::cloudDownload: name = "cloud-download"; break;
    case Icon::routeFork: name = "split"; break;
    case Icon::megaphone: name = "megaphone"; break;
    case Icon::earth: name = "earth"; break;
    case Icon::textType: name = "type"; break;
    case Icon::network: name = "network"; break;
    case Icon::ethernetPort: name = "ethernet-port"; break;
    case Icon::appsGrid: name = "layout-grid"; break;
    case Icon::planeTakeoff: name = "plane-takeoff"; break;
    case Icon::navigation: name = "navigation"; break;
    case Icon::ban: name = "ban"; break;
    case Icon::power: name = "power"; break;
    case Icon::terminal: name = "terminal"; break;
    case Icon::languages: name = "languages"; break;
    case Icon::headset: name = "headset"; break;
    case Icon::logOut: name = "log-out"; break;
    case Icon::shieldCheck: name = "shield-check"; break;
    case Icon::sliders: name = "sliders-horizontal"; break;
    case Icon::close: name = "x"; break;
    case Icon::plus: name = "plus"; break;
    case Icon::trash: name = "trash-2"; break;
    case Icon::coupon: name = "ticket-percent"; break;
    case Icon::wallet: name = "wallet"; break;
    case Icon::replay: name = "rotate-ccw"; break;
    case Icon::check: name = "check"; break;
  }
  return QStringLiteral(":/assets/icons/%1.svg").arg(QLatin1String(name));
}

// The drawing is stretched to fill the box, so pass a square one to keep a square icon's
// proportions. A renderer that failed to load paints nothing.
void paintIcon(QPainter& painter, const QRectF& box, Icon icon, const QColor& colour) {
  renderer(icon, colour).render(&painter, box);
}

AccentTile::AccentTile(Icon icon, int box, int glyph, qreal radius, QWidget* parent)
    : QWidget(parent), icon_(icon), glyph_(glyph), radius_(radius) {
  setFixedSize(box, box);
}

void AccentTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kAccentSoft());
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  // Dividing by 2.0 keeps half pixels: a box of 37 with a glyph of 20 starts at 8.5, not 8.
  const qreal x = (width() - glyph_) / 2.0;
  const qreal y = (height() - glyph_) / 2.0;
  paintIcon(p, QRectF(x, y, glyph_, glyph_), icon_, kAccent());
}

IconView::IconView(Icon icon, int size, std::function<QColor()> colour, QWidget* parent)
    : QWidget(parent), icon_(icon), colour_(std::move(colour)) {
  setFixedSize(size, size);
}

void IconView::setIcon(Icon icon) {
  if (icon == icon_) return;
  icon_ = icon;
  update();
}

// Two std::function objects cannot be compared, so this repaints every time, unlike setIcon. The
// function must not be empty, as painting calls it unchecked.
void IconView::setColour(std::function<QColor()> colour) {
  colour_ = std::move(colour);
  update();
}

void IconView::paintEvent(QPaintEvent*) {
  // Drawn once per icon, colour, size and pixel ratio and copied from there
  // (each repaint of what holds the icon would draw its paths again); the
  // colour is read at every paint, so another one draws a new picture.
  static PaintCache pictures(256);
  QPainter p(this);
  const QColor colour = colour_();
  const QString key = QString::number(static_cast<int>(icon_)) + QLatin1Char('/') +
                      QString::number(colour.rgba(), 16);
  // The lambda has to draw with the painter and box it is handed, not with p and rect(). It
  // captures the colour by reference, so it is valid only during this paint.
  pictures.draw(p, QRectF(rect()), key, [&](QPainter& painter, const QRectF& box) {
    painter.setRenderHint(QPainter::Antialiasing);
    paintIcon(painter, box, icon_, colour);
  });
}

IconButton::IconButton(Icon icon, const QString& tooltip, std::function<QColor()> colour,
                       QWidget* parent)
    : QAbstractButton(parent), icon_(icon), colour_(std::move(colour)) {
  setToolTip(tooltip);
  // The button shows no text, so the tooltip also serves as its name for screen readers.
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(32, 32);
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Painted before the icon so that the circle lies beneath it.
  if (hasFocus() || isDown()) {
    painter.setPen(Qt::NoPen);
    QColor ground = kInk();
    ground.setAlphaF(0.08);
    painter.setBrush(ground);
    painter.drawEllipse(QRectF(rect()));
  }
  QColor colour = colour_();
  // Scales the colour's own alpha rather than replacing it: 1.0 becomes 0.6 and 0.5 becomes 0.3.
  if (!isEnabled()) colour.setAlphaF(colour.alphaF() * 0.6);
  // An inset of 6 centres the 20 px glyph in the fixed 32 px button; change these numbers
  // together.
  paintIcon(painter, QRectF(6, 6, 20, 20), icon_, colour);
}

}  // namespace tarnwick::app
