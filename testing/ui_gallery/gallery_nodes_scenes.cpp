// The server picker sheet and the nodes page against a scripted
// connection: 8 and 500 servers with latency results, a hovered and a
// focused row, rows retesting, the selected row, an empty list and a list
// being refreshed (rows dimmed).

#include <QApplication>
#include <QMouseEvent>
#include <memory>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/async/spawn.h"
#include "app/screens/nodes/node_list_view.h"
#include "app/screens/nodes/node_sheet.h"
#include "app/screens/nodes/nodes_page.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/ui/glass.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/shell_scopes.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

using app::FakeVpnController;

// Names from several regions (flags in some, a bare name in others) with
// a spread of latencies: fast, slow, timed out and not yet measured.
std::shared_ptr<FakeVpnController> servers(int count) {
  static const QStringList names = {
      QStringLiteral("🇭🇰 香港 01 · IPLC"), QStringLiteral("🇯🇵 Tokyo 02"),
      QStringLiteral("新加坡 03 · 原生"),   QStringLiteral("🇺🇸 Los Angeles 04"),
      QStringLiteral("台湾 05"),             QStringLiteral("🇩🇪 Frankfurt 06"),
      QStringLiteral("Backup line 07"),     QStringLiteral("🇰🇷 首尔 08 · 游戏专线")};
  auto fake = std::make_shared<FakeVpnController>();
  for (int i = 0; i < count; ++i) {
    const QString name = count <= names.size()
                             ? names[i]
                             : names[i % names.size()] + QStringLiteral(" #%1").arg(i + 1);
    fake->state.nodes.append(
        app::ProxyNode{name, QStringLiteral("trojan://pw@10.0.%1.%2:443").arg(i / 250).arg(i % 250)});
    const int delays[] = {42, 87, 163, 412, -1, 0, 95, 230};
    if (delays[i % 8] != 0) fake->state.delays.insert(QStringLiteral("node-%1").arg(i), delays[i % 8]);
  }
  fake->state.selected = count > 1 ? 1 : 0;
  fake->state.roundAt = app::scheduler().wallMs() - 5 * 60 * 1000;
  return fake;
}

void ensureScheduler() {
  if (!app::installedScheduler()) app::setScheduler(new app::RealScheduler);
}

// A long list's region codes arrive a part per turn of the event loop (the
// connection tells of them as of a change); the pictures show them arrived.
void awaitRegionCodes(FakeVpnController& fake) {
  bool arrived = false;
  QObject guard;
  QObject::connect(&fake, &app::ScreenConnection::changed, &guard, [&arrived] { arrived = true; });
  fake.regionCodes();
  for (int turn = 0; turn < 200 && !arrived; ++turn) QApplication::processEvents();
}

// The pointer resting on row `row` of the list inside `root`.
void hoverRow(QWidget* root, int row) {
  auto* list = root->findChild<app::NodeListView*>();
  if (!list) return;
  QApplication::processEvents();
  const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
  QMouseEvent move(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &move);
}

QWidget* sheetScene(QSize size, std::shared_ptr<FakeVpnController> fake, int hover = -1) {
  ensureScheduler();
  awaitRegionCodes(*fake);
  auto* stack = new app::RootPageStack;
  stack->resize(size);
  auto* page = new QWidget;
  stack->setPage(new app::AuroraBackground(page));
  app::spawn(app::openNodeSheet(page, fake, [](std::function<void()>) -> QCoro::Task<> { co_return; }),
        QStringLiteral("gallerySheet"));
  if (hover >= 0) hoverRow(stack, hover);
  return frameWindow(stack);
}

QWidget* pageScene(QSize size, std::shared_ptr<FakeVpnController> fake, bool focus = false) {
  ensureScheduler();
  awaitRegionCodes(*fake);
  auto* chrome = new app::ShellChrome(false);
  auto* page = new app::NodesPage([] {}, fake, []() -> QCoro::Task<> { co_return; });
  chrome->setContent(new app::AuroraBackground(page));
  auto* stack = new app::RootPageStack;
  stack->resize(size);
  stack->setPage(chrome);
  QWidget* window = frameWindow(stack);
  if (focus) {
    if (auto* list = page->findChild<app::NodeListView*>()) focusWhenShown(list, Qt::TabFocusReason);
  }
  return window;
}

}  // namespace

void registerNodesScenes() {
  addScene({QStringLiteral("node_sheet_8"), [](QSize size) { return sheetScene(size, servers(8)); }});
  addScene({QStringLiteral("node_sheet_500_hover"),
            [](QSize size) { return sheetScene(size, servers(500), 2); }});
  addScene({QStringLiteral("node_sheet_retesting"), [](QSize size) {
              auto fake = servers(8);
              fake->state.retesting = {0, 3};
              fake->state.latencyPending = {5};
              return sheetScene(size, fake);
            }});
  addScene({QStringLiteral("node_sheet_empty"), [](QSize size) { return sheetScene(size, servers(0)); }});
  addScene({QStringLiteral("node_sheet_refreshing"), [](QSize size) {
              auto fake = servers(8);
              fake->state.subRefreshing = true;
              return sheetScene(size, fake);
            }});
  addScene({QStringLiteral("nodes_page_8"), [](QSize size) { return pageScene(size, servers(8)); }});
  addScene({QStringLiteral("nodes_page_500_focus"),
            [](QSize size) { return pageScene(size, servers(500), true); }});
  addScene({QStringLiteral("nodes_page_empty"), [](QSize size) { return pageScene(size, servers(0)); }});
  addScene({QStringLiteral("nodes_page_refreshing"), [](QSize size) {
              auto fake = servers(8);
              fake->state.subRefreshing = true;
              fake->state.roundRunning = true;
              return pageScene(size, fake);
            }});
}

}  // namespace tarnwick::gallery
