#include "app/base/first_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <utility>
#include <vector>

namespace tarnwick::app {
namespace {

// Watches the application's events until the first paint, then runs what
// waits for it on the next turn. Lives as long as the process once made.
class FirstFrameWatch final : public QObject {
 public:
  static FirstFrameWatch& instance() {
    static auto* watch = new FirstFrameWatch;
    return *watch;
  }

  void add(QObject* context, std::function<void()> action) {
    if (painted_) {
      QTimer::singleShot(0, context, std::move(action));
      return;
    }
    waiting_.push_back({QPointer<QObject>(context), std::move(action)});
    if (!watching_) {
      watching_ = true;
      QCoreApplication::instance()->installEventFilter(this);
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint || painted_) return false;
    painted_ = true;
    watching_ = false;
    QCoreApplication::instance()->removeEventFilter(this);
    // The frame is finished (painted and flushed) before the next turn;
    // what waits starts on the turn after it, behind whatever that frame's
    // own end queued.
    QTimer::singleShot(0, this, [this] {
      QTimer::singleShot(0, this, [this] {
        for (auto& [context, action] : std::exchange(waiting_, {})) {
          if (context) action();
        }
      });
    });
    return false;
  }

 private:
  bool painted_ = false;
  bool watching_ = false;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting_;
};

}  // namespace

void afterFirstFrame(QObject* context, std::function<void()> action) {
  if (!action) return;
  if (QCoreApplication::instance() == nullptr) {
    action();
    return;
  }
  FirstFrameWatch::instance().add(context, std::move(action));
}

}  // namespace tarnwick::app
