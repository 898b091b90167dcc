#include "app/ui/shell/tarnwick_app.h"

#include <QVBoxLayout>

#include "app/l10n/app_loc.h"
#include "app/l10n/app_loc_scope.h"
#include "app/ui/appearance.h"
#include "app/ui/motion.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/serif_cuts.h"
#include "app/ui/shell/window_title_bar.h"
#include "app/ui/theme.h"
#include "app/ui/toasts.h"
#include "app/ui/window_chrome.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

QColor TarnwickApp::brandColour(quint32 argb) {
  return QColor::fromRgb(static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                         static_cast<int>(argb & 0xFF), static_cast<int>((argb >> 24) & 0xFF));
}

TarnwickApp::TarnwickApp(BrandConfig config, GateSeams seams, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
  setObjectName(QStringLiteral("appRoot"));
  // The language first: everything built below reads its texts from L().
  loc_ = new AppLocScope(this);
  // And the serif face's cuts made for it.
  useSerifCutsFor(loc_->locale());
  // The theme follows the active palette by itself; light or dark comes
  // only from the palette, never from the system's own setting.
  installTheme(brandColour(config_.themeColorValue()).rgba());

  auto* column = new QWidget;
  auto* rows = new QVBoxLayout(column);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  titleBar_ = new WindowTitleBar(config_.appName);
  rows->addWidget(titleBar_);
  // Every dialog and sheet lies in the page stack, below the title bar:
  // their shade never covers the window buttons or the drag area.
  pageStack_ = new RootPageStack;
  rows->addWidget(pageStack_, 1);
  // Made in place: a login read at once builds its page under the scope.
  gate_ = new RootGate(config_, std::move(seams), pageStack_);
  pageStack_->setPage(gate_);
  snackBars_ = new SnackBarHost(pageStack_);
  edges_ = new WindowResizeEdges(column);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edges_);

  // One listener for the three: one change, one sync.
  connect(loc_, &AppLocScope::changed, this, [this] {
    useSerifCutsFor(loc_->locale());
    sync();
  });
  paletteNotifier().listen(this, [this](const AppPalette&) { sync(); });
  // Closing to the tray on a desktop that shows no notifications: the
  // window says where the program went before the runner hides it.
  if (WindowChrome* chrome = WindowChrome::current()) {
    chrome->onCloseHint(this, [this] { showCloseHint(); });
  }
  Motion::nativeReduce().listen(this, [this](const bool&) { sync(); });
  setWindowTitle(config_.appName);
}

void TarnwickApp::showCloseHint() { snackBars_->replace(closeHintText()); }

QString TarnwickApp::closeHintText() {
  return L().trayCloseHintTitle() + u'\n' + L().trayCloseHintInWindow();
}

void TarnwickApp::sync() {
  ++syncs_;
  // The top-level window keeps the runner's title: a second start finds
  // the running window by it.
  setWindowTitle(config_.appName);
  titleBar_->setTitle(config_.appName);
  for (MainShell* shell : findChildren<MainShell*>()) shell->sync();
  repaintEverything();
}

}  // namespace tarnwick::app
