#include "peers/panel/demo_panel.h"

#include "peers/panel/panel_subscriptions.h"
#include "peers/panel/portal_panel.h"

namespace tarnwick::peers {

std::shared_ptr<PortalPanel> installDemoRoutes(PanelServer& server, const QString& prefix) {
  // The panel's REST interface: site settings (what the gateway probes and
  // the sign-up page reads), sign-in and sign-up, the account, shop, orders
  // and notices. The state lives as long as the routes.
  auto portal = installPortalRoutes(server, prefix);

  // The demo account's subscription, served encrypted under a per-user key
  // as a current panel does. The servers stand at documentation addresses
  // that lead nowhere: the stand-in core carries the traffic whatever the
  // server says, and its latency test gives each such server a steady delay
  // of its own, so the demo shows a spread to choose the fastest from.
  PanelSubscriptions subscriptions(server, prefix);
  subscriptions.joinPortal(portal);
  subscriptions.setLines({
      QStringLiteral(
          "trojan://demo-pass@203.0.113.10:443?security=tls&sni=localhost#%E4%B8%9C%E4%BA%AC%2001"),
      QStringLiteral("vless://"
                     "0b4d5f6e-1c2a-4e8b-9f3d-7a6c5b4e3d21@203.0.113.20:443?encryption=none&type="
                     "tcp#%E6%96%B0%E5%8A%A0%E5%9D%A1%2001"),
      QStringLiteral("ss://YWVzLTEyOC1nY206ZGVtby1wYXNz@203.0.113.30:8388#%E7%BE%8E%E5%9B%BD%2001"),
  });
  subscriptions.issueKey();
  subscriptions.setEncryption(true);
  return portal;
}

}  // namespace tarnwick::peers
