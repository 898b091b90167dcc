#include "peers/panel/demo_panel.h"

#include "peers/panel/portal_panel.h"

namespace tarnwick::peers {

void installDemoRoutes(PanelServer& server, const QString& prefix) {
  // The panel's REST interface: site settings (what the gateway probes and
  // the sign-up page reads), sign-in and sign-up, the account, shop, orders
  // and notices. The state lives as long as the routes.
  installPortalRoutes(server, prefix);
}

}  // namespace tarnwick::peers
