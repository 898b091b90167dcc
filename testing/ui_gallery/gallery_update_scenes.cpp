// The update dialogs over a page: the in-app dialog in each of its states
// (an offer with its release note, a forced offer, downloading, installing,
// failed, handed off) and the plain dialog that opens the download page.

#include <list>

#include "app/async/spawn.h"
#include "app/screens/update/update_dialog.h"
#include "app/testing/fake_update_installer.h"
#include "app/testing/scripted_download_transport.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

const QString kNote = QStringLiteral(
    "Faster connects on busy networks.\nThe server list remembers your last choice.\n"
    "Fixes for the tray menu.");

// One flow per scene, shown in the state the scene names; it lives as long
// as the process, as the application's one does.
app::InAppUpdate& flowIn(const app::UpdateFlowState& state) {
  struct Parts {
    app::testing::FakeUpdateInstaller installer;
    app::ScriptedDownloadTransport transport;
    app::InAppUpdate flow{installer, transport, QStringLiteral("gallery"),
                          [](const QString&) {}};
  };
  static std::list<Parts> all;
  all.emplace_back();
  all.back().flow.publishForTesting(state);
  return all.back().flow;
}

app::RootPageStack* stackOf(QSize size) {
  auto* stack = new app::RootPageStack;
  stack->resize(size);
  stack->setPage(new app::AuroraBackground(new QWidget));
  return stack;
}

QWidget* inApp(QSize size, app::UpdateFlowState state, bool forced, bool note) {
  app::RootPageStack* stack = stackOf(size);
  app::InAppUpdate& flow = flowIn(state);
  app::BrandConfig brand;
  brand.appName = QStringLiteral("Tarnwick");
  const app::UpdateOffer offer{QStringLiteral("1.5.0"), QStringLiteral("https://dl.example/tw"),
                               note ? kNote : QString(), forced};
  stack->push([&flow, brand, offer](app::OverlayRoute* route) -> QWidget* {
    return app::InAppUpdateDialog::build(flow, brand, offer, [] { return false; }, route);
  }, app::RouteOptions{app::RouteKind::dialog, !forced, {}, {}, 0});
  return stack;
}

app::UpdateFlowState phase(app::UpdatePhase p, QString error = {}) {
  app::UpdateFlowState s = app::UpdateFlowState::of(p);
  s.error = std::move(error);
  return s;
}

}  // namespace

void registerUpdateScenes() {
  using P = app::UpdatePhase;
  addScene(Scene{QStringLiteral("update_offer"),
                 [](QSize size) { return inApp(size, phase(P::idle), false, true); }});
  addScene(Scene{QStringLiteral("update_offer_forced"),
                 [](QSize size) { return inApp(size, phase(P::idle), true, false); }});
  addScene(Scene{QStringLiteral("update_downloading"), [](QSize size) {
                   return inApp(size, app::UpdateFlowState{P::downloading, 23'400'000, 46'800'000, {}, false},
                                false, true);
                 }});
  addScene(Scene{QStringLiteral("update_installing"),
                 [](QSize size) { return inApp(size, phase(P::installing), false, false); }});
  addScene(Scene{QStringLiteral("update_failed"),
                 [](QSize size) { return inApp(size, phase(P::failed, "network"), false, false); }});
  addScene(Scene{QStringLiteral("update_handed_off"),
                 [](QSize size) { return inApp(size, phase(P::handedOff), false, false); }});
  addScene(Scene{QStringLiteral("update_plain"), [](QSize size) {
                   app::RootPageStack* stack = stackOf(size);
                   const app::UpdateOffer offer{QStringLiteral("20"),
                                                QStringLiteral("https://dl.example/tw"), kNote,
                                                false};
                   app::spawn(app::showPlainUpdateDialog(stack->page(), offer),
                         QStringLiteral("gallery plain update dialog"));
                   return stack;
                 }});
}

}  // namespace tarnwick::gallery
