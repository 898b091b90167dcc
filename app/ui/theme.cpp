/*
 * Builds the application's look from the current palette and a brand colour, and hands it to Qt as
 * a QPalette and a style sheet. installTheme stores the brand, sets the Fusion style and
 * subscribes to palette changes once, then applies the theme; a later palette change applies it
 * again with the stored brand. Each application rebuilds the whole AppTheme through appTheme and
 * keeps it in one shared object, which currentTheme exposes. Until the first application that
 * object holds default values.
 */
#include "app/ui/theme.h"

#include <QApplication>
#include <QStyleFactory>


namespace tarnwick::app {

// Alpha is written as a fraction with three decimals, so 128 of 255 becomes 0.502. QString::number
// ignores the locale, which keeps the decimal sign a point; a comma would read as one more
// argument of rgba().
QString cssColour(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'f', 3));
}

namespace {

QString css(const QColor& c) { return cssColour(c); }

// Moves each channel of `base` towards `over` by `amount`: red 0.2 towards 1.0 at 0.08 gives
// 0.264. The result keeps the alpha of `base`; that of `over` is ignored.
QColor mix(const QColor& base, const QColor& over, qreal amount) {
  return QColor::fromRgbF(
      static_cast<float>(base.redF() + (over.redF() - base.redF()) * amount),
      static_cast<float>(base.greenF() + (over.greenF() - base.greenF()) * amount),
      static_cast<float>(base.blueF() + (over.blueF() - base.blueF()) * amount), base.alphaF());
}

// Reads `primary` and `onPrimary` from `t`, so both must be set before the call.
QPalette makePalette(const AppPalette& p, const AppTheme& t) {
  // QColor's constructor from a QRgb drops the alpha, which fromRgba keeps for the translucent
  // palette entries.
  const auto c = [](QRgb v) { return QColor::fromRgba(v); };
  QPalette pal;
  pal.setColor(QPalette::Window, c(p.bgDeep));
  pal.setColor(QPalette::WindowText, c(p.ink));
  pal.setColor(QPalette::Base, c(p.bgSoft));
  pal.setColor(QPalette::AlternateBase, c(p.glassFillStrong));
  pal.setColor(QPalette::ToolTipBase, c(p.dialogFill));
  pal.setColor(QPalette::ToolTipText, c(p.ink));
  pal.setColor(QPalette::PlaceholderText, c(p.inkFaint));
  pal.setColor(QPalette::Text, c(p.ink));
  pal.setColor(QPalette::Button, c(p.bgSoft));
  pal.setColor(QPalette::ButtonText, c(p.ink));
  pal.setColor(QPalette::BrightText, Qt::white);
  pal.setColor(QPalette::Light, c(p.bgSoft));
  pal.setColor(QPalette::Midlight, c(p.glassStrokeSoft));
  pal.setColor(QPalette::Mid, c(p.glassStroke));
  pal.setColor(QPalette::Dark, c(p.rule));
  pal.setColor(QPalette::Shadow, c(p.shadowDeep));
  pal.setColor(QPalette::Highlight, t.primary);
  pal.setColor(QPalette::HighlightedText, t.onPrimary);
  pal.setColor(QPalette::Link, t.primary);
  pal.setColor(QPalette::LinkVisited, c(p.auroraRust));
  // setColor without a group writes all colour groups, so the disabled colours have to come after
  // the calls above or they would be overwritten.
  const QColor disabled = withAlpha(c(p.ink), 0.38);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    pal.setColor(QPalette::Disabled, role, disabled);
  }
  return pal;
}

QString makeStyleSheet(const AppTheme& t, const AppPalette& p) {
  const QColor ink = QColor::fromRgba(p.ink);
  // Each arg() call fills the lowest numbers still left: nine values for %1 to %9, seven for %10
  // to %16, four for %17 to %20. A value added in the middle shifts all that follow. Some sizes
  // depend on each other: a button's 36px height and two 2px borders make 40px, twice its 20px
  // radius, and a focused field trades 1px of padding for its thicker border (12 + 1 = 11 + 2), so
  // its text stays put.
  return QStringLiteral(
             "QPushButton{background:%1;color:%2;border:2px solid transparent;"
             "border-radius:20px;min-height:36px;padding:0 22px;}"
             "QPushButton:hover{background:%3;}"
             "QPushButton:pressed{background:%4;}"
             "QPushButton:focus{border-color:%5;}"
             "QPushButton:disabled{background:%6;color:%7;}"
             "QLineEdit{background:transparent;color:%8;border:none;border-bottom:1px solid %9;"
             "border-top-left-radius:4px;border-top-right-radius:4px;padding:12px 2px;"
             "selection-background-color:%10;selection-color:%8;}"
             "QLineEdit:focus{border-bottom:2px solid %11;padding-bottom:11px;}"
             "QProgressBar{background:%12;border:none;border-radius:2px;"
             "max-height:4px;min-height:4px;}"
             "QProgressBar::chunk{background:%13;border-radius:2px;}"
             "QFrame[frameShape=\"4\"]{background:%14;border:none;max-height:1px;min-height:1px;}"
             "QToolTip{background:%15;color:%8;border:1px solid %14;padding:4px 8px;}"
             "QMenu{background:%15;color:%8;border:1px solid %14;}"
             "QMenu::item:selected{background:%16;}"
             // The one scroll bar: thin, no arrows, a rounded thumb of the
             // palette's faint ink on no track, darker while used.
             "QScrollBar{background:transparent;border:none;margin:0;}"
             "QScrollBar:vertical{width:%17px;}"
             "QScrollBar:horizontal{height:%17px;}"
             "QScrollBar::handle{background:%18;border-radius:2px;}"
             "QScrollBar::handle:vertical{min-height:36px;margin:2px 3px;}"
             "QScrollBar::handle:horizontal{min-width:36px;margin:3px 2px;}"
             "QScrollBar::handle:hover{background:%19;}"
             "QScrollBar::handle:pressed{background:%20;}"
             "QScrollBar::add-line,QScrollBar::sub-line{border:none;background:none;width:0;height:0;}"
             "QScrollBar::up-arrow,QScrollBar::down-arrow,QScrollBar::left-arrow,"
             "QScrollBar::right-arrow{border:none;background:none;width:0;height:0;}"
             "QScrollBar::add-page,QScrollBar::sub-page{background:none;}")
      .arg(css(t.buttonFill), css(t.buttonText), css(mix(t.buttonFill, t.buttonText, 0.08)),
           css(mix(t.buttonFill, t.buttonText, 0.12)), css(t.focus), css(withAlpha(ink, 0.12)),
           css(withAlpha(ink, 0.38)), css(ink), css(t.fieldUnderline))
      .arg(css(withAlpha(t.primary, 0.4)), css(t.fieldUnderlineFocused), css(t.progressTrack),
           css(t.progress), css(t.divider), css(t.dialogFill), css(t.splash))
      .arg(QString::number(kScrollBarWidth), css(t.scrollThumb), css(t.scrollThumbHover),
           css(t.scrollThumbPressed));
}

