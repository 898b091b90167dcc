/*
 * Puts a gate ahead of a panel's routes: install registers a function that lets a request go on
 * when cleared finds the cookie, and answers with challengePage otherwise. No state is kept, so a
 * request is judged by its Cookie header alone.
 */
#include "peers/panel/challenge_front.h"

namespace tarnwick::peers {
namespace {

// The script works the value out, so only a client that runs it has it.
constexpr char kClearance[] = "86415";  // 12345 * 7

}  // namespace

void ChallengeFront::install(PanelServer& server) {
  server.setFront([](const PanelRequest& request) -> std::optional<PanelResponse> {
    if (cleared(request)) return std::nullopt;
    return challengePage();
  });
}

PanelResponse ChallengeFront::challengePage() {
  PanelResponse page;
  page.status = 403;
  page.headers.emplace_back("Content-Type", "text/html; charset=UTF-8");
  // The script's product must equal kClearance, or a browser would reload again and again without
  // getting through.
  page.body =
      "<!DOCTYPE html>\n<html lang=\"en-US\"><head><title>Just a moment...</title></head>"
      "<body><h1>Checking your browser before accessing the site.</h1>"
      "<noscript>Enable JavaScript and cookies to continue</noscript>"
      "<script>document.cookie = 'tw_clearance=' + (12345 * 7) + '; path=/';"
      "location.reload();</script></body></html>\n";
  return page;
}

bool ChallengeFront::cleared(const PanelRequest& request) {
  const QByteArray wanted = QByteArray(kCookieName) + '=' + kClearance;
  // Splitting at ";" and trimming finds the pair at any position: "a=1; tw_clearance=86415"
  // matches on its second part.
  for (const QByteArray& part : request.header("Cookie").split(';')) {
    if (part.trimmed() == wanted) return true;
  }
  return false;
}

}  // namespace tarnwick::peers
