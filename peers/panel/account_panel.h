#pragma once

#include <QStringList>
#include <memory>
#include <optional>

#include "peers/panel/panel_server.h"
#include "peers/panel/panel_subscriptions.h"
#include "peers/panel/portal_panel.h"

namespace tarnwick::peers {

// The stand-in panel with its demo account and `lines` as the account's
// servers, served encrypted under its subscription key, as the demo run
// serves them. Listens on a free loopback port.
struct AccountPanel {
  explicit AccountPanel(const QStringList& lines) {
    listening = server.listenHttp();
    portal = installPortalRoutes(server);
    subscriptions.emplace(server);
    subscriptions->joinPortal(portal);
    subscriptions->setLines(lines);
    subscriptions->issueKey();
    subscriptions->setEncryption(true);
  }
  PanelServer server;
  bool listening = false;
  std::shared_ptr<PortalPanel> portal;
  std::optional<PanelSubscriptions> subscriptions;
};

}  // namespace tarnwick::peers
