#include "peers/panel/demo_panel.h"

namespace tarnwick::peers {

void installDemoRoutes(PanelServer& server, const QString& prefix) {
  // The site settings: what the gateway probes and the sign-up page reads.
  server.reply("GET", prefix + QStringLiteral("/site"),
               PanelResponse::json(R"({"data":{"signup":true,"captcha":false,)"
                                   R"("description":"Tarnwick demo panel","terms_url":""}})"));
}

}  // namespace tarnwick::peers
