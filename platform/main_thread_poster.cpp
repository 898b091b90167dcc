#include "platform/main_thread_poster.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <mutex>

namespace tarnwick::platform {

struct MainThreadPoster::State {
  std::mutex mutex;
  bool shutDown = false;
  QObject* receiver = nullptr;  // lives on the main thread
};

MainThreadPoster::MainThreadPoster() : state_(std::make_shared<State>()) {
  Q_ASSERT(QCoreApplication::instance() != nullptr);
  Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
  state_->receiver = new QObject();
}

MainThreadPoster::~MainThreadPoster() {
  shutdown();
  // Deleting the receiver discards the calls still queued for it.
  std::lock_guard lock(state_->mutex);
  delete state_->receiver;
  state_->receiver = nullptr;
}

bool MainThreadPoster::post(std::function<void()> call) {
  if (!call) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->shutDown || state_->receiver == nullptr) return false;
  // The queued call holds only a weak reference, so a call that outlives the
  // poster finds nothing and does nothing.
  std::weak_ptr<State> weak = state_;
  return QMetaObject::invokeMethod(
      state_->receiver,
      [weak, call = std::move(call)] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        {
          std::lock_guard lock(state->mutex);
          if (state->shutDown) return;
        }
        call();
      },
      Qt::QueuedConnection);
}

void MainThreadPoster::shutdown() {
  std::lock_guard lock(state_->mutex);
  state_->shutDown = true;
}

bool MainThreadPoster::isShutDown() const {
  std::lock_guard lock(state_->mutex);
  return state_->shutDown;
}

}  // namespace tarnwick::platform
