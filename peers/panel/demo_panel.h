#pragma once

#include <QString>
#include <memory>

#include "peers/panel/panel_server.h"

namespace tarnwick::peers {

class PortalPanel;

// The demo brand's loopback addresses (app/assets/brand_config.json).
inline constexpr quint16 kDemoHttpPort = 18080;
inline constexpr quint16 kDemoHttpsPort = 18443;
// The stand-in update site the panel's "app/version" answer points at.
inline constexpr quint16 kDemoUpdatePort = 18444;

// The routes of the stand-in panel as the demo run serves them, under the
// panel prefix (default "/api/web"). Each area of the panel adds its routes
// here as the application learns to use them; tests start from a bare
// PanelServer, or from these and override single routes. The panel's state,
// with its demo account, comes back.
std::shared_ptr<PortalPanel> installDemoRoutes(PanelServer& server,
                                               const QString& prefix = QStringLiteral("/api/web"));

}  // namespace tarnwick::peers
