// The catalogue in effect for the UI. Qt Widgets has no localisation scope of
// its own, so the UI root owns one of these: it resolves the effective locale
// from the user's choice (localeNotifier) or the system's preferred
// languages, loads its catalogue, makes it the current catalogue L(), loads
// Qt's own translations for the stock controls, and tells the screens to
// re-read their texts through changed().

#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "app/l10n/app_loc.h"
#include "app/l10n/app_locale.h"

class QTranslator;

namespace tarnwick::app {

class AppLocScope : public QObject {
  Q_OBJECT

 public:
  using LocaleSource = std::function<QList<AppLocale>()>;

  // Resolves and sets L() at once, then follows localeNotifier().
  explicit AppLocScope(QObject* parent = nullptr);
  AppLocScope(LocaleSource systemLocales, QObject* parent);
  ~AppLocScope() override;

  // The catalogue in effect for a UI object: that of the nearest AppLocScope
  // found on the object, among its direct children, or on its ancestors. None
  // outside any scope.
  static const AppLoc* of(const QObject* context);

  const AppLoc& loc() const { return *loc_; }
  const AppLocale& locale() const { return locale_; }

  // Resolves again (the notifier does this by itself; the root calls it when
  // the system's languages change) and sets L() again.
  void refresh();

 signals:
  // The effective language changed: texts must be read again from L().
  void changed();

 private:
  void loadToolkitTranslations();

  LocaleSource systemLocales_;
  AppLocDelegate delegate_;
  AppLocale locale_;
  const AppLoc* loc_ = nullptr;
  std::unique_ptr<QTranslator> toolkit_;
};

}  // namespace tarnwick::app
