#pragma once

// The application's side of "bridge/window": window operations for the
// title bar and resize edges, the runner's reduce-motion answer, the
// maximised state the runner reports back, and the close-to-tray hint the
// runner asks the window to show when the desktop shows no notifications.
//
//   WindowChrome chrome(engine.appMessenger());
//   WindowChrome::install(&chrome);          // the process-wide instance
//   chrome.ensureWired();                    // by the first title bar
//   chrome.maximized.listen(bar, [...]);
//   chrome.onCloseHint(root, [...]);         // the runner's close hint

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "app/ui/observable.h"
#include "bridge/binary_messenger.h"
#include "bridge/encodable_value.h"
#include "bridge/method_channel.h"

namespace tarnwick::app {

class WindowChrome {
 public:
  explicit WindowChrome(bridge::BinaryMessenger& messenger);

  // The installed instance, nullptr when none.
  static WindowChrome* current();
  static void install(WindowChrome* chrome);

  // The runner's reply; none when it has no handler for the method or
  // answers with an error.
  QCoro::Task<std::optional<bridge::EncodableValue>> call(std::string method,
                                                          bridge::EncodableValue arguments = {});

  // Fire-and-forget window operations; the runner's answer is not needed
  // (the maximised state comes back through `maximized`).
  void close();
  void minimize();
  void toggleMaximize();
  void startDrag();
  // "left", "right", "top", "bottom", "topLeft", "bottomLeft", "bottomRight".
  void startResize(const QString& edge);
  // Tells the runner the caption band for its own hit testing.
  void pushMetrics();

  // True only when the runner answers exactly true.
  QCoro::Task<bool> reduceMotion();

  // Installs the handler for the runner's "maximizedChanged" and
  // "showCloseHint" once.
  void ensureWired();
  bool wired() const { return wired_; }

  // `show` puts the close-to-tray hint in the window when the runner asks
  // (the desktop shows no notifications), while `owner` lives. The runner
  // hears true when some listener showed it.
  void onCloseHint(QObject* owner, std::function<void()> show);

  Observable<bool> maximized{false};

 private:
  void send(const std::string& method, bridge::EncodableValue arguments = {});
  bool showCloseHint();

  bridge::MethodChannel channel_;
  bool wired_ = false;
  QList<std::pair<QPointer<QObject>, std::function<void()>>> closeHintListeners_;
};

}  // namespace tarnwick::app
