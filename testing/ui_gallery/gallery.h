#pragma once

// The UI gallery: renders kit pieces and screens in scripted states to PNG
// pictures, offscreen, at fixed window sizes and pixel ratios, in every
// palette, with reduced motion and a fixed font setup, so the interface can
// be looked at (and compared) without running the whole system.
//
// A scene builds its widget for one shot; each UI area registers its scenes
// in registerAllScenes() (gallery_scenes.cpp).

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/ui/tokens.h"

namespace tarnwick::gallery {

struct Scene {
  QString name;  // file-name safe: [a-z0-9_]
  // Builds the widget for a shot of the given logical size; the gallery
  // resizes, shows and grabs it, then deletes it.
  std::function<QWidget*(QSize size)> build;
};

// A page background in bgDeep, as the window shows behind everything.
class Page : public QWidget {
 protected:
  void paintEvent(QPaintEvent* event) override;
};

void addScene(Scene scene);
const QList<Scene>& scenes();
// Registers every area's scenes once.
void registerAllScenes();
void registerKitScenes();
void registerSurfaceScenes();
void registerPageTurnScenes();
void registerFrameScenes();
void registerTypeScenes();
void registerFieldAndSheetScenes();

// The main shell showing page `tab` on the page background, and the
// frameless window (title bar, resize edges) around a page.
QWidget* shellOnBackground(int tab);
QWidget* frameWindow(QWidget* page);
// Gives `widget` the keyboard focus once its window is up and active (the
// gallery shows the scene, then lets events run before it grabs; a widget
// in a window that is not active has no focus to draw).
void focusWhenShown(QWidget* widget, Qt::FocusReason reason);
void registerDiagnosticsScenes();
void registerHomeCardScenes();
void registerPlanAlertScenes();
void registerPlanContentScenes();
// The plans page with one, two and five plans, empty and failed.
void registerPlansScenes();
// The orders page: empty, failed, failed after a load, every status.
void registerOrdersScenes();
// The home page's sheets and dialogs (rules, notices, terminal proxy).
void registerHomeDialogScenes();
// The sign-in page and the registration and reset page (a screen).
void registerSignInScenes();
void registerHomeScenes();
// The server picker sheet and the nodes page.
void registerNodesScenes();
// The subscription and settings pages, in Simplified Chinese and English.
void registerAccountScenes();
// The purchase and renew flows' sheets and dialogs.
void registerPurchaseScenes();
// The update dialogs in each state.
void registerUpdateScenes();

// Wide, narrow and short windows.
const QList<QSize>& gallerySizes();
const QList<qreal>& galleryRatios();

// Fixed fonts, reduced motion, the theme, a light system; once per process.
void prepareGallery();

// One shot: the scene in `palette` at `size` logical pixels and `ratio`
// device pixels per logical pixel, as QWidget::grab renders it.
QImage renderShot(const Scene& scene, const app::AppPalette& palette, QSize size, qreal ratio);

// "kit_controls-night-600x900@2x.png".
QString shotFileName(const QString& scene, const QString& palette, QSize size, qreal ratio);

}  // namespace tarnwick::gallery
