/*
 * Turns the chosen or system locale into the current catalogue and matching Qt translations.
 * Construction and each notifier change run refresh, which resolves one effective locale, reloads
 * only when it differs, sets L(), and then announces the change. The scope owns the Qt translator
 * but only points to the shared catalogue.
 */
#include "app/l10n/app_loc_scope.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/l10n/locale_notifier.h"
#include "app/l10n/system_locales.h"

namespace tarnwick::app {

AppLocScope::AppLocScope(QObject* parent) : AppLocScope(systemPreferredLocales, parent) {}

AppLocScope::AppLocScope(LocaleSource systemLocales, QObject* parent)
    : QObject(parent), systemLocales_(std::move(systemLocales)) {
  connect(&localeNotifier(), &LocaleNotifier::changed, this, &AppLocScope::refresh);
  refresh();
}

AppLocScope::~AppLocScope() {
  // The application object may already be gone at shutdown, and then there is nothing to remove
  // the translator from.
  if (toolkit_ && QCoreApplication::instance() != nullptr) {
    QCoreApplication::removeTranslator(toolkit_.get());
  }
}

void AppLocScope::refresh() {
  const auto& chosen = localeNotifier().value();
  const AppLocale effective =
      resolveAppLocale(chosen ? QList<AppLocale>{*chosen} : systemLocales_());
  // resolveAppLocale answers only with locales the delegate supports.
  Q_ASSERT(delegate_.isSupported(effective));
  // False on the first run, so construction loads a catalogue without emitting changed(). Resolved
  // locales carry no region, so going from en_US to en_GB is no change either.
  const bool languageChanged = loc_ != nullptr && effective != locale_;
  if (loc_ == nullptr || languageChanged) {
    locale_ = effective;
    loc_ = &delegate_.load(effective);
    loadToolkitTranslations();
  }
  // Set even when nothing changed, which restores L() if other code replaced it, and before the
  // signal, so that slots already read the new texts.
  setL(loc_);
  if (languageChanged) emit changed();
}

void AppLocScope::loadToolkitTranslations() {
  if (QCoreApplication::instance() == nullptr) return;
  // Removed before it is destroyed, so the old language does not linger if the new file fails to
  // load.
  if (toolkit_) QCoreApplication::removeTranslator(toolkit_.get());
  toolkit_.reset();
  QString name;
  if (locale_.languageCode() == u"zh") {
    name = locale_.scriptCode() == u"Hant" ? QStringLiteral("qtbase_zh_TW")
                                           : QStringLiteral("qtbase_zh_CN");
  } else if (locale_.languageCode() != u"en") {
    name = QStringLiteral("qtbase_") + locale_.languageCode();
  }
  if (name.isEmpty()) return;
  // Without Qt's translation files the stock controls simply stay in English.
  auto translator = std::make_unique<QTranslator>();
  if (translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator.get());
    toolkit_ = std::move(translator);
  }
}

// Walks upwards and at each level tests the object first, then its direct children, so a scope
// that is a sibling of a page is found through their common parent.
const AppLoc* AppLocScope::of(const QObject* context) {
  for (const QObject* o = context; o != nullptr; o = o->parent()) {
    if (const auto* scope = qobject_cast<const AppLocScope*>(o)) return &scope->loc();
    if (const auto* scope = o->findChild<AppLocScope*>(QString(), Qt::FindDirectChildrenOnly)) {
      return &scope->loc();
    }
  }
  return nullptr;
}

}  // namespace tarnwick::app
