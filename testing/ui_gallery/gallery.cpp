#include "testing/ui_gallery/gallery.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <utility>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/ui/appearance.h"
#include "app/ui/fonts.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/system_look.h"
#include "app/ui/theme.h"

namespace tarnwick::gallery {

namespace {
QList<Scene>& registry() {
  static QList<Scene> list;
  return list;
}

// A scene may leave a dialog or sheet open whose result a flow of the
// screen awaits. Deleted with the scene, the route would leave that flow
// waiting for good (its frame lost, one per picture); taken off first, top
// down and without a result as Escape would, it lets the flow end.
void closeRoutes(QWidget* widget) {
  QList<app::RootPageStack*> stacks = widget->findChildren<app::RootPageStack*>();
  if (auto* own = qobject_cast<app::RootPageStack*>(widget)) stacks.prepend(own);
  for (const QPointer<app::RootPageStack> stack : stacks) {
    if (!stack) continue;
    QList<QPointer<app::OverlayRoute>> open;
    for (app::OverlayRoute* route : stack->routes()) open.prepend(route);
    for (const QPointer<app::OverlayRoute>& route : open) {
      if (route) route->remove();
    }
  }
}
}  // namespace

void Page::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), app::kBgDeep());
}

void focusWhenShown(QWidget* widget, Qt::FocusReason reason) {
  QPointer<QWidget> guard(widget);
  QTimer::singleShot(0, widget, [guard, reason] {
    if (!guard) return;
    QApplication::setActiveWindow(guard->window());
    guard->setFocus(reason);
  });
}

void addScene(Scene scene) { registry().push_back(std::move(scene)); }

const QList<Scene>& scenes() { return registry(); }

void registerAllScenes() {
  static bool done = false;
  if (std::exchange(done, true)) return;
  registerKitScenes();
  registerSurfaceScenes();
  registerPageTurnScenes();
  registerFrameScenes();
  registerTypeScenes();
  registerFieldAndSheetScenes();
  registerDiagnosticsScenes();
  registerHomeCardScenes();
  registerPlanAlertScenes();
  registerPlanContentScenes();
  registerPlansScenes();
  registerOrdersScenes();
  registerHomeDialogScenes();
  registerSignInScenes();
  registerHomeScenes();
  registerNodesScenes();
  registerAccountScenes();
  registerPurchaseScenes();
  registerUpdateScenes();
}

const QList<QSize>& gallerySizes() {
  static const QList<QSize> sizes = {QSize(1200, 800), QSize(600, 900), QSize(1000, 640)};
  return sizes;
}

const QList<qreal>& galleryRatios() {
  static const QList<qreal> ratios = {1.0, 2.0};
  return ratios;
}

void prepareGallery() {
  static bool done = false;
  if (std::exchange(done, true)) return;
  // A light system that wants reduced motion: animations show their end state.
  app::SystemLook::setSource(
      std::make_unique<app::FixedLookSource>(app::SystemLookState{false, true}));
  app::installFonts();
  app::installTheme(0xFFA8321F);
  // Spinners turn under reduced motion too, on the scheduler's frames.
  if (!app::installedScheduler()) app::setScheduler(new app::RealScheduler);
}

QImage renderShot(const Scene& scene, const app::AppPalette& palette, QSize size, qreal ratio) {
  app::paletteNotifier().set(palette);
  app::repaintEverything();
  QWidget* widget = scene.build(size);
  widget->setAttribute(Qt::WA_DontShowOnScreen);
  widget->resize(size);
  widget->show();
  QCoreApplication::processEvents();
  // QWidget::grab at the shot's pixel ratio rather than the screen's.
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  widget->render(&pixmap);
  closeRoutes(widget);
  delete widget;
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

QString shotFileName(const QString& scene, const QString& palette, QSize size, qreal ratio) {
  return QStringLiteral("%1-%2-%3x%4@%5x.png")
      .arg(scene, palette)
      .arg(size.width())
      .arg(size.height())
      .arg(ratio);
}

}  // namespace tarnwick::gallery
