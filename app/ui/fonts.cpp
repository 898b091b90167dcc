#include "app/ui/fonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "app/l10n/app_locale.h"
#include "app/l10n/system_locales.h"
#include "app/ui/gen/serif_cuts_dir.h"
#include "app/ui/serif_cuts.h"
#include "platform/code_location.h"
#include "platform/desktop_look.h"

namespace tarnwick::app {
namespace {

// The folder of the serif face's cuts: beside the module, else the build
// tree's (a test or the gallery holds this code itself).
QString serifCutsFolder() {
  const QString module =
      QString::fromStdString(platform::FileOfCode(reinterpret_cast<const void*>(&installFonts)));
  if (!module.isEmpty()) {
    const QString beside = QFileInfo(module).absoluteDir().filePath(QStringLiteral("serif_cuts"));
    if (QFileInfo(beside).isDir()) return beside;
  }
  return QStringLiteral(TARNWICK_SERIF_CUTS_DIR);
}

// The cuts' suffix for a language: its own set where the cutter made one
// ("zh", "zh-Hant", "ja", "ko"), else the set every language shares.
QString cutSuffixFor(const AppLocale& locale) {
  const QString& language = locale.languageCode();
  if (language == u"zh") {
    return locale.scriptCode() == u"Hant" ? QStringLiteral(".zh-Hant") : QStringLiteral(".zh");
  }
  if (language == u"ja" || language == u"ko") return QStringLiteral(".") + language;
  return {};
}

// The cuts registered now: their suffix and the font database's ids.
struct RegisteredCuts {
  std::optional<QString> suffix;
  QList<int> ids;
};

RegisteredCuts& registeredCuts() {
  static RegisteredCuts cuts;
  return cuts;
}

int& generation() {
  static int count = 0;
  return count;
}

}  // namespace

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
  // The desktop's font configuration usually knows the serif face's files
  // already; loading them again would cost tens of milliseconds each at
  // start. Only a face with a cut missing is loaded from its files.
  static const QStringList kCuts = {QStringLiteral("Regular"), QStringLiteral("Medium"),
                                    QStringLiteral("SemiBold"), QStringLiteral("Bold"),
                                    QStringLiteral("Black")};
  const QStringList known = QFontDatabase::styles(QStringLiteral("Noto Serif CJK SC"));
  const bool complete =
      std::all_of(kCuts.begin(), kCuts.end(), [&](const QString& cut) { return known.contains(cut); });
  if (!complete) {
    for (const std::string& file : platform::BundledSerifFontFiles()) {
      QFontDatabase::addApplicationFont(QString::fromStdString(file));
    }
  }
  // The language the interface will most likely speak; the UI root
  // corrects it once the choice is read.
  useSerifCutsFor(resolveAppLocale(systemPreferredLocales()));
  QFont::insertSubstitutions(QString::fromLatin1(kFontFamily), fontFallbacks());
  QGuiApplication::setFont(appFont(TextStyle{}));
  ++generation();
}

int fontGeneration() { return generation(); }

void useSerifCutsFor(const AppLocale& locale) {
  if (!QGuiApplication::instance()) return;
  RegisteredCuts& registered = registeredCuts();
  const QString suffix = cutSuffixFor(locale);
  if (registered.suffix == suffix) return;
  for (const int id : std::as_const(registered.ids)) QFontDatabase::removeApplicationFont(id);
  registered = RegisteredCuts{suffix, {}};
  ++generation();
  // The cuts are the family itself, registered by file so that only the
  // parts drawn are read into memory; text they lack a character for
  // falls back to the full face. A weight without the language's own cut
  // takes the shared one.
  const QDir cuts(serifCutsFolder());
  // Picked by hand: a name filter would compile the only regular
  // expression of the start.
  for (const QString& name : cuts.entryList(QDir::Files)) {
    if (!name.startsWith(QLatin1String("TarnSerif-"), Qt::CaseInsensitive) ||
        !name.endsWith(QLatin1String(".otf"), Qt::CaseInsensitive)) {
      continue;
    }
    const QString weight = name.chopped(4);  // "TarnSerif-Regular"
    if (weight.contains(u'.')) continue;
    const QString own = weight + suffix + QStringLiteral(".otf");
    const QString file = cuts.exists(own) ? own : name;
    const int id = QFontDatabase::addApplicationFont(cuts.filePath(file));
    if (id >= 0) registered.ids.append(id);
  }
}

int drawnWeight(int weight) {
  static constexpr std::array<int, 5> kCuts = {400, 500, 600, 700, 900};
  int best = kCuts.front();
  for (const int cut : kCuts) {
    if (std::abs(cut - weight) <= std::abs(best - weight)) best = cut;
  }
  return best;
}

namespace {

QFont fontAt(const TextStyle& style, int pixels, qreal scale) {
  QFont font;
  QStringList families{QString::fromLatin1(kFontFamily)};
  families << fontFallbacks();
  font.setFamilies(families);
  font.setPixelSize(qMax(1, pixels));
  font.setWeight(static_cast<QFont::Weight>(drawnWeight(style.weight)));
  if (style.letterSpacing != 0) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing * scale);
  }
  // Unhinted outlines scale linearly, so a font set large and drawn small
  // measures as the small one would.
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

}  // namespace

QFont appFont(const TextStyle& style) { return fontAt(style, qRound(style.px), 1); }

ScaledFont scaledAppFont(const TextStyle& style) {
  qreal scale = 1;
  while (scale < 8 && std::abs(style.px * scale - std::round(style.px * scale)) > 0.01) scale *= 2;
  return ScaledFont{fontAt(style, qRound(style.px * scale), scale), scale};
}

}  // namespace tarnwick::app
