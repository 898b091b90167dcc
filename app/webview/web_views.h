#pragma once

// The application's way to its web views: the gateway's hidden page and the
// support chat window. They live in a library of their own, opened at the
// first web view (web_views_module.h), so the browser engine and the OpenGL
// stack load only when a web view is first needed.
//
//   seams.gatewayWeb = buildGatewayWeb(brand.apiBaseUrls);
//   spawn(SupportEntry::open(brand), "support chat");   // reads the account itself
//
// UI thread only.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <functional>

#include "app/base/brand_config.h"

class QObject;
class QProcessEnvironment;
class QWidget;
struct TarnwickWebViews;

namespace tarnwick::app {

// The web views' library, opened on the first call: first the OpenGL
// contexts the engine draws with are set up, then the library beside the
// application module is loaded. nullptr (and a log line) when it cannot be
// loaded; a failed load is not tried again.
const TarnwickWebViews* webViews();

// The browser engine will not run as root with its sandbox on (it crashes
// or ends the whole program), and this program never turns the sandbox off:
// as root no web view is started, unless whoever started the program turned
// the sandbox off through the engine's own switches (the tests do).
bool webEngineMayStart(bool effectiveRoot, const QProcessEnvironment& environment);

// The factory the root gate mounts while the gateway's signal is up: it
// makes and starts the hidden page owned by `host`; deleting the returned
// object unmounts it. Without the web views' library the gateway's web
// fallback is given up, as when the page cannot start, and nothing is
// mounted.
std::function<QObject*(QWidget* host)> buildGatewayWeb(QStringList bases);

struct SupportEntry {
  // The support entry is offered only when the brand has a chat website id.
  static bool visible(const BrandConfig& brand);
  // Reads the stored e-mail and account record and opens the support chat
  // of `brand` as a top-level window (deleted when closed); without the web
  // views' library the chat page opens in the system browser instead and
  // there is no window. Nothing when the entry is not visible.
  static QCoro::Task<QPointer<QWidget>> open(BrandConfig brand);
};

}  // namespace tarnwick::app
