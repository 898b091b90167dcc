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

// Shows update dialogs over an otherwise empty page, each from a fixed state instead of a real
// download. For the in-app dialog, a table row is copied into a scene callback, a flow is created
// and put into the row's state, and a route is pushed that builds the dialog on that flow. The
// plain dialog has no flow: a spawned task shows it on the stack's page. The flows sit in a static
// list because the route builders refer to them after the scene function has returned.
const QString kNote = QStringLiteral(
    "Faster connects on busy networks.\nThe server list remembers your last choice.\n"
    "Fixes for the tray menu.");

// Longer than the note's box: it scrolls inside it.
QString longNote() {
  QStringList lines;
  for (int i = 1; i <= 14; ++i) {
    lines << QStringLiteral("%1. A change worth a line of its own in this release.").arg(i);
  }
  return lines.join(u'\n');
}

// One flow per scene, shown in the state the scene names; it lives as long
// as the process, as the application's one does.
app::InAppUpdate& flowIn(const app::UpdateFlowState& state) {
  // The member order matters: the flow is constructed from the installer and the transport, so
  // both must be declared before it. Destruction runs in reverse, so the flow goes first.
  struct Parts {
    app::testing::FakeUpdateInstaller installer;
    app::ScriptedDownloadTransport transport;
    app::InAppUpdate flow{installer, transport, QStringLiteral("gallery"),
                          [](const QString&) {}};
  };
  // A list never moves its elements when it grows, so references returned for earlier scenes stay
  // valid, and so do the flow's ties to its neighbours in Parts. A vector would break both.
  static std::list<Parts> all;
  all.emplace_back();
  // The state is published before the flow is handed out, so the dialog finds it from its first
  // build on.
  all.back().flow.publishForTesting(state);
  return all.back().flow;
}

app::RootPageStack* stackOf(QSize size) {
  auto* stack = new app::RootPageStack;
  stack->resize(size);
  stack->setPage(new app::AuroraBackground(new QWidget));
  return stack;
}

QWidget* inApp(QSize size, app::UpdateFlowState state, bool forced, const QString& note) {
  app::RootPageStack* stack = stackOf(size);
  app::InAppUpdate& flow = flowIn(state);
  app::BrandConfig brand;
  brand.appName = QStringLiteral("Tarnwick");
  const app::UpdateOffer offer{QStringLiteral("1.5.0"), QStringLiteral("https://dl.example/tw"),
                               note, forced};
  // The flow is captured by reference because it outlives the scene; the brand and the offer are
  // locals and are captured by copy.
  stack->push([&flow, brand, offer](app::OverlayRoute* route) -> QWidget* {
    return app::InAppUpdateDialog::build(flow, brand, offer, [] { return false; }, route);
  }, app::RouteOptions{app::RouteKind::dialog, !forced, {}, {}, 0});
  return stack;
}

// Covers the states that need only a phase, an error or the slow flag. States with byte counts are
// written out in the table.
app::UpdateFlowState phase(app::UpdatePhase p, QString error = {}, bool slow = false) {
  app::UpdateFlowState s = app::UpdateFlowState::of(p);
  s.error = std::move(error);
  s.slow = slow;
  return s;
}

}  // namespace

void registerUpdateScenes() {
  using P = app::UpdatePhase;
  struct InApp {
    const char* name;
    app::UpdateFlowState state;
    bool forced;
    QString note;
  };
  // The downloading row has 23.4 of 46.8 million bytes, so its progress stands at exactly half.
  // The row without a total has zero for both counts.
  const InApp inAppScenes[] = {
      {"update_offer", phase(P::idle), false, kNote},
      {"update_offer_forced", phase(P::idle), true, {}},
      {"update_offer_long_note", phase(P::idle), false, longNote()},
      {"update_preparing", phase(P::preparing), false, {}},
      {"update_needs_permission", phase(P::needsPermission), false, {}},
      {"update_downloading", app::UpdateFlowState{P::downloading, 23'400'000, 46'800'000, {}, false},
       false, kNote},
      {"update_downloading_no_total", app::UpdateFlowState{P::downloading, 0, 0, {}, false}, false,
       {}},
      {"update_installing", phase(P::installing), false, {}},
      {"update_installing_slow", phase(P::installing, {}, true), false, {}},
      {"update_cancelled", phase(P::cancelled), false, {}},
      {"update_failed", phase(P::failed, "network"), false, {}},
      {"update_failed_forced", phase(P::failed, "packageMismatch"), true, {}},
      {"update_handed_off", phase(P::handedOff), false, {}},
  };
  for (const InApp& scene : inAppScenes) {
    addScene(Scene{QString::fromLatin1(scene.name), [scene](QSize size) {
                     return inApp(size, scene.state, scene.forced, scene.note);
                   }});
  }
  addScene(Scene{QStringLiteral("update_plain"), [](QSize size) {
                   app::RootPageStack* stack = stackOf(size);
                   const app::UpdateOffer offer{QStringLiteral("20"),
                                                QStringLiteral("https://dl.example/tw"), kNote,
                                                false};
                   // The spawned task runs on its own while the scene returns the stack. It needs
                   // the stack's page, which stackOf has already set.
                   app::spawn(app::showPlainUpdateDialog(stack->page(), offer),
                         QStringLiteral("gallery plain update dialog"));
                   return stack;
                 }});
}

}  // namespace tarnwick::gallery
