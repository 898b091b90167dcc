/*
 * Links the two messengers when constructed, then holds actions back until a root view arrives.
 * The first non-null setRootView() queues renderFirstFrame(), which marks the frame done, emits
 * the signal and runs the held actions. From then on runAtNextFrame() posts straight to the event
 * loop; neither first-frame flag is ever reset.
 */
#include "bridge/engine.h"

#include <QLayout>
#include <QMetaObject>
#include <QVBoxLayout>
#include <utility>

#include "bridge/bridge_log.h"

namespace tarnwick::bridge {

Engine::Engine(QWidget* host, QObject* parent)
    : QObject(parent),
      host_(host),
      hostMessenger_(std::make_unique<BinaryMessenger>()),
      appMessenger_(std::make_unique<BinaryMessenger>()) {
  BinaryMessenger::link(*hostMessenger_, *appMessenger_);
}

Engine::~Engine() = default;

PluginRegistrar& Engine::registrar(const std::string& name) {
  auto& slot = registrars_[name];
  if (!slot) slot = std::make_unique<PluginRegistrar>(name, *hostMessenger_, host_);
  return *slot;
}

void Engine::runAtNextFrame(std::function<void()> action) {
  if (!action) return;
  if (!firstFrameDone_) {
    frameActions_.push_back(std::move(action));
    return;
  }
  QMetaObject::invokeMethod(
      this, [action = std::move(action)] { BridgeLog::guard("next-frame action", action); },
      Qt::QueuedConnection);
}

void Engine::setRootView(QWidget* view) {
  if (!view) {
    BridgeLog::write("setRootView(nullptr) ignored");
    return;
  }
  if (view != rootView_) {
    if (host_) {
      QLayout* layout = host_->layout();
      if (!layout) {
        layout = new QVBoxLayout(host_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
      }
      if (rootView_) {
        // Removing a widget from the layout leaves it a child of the host, so it must be deleted
        // too; deferring that lets a view replace itself from its own code.
        layout->removeWidget(rootView_);
        rootView_->deleteLater();
      }
      layout->addWidget(view);
      view->setVisible(true);
    }
    rootView_ = view;
  }
  // Separate from firstFrameDone_, so that two calls within one turn of the event loop still queue
  // a single first frame.
  if (!firstFrameScheduled_) {
    firstFrameScheduled_ = true;
    QMetaObject::invokeMethod(this, &Engine::renderFirstFrame, Qt::QueuedConnection);
  }
}

void Engine::renderFirstFrame() {
  // Set before the signal: an action that a directly connected slot requests is then posted for a
  // later turn instead of joining the batch below.
  firstFrameDone_ = true;
  emit firstFrame();
  // Swapped out first: an action may queue another, which then waits for a
  // later turn like any action queued after the first frame.
  auto actions = std::exchange(frameActions_, {});
  for (auto& action : actions) BridgeLog::guard("next-frame action", action);
}

}  // namespace tarnwick::bridge
