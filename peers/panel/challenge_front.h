#pragma once

// A content network's browser challenge in front of a stand-in panel.
//
//   PanelServer panel;
//   installDemoRoutes(panel);
//   ChallengeFront::install(panel);
//
// Every request without the clearance cookie gets the challenge page (403,
// HTML): plain HTTP clients stop there. The page's script sets the cookie
// and reloads, so a browser engine that runs it passes through to the
// panel's routes from then on, with its cookie.

#include <QByteArray>

#include "peers/panel/panel_server.h"

namespace tarnwick::peers {

class ChallengeFront {
 public:
  static constexpr char kCookieName[] = "tw_clearance";

  static void install(PanelServer& server);
  // The page plain clients get.
  static PanelResponse challengePage();
  // The request carries the cookie the page's script sets.
  static bool cleared(const PanelRequest& request);
};

}  // namespace tarnwick::peers
