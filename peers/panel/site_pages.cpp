/*
 * Builds fixed replies that depend on no state. The two HTML pages go through one helper that sets
 * status, body and content type, while the JSON and empty replies use PanelResponse's own
 * factories.
 */
#include "peers/panel/site_pages.h"

namespace tarnwick::peers {

namespace {

PanelResponse html(const QByteArray& body, int status) {
  PanelResponse r;
  r.status = status;
  r.body = body;
  r.headers.emplace_back("Content-Type", "text/html; charset=UTF-8");
  return r;
}

}  // namespace

PanelResponse SitePages::json() {
  return PanelResponse::json(R"({"data":{"signup":true,"captcha":false,)"
                             R"("description":"Tarnwick demo panel","terms_url":""}})");
}

PanelResponse SitePages::challenge() {
  // The newline and two spaces before the doctype matter to a caller that looks for markup at the
  // first byte.
  return html(
      "\n  <!DOCTYPE html>\n<html lang=\"en-US\"><head><title>Just a moment...</title></head>"
      "<body><h1>Checking your browser before accessing the site.</h1>"
      "<noscript>Enable JavaScript and cookies to continue</noscript></body></html>\n",
      403);
}

PanelResponse SitePages::blocked1020() {
  // Status and content type equal those of challenge(), so only the body tells the two apart.
  return html(
      "<!DOCTYPE html>\n<html><head><title>Access denied | panel used Cloudflare to restrict "
      "access</title></head><body><h1>Error 1020</h1><h2>Access denied</h2>"
      "<p>Sorry, you have been blocked. The site owner has banned your access based on "
      "your browser's signature.</p></body></html>\n",
      403);
}

PanelResponse SitePages::empty() { return PanelResponse::empty(200); }

}  // namespace tarnwick::peers
