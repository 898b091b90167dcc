#include "app/ui/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include "platform/desktop_look.h"

namespace tarnwick::app {

const QStringList& fontFallbacks() {
  static const QStringList list = {
      QStringLiteral("Songti SC"), QStringLiteral("STSong"), QStringLiteral("Noto Serif CJK SC"),
      QStringLiteral("serif"),     QStringLiteral("SimSun"),
  };
  return list;
}

void installFonts() {
  static bool installed = false;
  if (installed || !QGuiApplication::instance()) return;
  installed = true;
  for (const std::string& file : platform::BundledSerifFontFiles()) {
    QFontDatabase::addApplicationFont(QString::fromStdString(file));
  }
  QFont::insertSubstitutions(QString::fromLatin1(kFontFamily), fontFallbacks());
  QGuiApplication::setFont(appFont(TextStyle{}));
}

QFont appFont(const TextStyle& style) {
  QFont font;
  QStringList families{QString::fromLatin1(kFontFamily)};
  families << fontFallbacks();
  font.setFamilies(families);
  font.setPixelSize(qMax(1, qRound(style.px)));
  font.setWeight(static_cast<QFont::Weight>(style.weight));
  if (style.letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

}  // namespace tarnwick::app
