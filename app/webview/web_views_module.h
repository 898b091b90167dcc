#pragma once

// The interface of the web views' library, the one part of the application
// that needs the browser engine (Qt WebEngine). The application opens the
// library at the first web view it shows (web_views.h), so a program that
// starts, idles and connects never loads the engine or an OpenGL stack.
//
// The library has one C entry point handing out a table of factories. It
// resolves everything else it uses (the gateway, the log, the scheduler)
// from the application module already loaded, so there is one of each.

#include <QStringList>

class QObject;
class QWidget;

namespace tarnwick::app {
struct SupportChatSetup;
}

extern "C" {

struct TarnwickWebViews {
  // kTarnwickWebViewsVersion of the build the library comes from.
  int version;
  // Makes and starts the gateway's hidden page over `bases`, owned by
  // `host`; deleting it unmounts it.
  QObject* (*mountGatewayWeb)(const QStringList& bases, QWidget* host);
  // Opens the support chat window (deleted when closed).
  QWidget* (*openSupportChat)(const tarnwick::app::SupportChatSetup& setup);
};

// The library's entry point.
const TarnwickWebViews* tarnwick_web_views();
}

namespace tarnwick::app {

// Raised whenever the table or the types it passes change.
inline constexpr int kTarnwickWebViewsVersion = 1;
inline constexpr char kWebViewsEntryName[] = "tarnwick_web_views";
// Beside the application module.
inline constexpr char kWebViewsLibraryName[] = "libtarnwick_webview.so";

}  // namespace tarnwick::app
