#pragma once

// The routing-mode choice of the connect card: "Smart mode" (rules) and
// "Global mode", as segments of the kit's segmented bar whose values are
// the modes the connection takes.

#include <QList>

#include "app/ui/controls.h"

namespace tarnwick::app {

// Made anew from the current catalogue on every call, so the labels follow
// the language: (route fork, Smart mode, "Rule"), (globe, Global mode,
// "Global").
QList<SegmentedBar::Item> kModeSegments();

}  // namespace tarnwick::app
