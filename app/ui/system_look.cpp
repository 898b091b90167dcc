/*
 * Reads the dark scheme and the reduce-motion wish from one replaceable source and publishes them
 * as two process-wide values. Application events lead to a queued refresh, which asks the source
 * and sets both values. Until the first refresh both are false.
 */
#include "app/ui/system_look.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "platform/desktop_look.h"

namespace tarnwick::app {
namespace {

// Case and surrounding blanks do not matter, so " Dark " matches "dark". Any other word counts as
// unset and leaves the choice to the next step.
std::optional<bool> envFlag(const char* name, const char* onWord, const char* offWord) {
  const QByteArray value = qgetenv(name).trimmed().toLower();
  if (value == onWord) return true;
  if (value == offWord) return false;
  return std::nullopt;
}

class DesktopLookSource : public SystemLookSource {
 public:
  SystemLookState read() override {
    std::optional<bool> dark = envFlag("TARNWICK_COLOR_SCHEME", "dark", "light");
    std::optional<bool> reduce = envFlag("TARNWICK_REDUCE_MOTION", "1", "0");
    // The desktop is asked only when an override is missing, and its answer fills only the missing
    // one.
    if (!dark || !reduce) {
      const platform::DesktopLook look = platform::ReadDesktopLook();
      if (!dark) dark = look.dark;
      if (!reduce) reduce = look.animationsOff;
    }
    return SystemLookState{dark.value_or(false), reduce.value_or(false)};
  }
};

std::unique_ptr<SystemLookSource>& currentSource() {
  static std::unique_ptr<SystemLookSource> source;
  return source;
}

class ApplicationWatcher : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    // A theme change reaches every window; one read serves them all.
    const QEvent::Type type = event->type();
    if ((type == QEvent::ApplicationActivate || type == QEvent::ThemeChange) && !pending_) {
      pending_ = true;
      // Queued, so a burst of events ends in a single read once control is back in the event loop.
      // With `this` as context, the call is dropped if the watcher is gone by then.
      QMetaObject::invokeMethod(
          this,
          [this] {
            // Cleared before the read, so an event arriving during the refresh can queue another.
            pending_ = false;
            SystemLook::refresh();
          },
          Qt::QueuedConnection);
    }
    // False lets the event go on to its receiver.
    return false;
  }

 private:
  bool pending_ = false;
};

}  // namespace

std::unique_ptr<SystemLookSource> makeDesktopLookSource() {
  return std::make_unique<DesktopLookSource>();
}

Observable<bool>& SystemLook::dark() {
  static Observable<bool> value(false);
  return value;
}

Observable<bool>& SystemLook::reduceMotion() {
  static Observable<bool> value(false);
  return value;
}

void SystemLook::refresh() {
  auto& source = currentSource();
  // Covers the first call as well as setSource(nullptr).
  if (!source) source = makeDesktopLookSource();
  const SystemLookState state = source->read();
  dark().set(state.dark);
  reduceMotion().set(state.reduceMotion);
}

void SystemLook::setSource(std::unique_ptr<SystemLookSource> source) {
  currentSource() = std::move(source);
  refresh();
}

void SystemLook::watchApplication() {
  // The application owns the watcher. The QPointer turns null along with it, so a later
  // application object can get its own.
  static QPointer<ApplicationWatcher> watcher;
  QCoreApplication* app = QCoreApplication::instance();
  if (watcher || !app) return;
  watcher = new ApplicationWatcher(app);
  app->installEventFilter(watcher);
}

}  // namespace tarnwick::app
