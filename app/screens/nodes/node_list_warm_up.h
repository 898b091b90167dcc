#pragma once

// The server list's first paint in a process costs many times any later
// one: the text fonts and their fallbacks are loaded and their glyphs
// drawn for the first time, the flag pictures are read, the row frames and
// region badges are painted into their caches, and the list's region codes
// are worked out. Left to the first open of the server sheet, that is one
// stall of several frames the user sees.
//
// The warm-up readies all of it beforehand, a slice of a few milliseconds
// per turn of the event loop: it starts a while after the home page first
// shows (never before the first frame), paints the rows the list will
// show first, as they are, into a picture nobody sees, and last makes and
// drops an unseen sheet. A font's file is loaded in one slice (up to about
// ten milliseconds for a serif CJK cut); every other slice is smaller.
//
//   NodeListWarmUp::startOnce(homePage, connection);   // once per process

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>
#include <QImage>
#include <QRectF>

#include "app/async/scheduler.h"

namespace tarnwick::app {

class ScreenConnection;

class NodeListWarmUp {
 public:
  // How long after its start the warm-up's first slice runs: the first
  // frame is long painted by then, and a user has rarely opened the list.
  static constexpr std::chrono::milliseconds kDelay{1000};

  // Warms for the list of `connection` in the window of `context`.
  NodeListWarmUp(QWidget* context, std::weak_ptr<ScreenConnection> connection);
  ~NodeListWarmUp();
  NodeListWarmUp(const NodeListWarmUp&) = delete;
  NodeListWarmUp& operator=(const NodeListWarmUp&) = delete;

  // Runs the slices one per turn of the event loop, the first `delay` from
  // now; it ends early when `context` or the connection goes.
  void start(std::chrono::milliseconds delay = kDelay);
  // Runs the next slice now; false once there is none left.
  bool step();
  bool done() const { return done_; }
  int slicesRun() const { return slicesRun_; }

  // The process's one warm-up, started by the first caller (later calls do
  // nothing while it runs or once it is through): what the list readies is
  // kept process-wide.
  static void startOnce(QWidget* context, std::weak_ptr<ScreenConnection> connection);

 private:
  void next();
  // The slices, made at the first step from the list as it is then.
  void plan(const ScreenConnection& connection);
  // The picture slices paint into, at the window's pixel ratio.
  QImage& scratch();
  QRectF scratchBox() const;

  QPointer<QWidget> context_;
  std::weak_ptr<ScreenConnection> connection_;
  TimerHandle timer_;
  std::vector<std::function<void(const ScreenConnection&)>> slices_;
  int slicesRun_ = 0;
  bool done_ = false;
  bool completed_ = false;  // every slice ran
  QImage scratch_;
};

}  // namespace tarnwick::app
