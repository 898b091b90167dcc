#pragma once

// The automatic choice of a server: the fastest real server of the node
// list, preferring a fixed order of regions, never one of the information
// lines that subscriptions mix in (traffic left, expiry, the provider's web
// address, group links) and never a duplicate entry whose region is only
// borrowed from another entry of the same machine. Pure functions: the
// list and the delays go in, an index comes out.
//
//   if (const auto best = preferredFastestNode(nodes, latency.delays())) select(best->index);
//
// Text rules, fixed here because names come from every provider:
// - names are lower-cased with full Unicode case mapping (QString::toLower);
// - a digit of a traffic amount is an ASCII digit 0-9 only: full-width
//   digits do not make an amount;
// - a blank (around a colon and between number and unit) is any of
//   U+0009-U+000D, U+0020, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
//   U+202F, U+205F, U+3000 (the ideographic space) and U+FEFF;
// - the unit letters and the letter that must not follow a unit are ASCII
//   a-z.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/base/node.h"

namespace tarnwick::app {

struct FastestNode {
  int delayMs = 0;
  int index = 0;
  bool operator==(const FastestNode&) const = default;
};

// The name lower-cased, every colon (half- or full-width, with the blanks
// around it) written as the full-width colon.
QString normInfo(const QString& name);
// A normalised name carries a weak information sign: one of the weak
// keywords or a traffic amount such as 100gb or 1.5 tib.
bool weakInfo(const QString& normalised);
// The name is an information line rather than a server.
bool looksLikeInfoNode(const QString& name);

// One flag per node: the node may be picked automatically. `usable` is the
// caller's own test of an index; `regionCodes` are the node regions with
// inheritance (nodeRegionCodes).
QList<bool> autoPickEligible(const QList<ProxyNode>& nodes, const std::function<bool(int)>& usable);
QList<bool> autoPickEligible(const QList<ProxyNode>& nodes, const QStringList& regionCodes,
                             const std::function<bool(int)>& usable);

// The chosen server and its delay; nothing when no eligible server has a
// positive delay. `delays` are by outbound tag.
std::optional<FastestNode> preferredFastestNode(const QList<ProxyNode>& nodes,
                                                const QMap<QString, int>& delays);

}  // namespace tarnwick::app
