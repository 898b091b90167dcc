#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "app/base/node.h"

namespace tarnwick::app {

// Region detection for server names: a region code is two upper-case letters
// ("GB" for the United Kingdom) or the empty text when a name tells nothing.
// Codes from place words are always among the flag set of RegionTable; a code
// from a flag emoji can be any two letters. All of this runs on the UI
// thread only (the keyword memo has no lock).

// The region of one server name: a leading flag decides (with a few
// exceptions where the name's words know better), else the place words, else
// the first flag anywhere in the name.
QString regionCodeOf(const QString& name);

// The region marked by the place words of a text, ignoring web addresses,
// channel handles and carrier names; results are memoised per text.
QString matchRegionCode(const QString& text);

// The leading flag emoji (two regional-indicator characters), or "".
QString flagOf(const QString& text);

// The name without its leading flag, trimmed; a name without a leading flag
// comes back unchanged (not trimmed).
QString nameWithoutFlag(const QString& name);

// Whether a flag picture exists for the code (any letter case).
bool hasFlag(const QString& code);

// The asset path of the code's flag picture, "assets/flags/<code>.png" with
// the code in lower case; under ":/" in the resources.
QString flagAssetOf(const QString& code);

// The region of every node, in node order. A node whose name tells nothing
// takes the region of the other nodes that point at the same endpoint, when
// those agree on exactly one.
QStringList nodeRegionCodes(const QList<ProxyNode>& nodes);

}  // namespace tarnwick::app
