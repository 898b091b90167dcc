#pragma once

// What a panel address may answer instead of the panel's own JSON, for the
// gateway's probes and failover: the site settings themselves, a content
// network's challenge page, its "error 1020" block page and an empty body.
//
//   panel.reply("GET", "/api/web/site", SitePages::blocked1020());
//   panel.reply("GET", "/api/web/me", SitePages::challenge());

#include "peers/panel/panel_server.h"

namespace tarnwick::peers {

class SitePages {
 public:
  // The panel's site settings, as the demo panel serves them.
  static PanelResponse json();
  // An interstitial "checking your browser" page with status 403; it begins
  // with blank lines and a document type line, as such pages do.
  static PanelResponse challenge();
  // The access-denied page of a content network's firewall (403).
  static PanelResponse blocked1020();
  // Status 200 and no content at all.
  static PanelResponse empty();
};

}  // namespace tarnwick::peers
