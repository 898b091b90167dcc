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
  // as a current panel does. The servers are loopback addresses: the
  // stand-in core carries the traffic whatever the server says.
  PanelSubscriptions subscriptions(server, prefix);
  subscriptions.joinPortal(portal);
  subscriptions.setLines({
      QStringLiteral(
          "trojan://demo-pass@127.0.0.1:18601?security=tls&sni=localhost#%E4%B8%9C%E4%BA%AC%2001"),
      QStringLiteral("vless://"
                     "0b4d5f6e-1c2a-4e8b-9f3d-7a6c5b4e3d21@127.0.0.1:18602?encryption=none&type="
                     "tcp#%E6%96%B0%E5%8A%A0%E5%9D%A1%2001"),
      QStringLiteral("ss://YWVzLTEyOC1nY206ZGVtby1wYXNz@127.0.0.1:18603#%E7%BE%8E%E5%9B%BD%2001"),
  });
  subscriptions.issueKey();
  subscriptions.setEncryption(true);
  return portal;
}

}  // namespace tarnwick::peers
