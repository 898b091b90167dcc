#pragma once
// The root view of the application module: the application-wide theme, the
// language and its catalogue, the frameless window's own chrome around the
// page stack, and the root gate as its home page. It syncs whenever the
// chosen language, the active palette or the system's reduce-motion wish
// changes.
#include <QColor>
#include <QWidget>

#include "app/base/brand_config.h"
#include "app/ui/shell/root_gate.h"

namespace tarnwick::app {

class AppLocScope;
class RootPageStack;
class SnackBarHost;
class WindowResizeEdges;
class WindowTitleBar;

class TarnwickApp : public QWidget {
  Q_OBJECT

 public:
  TarnwickApp(BrandConfig config, GateSeams seams = {}, QWidget* parent = nullptr);

  const BrandConfig& config() const { return config_; }
  RootGate* gate() const { return gate_; }
  WindowTitleBar* titleBar() const { return titleBar_; }
  RootPageStack* pageStack() const { return pageStack_; }
  // The application's one snack-bar area, over the pages of the stack.
  SnackBarHost* snackBars() const { return snackBars_; }
  WindowResizeEdges* edges() const { return edges_; }
  AppLocScope* locScope() const { return loc_; }
  // How many times the root synced after a change; for tests.
  int syncs() const { return syncs_; }
  // The close-to-tray hint as a snack bar over the pages.
  void showCloseHint();
  // Its text inside the window: what becomes of the window and how to get
  // it back.
  static QString closeHintText();

  // The colour of a 32-bit ARGB value.
  static QColor brandColour(quint32 argb);

 private:
  void sync();

  BrandConfig config_;
  AppLocScope* loc_;
  WindowResizeEdges* edges_;
  WindowTitleBar* titleBar_;
  RootPageStack* pageStack_;
  SnackBarHost* snackBars_;
  RootGate* gate_;
  int syncs_ = 0;
};

}  // namespace tarnwick::app
