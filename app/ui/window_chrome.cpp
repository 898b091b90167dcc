/*
 * Carries window operations to the runner over one method channel and takes the runner's notices
 * back. Operations that need no answer go through send(), which spawns call() as a task. call()
 * turns a failed reply into nullopt, which reduceMotion() reads as false. Notices are handled once
 * ensureWired() has run.
 */
#include "app/ui/window_chrome.h"

#include "app/async/spawn.h"
#include "app/base/channel_call.h"
#include "bridge/channel_names.h"

namespace tarnwick::app {
namespace {

WindowChrome*& installed() {
  static WindowChrome* chrome = nullptr;
  return chrome;
}

// Built outside coroutines: GCC 12 cannot lower map initialiser lists there.
bridge::EncodableMap captionArguments() {
  return {{"height", bridge::EncodableValue(40.0)}, {"rightInset", bridge::EncodableValue(138.0)}};
}

}  // namespace

WindowChrome::WindowChrome(bridge::BinaryMessenger& messenger)
    : channel_(messenger, bridge::kWindowChannel) {}

WindowChrome* WindowChrome::current() { return installed(); }

// Stores a plain pointer without taking ownership, so install nullptr or another instance before
// the installed one is destroyed.
void WindowChrome::install(WindowChrome* chrome) { installed() = chrome; }

QCoro::Task<std::optional<bridge::EncodableValue>> WindowChrome::call(
    std::string method, bridge::EncodableValue arguments) {
  const bridge::MethodReply reply =
      co_await callChannel(channel_, std::move(method), std::move(arguments));
  if (!reply.isSuccess()) co_return std::nullopt;
  // A success without a value is still an engaged optional, holding an empty value, and so differs
  // from a failure.
  co_return reply.value;
}

void WindowChrome::send(const std::string& method, bridge::EncodableValue arguments) {
  spawn(call(method, std::move(arguments)), QStringLiteral("窗口通道 ") + QString::fromStdString(method));
}

void WindowChrome::close() { send("close"); }
void WindowChrome::minimize() { send("minimize"); }
void WindowChrome::toggleMaximize() { send("toggleMaximize"); }
void WindowChrome::startDrag() { send("startDrag"); }

void WindowChrome::startResize(const QString& edge) {
  send("startResize", bridge::EncodableMap{{"edge", bridge::EncodableValue(edge.toStdString())}});
}

void WindowChrome::pushMetrics() { send("setCaption", captionArguments()); }

QCoro::Task<bool> WindowChrome::reduceMotion() {
  const auto reply = co_await call("reduceMotion");
  co_return reply && reply->isBool() && reply->asBool();
}

void WindowChrome::ensureWired() {
  if (wired_) return;
  wired_ = true;
  // The handler captures this, so the object must outlive any call delivered to it.
  channel_.setMethodCallHandler(
      [this](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
        if (call.method == "maximizedChanged") {
          maximized.set(call.arguments.isBool() && call.arguments.asBool());
        } else if (call.method == bridge::kShowCloseHintMethod) {
          // Returns early so that the result is answered once; any other method, even an unknown
          // one, gets the empty success below.
          return result->success(bridge::EncodableValue(showCloseHint()));
        }
        result->success();
      });
}

void WindowChrome::onCloseHint(QObject* owner, std::function<void()> show) {
  closeHintListeners_.append({QPointer<QObject>(owner), std::move(show)});
}

bool WindowChrome::showCloseHint() {
  // Entries of destroyed owners go first, so their callbacks do not run and the returned answer
  // counts living listeners.
  closeHintListeners_.removeIf([](const auto& listener) { return listener.first.isNull(); });
  for (const auto& listener : closeHintListeners_) listener.second();
  return !closeHintListeners_.isEmpty();
}

}  // namespace tarnwick::app
