#pragma once

// Whether the panel gateway wants its hidden page mounted.
//
// The root of the UI connects to changed() once it can host the page and
// mounts the hidden gateway web view while the value is true. The gateway
// raises it when a foreground request needs the web fallback and lowers it
// after the page has gone unused for a while. Whether anything is connected
// tells the gateway if a page can be mounted at all: with no listener it
// does not wait for one.

#include <QObject>

namespace tarnwick::app {

class WebFallbackSignal : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  bool value() const { return value_; }
  // Emits changed() only when the value differs from the current one.
  void set(bool value);
  // True while at least one receiver is connected to changed().
  bool hasListeners() const;

 signals:
  void changed(bool value);

 private:
  bool value_ = false;
};

}  // namespace tarnwick::app
