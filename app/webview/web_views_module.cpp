// The entry point of the web views' library.

#include "app/webview/web_views_module.h"

#include "app/webview/support_page_windows.h"
#include "app/webview/windows_gateway_web.h"

extern "C" Q_DECL_EXPORT const TarnwickWebViews* tarnwick_web_views() {
  // Static, so the returned pointer stays good while the library is loaded. webViews() compares
  // the version before it uses either function, so it must match the table's layout.
  static const TarnwickWebViews table{
      tarnwick::app::kTarnwickWebViewsVersion,
      &tarnwick::app::mountGatewayWeb,
      [](const tarnwick::app::SupportChatSetup& setup) {
        return tarnwick::app::openSupportChat(setup);
      },
  };
  return &table;
}