AppTheme& applied() {
  static AppTheme theme;
  return theme;
}

// Kept because a palette change brings no brand colour with it, yet the theme has to be rebuilt
// with one.
QRgb& installedBrand() {
  static QRgb brand = 0xFFA8321F;
  return brand;
}

// Without a QApplication this returns early and the kept theme stays as it was.
void applyToApplication() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return;
  // Replaced before Qt is told, so that widgets reacting to the new palette or style sheet already
  // read the new theme from currentTheme().
  applied() = appTheme(installedBrand());
  QApplication::setPalette(applied().palette);
  app->setStyleSheet(applied().styleSheet);
}

}  // namespace

// `brandColour` reaches the tonal roles alone; the accent, the Qt palette and the style sheet come
// from kPalette(), so another brand leaves those unchanged.
AppTheme appTheme(QRgb brandColour) {
  const AppPalette& p = kPalette();
  const auto c = [](QRgb v) { return QColor::fromRgba(v); };
  AppTheme t;
  t.dark = p.dark;
  t.primary = c(p.accent);
  // Text on the accent is the deep background colour in a dark palette and white in a light one.
  t.onPrimary = p.dark ? c(p.bgDeep) : QColor(Qt::white);
  t.pageBackground = c(p.bgDeep);
  t.dialogFill = c(p.dialogFill);
  t.barrier = c(p.scrim);
  t.divider = c(p.glassStroke);
  t.cursor = c(p.accent);
  t.splash = withAlpha(c(p.ink), 0.07);
  t.highlight = withAlpha(c(p.ink), 0.04);
  t.focus = withAlpha(c(p.accent), 0.38);
  t.switchThumb = Qt::white;
  t.switchTrackOn = c(p.accentFill);
  t.switchTrackOff = c(p.rule);
  t.buttonFill = c(p.accentFill);
  t.buttonText = Qt::white;
  t.fieldUnderline = c(p.rule);
  t.fieldUnderlineFocused = c(p.ink);
  t.hint = c(p.inkFaint);
  t.progress = c(p.accent);
  // The ruled-line colour, as the track of a switch that is off.
  t.progressTrack = c(p.rule);
  t.icon = c(p.ink);
  t.scrollThumb = withAlpha(c(p.inkFaint), 0.5);
  t.scrollThumbHover = withAlpha(c(p.inkSoft), 0.6);
  t.scrollThumbPressed = withAlpha(c(p.inkSoft), 0.85);
  t.tonal = tonalRoles(QColor::fromRgba(brandColour), p.dark);
  // These two come last because they read the fields filled in above; a field set after them would
  // be missing from what Qt receives.
  t.palette = makePalette(p, t);
  t.styleSheet = makeStyleSheet(t, p);
  return t;
}

// The reference stays valid, but its contents change in place with each application; copy the
// theme to keep older values.
const AppTheme& currentTheme() { return applied(); }

void installTheme(QRgb brandColour) {
  static bool listening = false;
  installedBrand() = brandColour;
  // With no application object yet, the flag stays false and just the brand is stored, so a later
  // call can still set the style and subscribe. Further calls skip this block, which avoids a
  // second subscription.
  if (!listening && QCoreApplication::instance()) {
    listening = true;
    // One look on every machine, whatever the desktop's own style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    paletteNotifier().listen(QCoreApplication::instance(),
                             [](const AppPalette&) { applyToApplication(); });
  }
  applyToApplication();
}

// Depends on the given palette alone, not on the installed theme. Both flags follow `dark`, and
// the values are matched to OverlayStyle by position.
OverlayStyle overlayStyleFor(const AppPalette& palette) {
  return OverlayStyle{Qt::transparent, palette.dark, palette.dark,
                      QColor::fromRgba(palette.systemBar)};
}

}  // namespace tarnwick::app
