#pragma once

// The process's first frame: work the window's first picture does not need
// (parsing the TLS roots, the sign-in page's first panel request and the
// network machinery it loads) waits until that picture is painted, so the
// window comes up sooner and with less in memory.

#include <QObject>
#include <functional>

namespace tarnwick::app {

// Runs `action` once the first paint event the application delivers is
// behind: two turns of the event loop after it (the whole frame is painted
// and flushed, and what that frame's end queued has run), or on the next
// turn when the first frame is behind already; at once without an
// application object. Nothing runs once `context` is gone. A
// process whose window stays hidden runs it when the window is first shown.
void afterFirstFrame(QObject* context, std::function<void()> action);

}  // namespace tarnwick::app
