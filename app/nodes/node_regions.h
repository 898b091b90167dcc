#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/async/scheduler.h"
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

// The region codes of a node list worked out a part at a time: the names
// first, then, only when some name tells nothing, the links (a link costs
// about as much as kLinkCost names). nodeRegionCodes is this work done at
// once.
class RegionCodesWork {
 public:
  static constexpr qsizetype kLinkCost = 8;

  explicit RegionCodesWork(QList<ProxyNode> nodes);
  // Works out up to `budget` names' worth more; true once every code is known.
  bool advance(qsizetype budget);
  const QStringList& codes() const { return codes_; }

 private:
  enum class Stage { names, namelessLinks, namedLinks, done };
  void lendRegions();

  QList<ProxyNode> nodes_;
  QStringList codes_;
  Stage stage_ = Stage::names;
  qsizetype next_ = 0;
  QHash<QString, QList<qsizetype>> namelessByKey_;
  QHash<QString, QSet<QString>> regionsByKey_;
};

// The region codes of a node list, worked out again only for another list.
// The list is held, so a new list never takes the old one's place (nor its
// address); a list changed in place is another list once it detaches.
//
// Made with a `ready` action, the cache works out a long list a part per
// turn of the event loop instead of all at once: until the list is done
// every code reads empty, and `ready` runs once they are known. A list of
// up to kPart names is worked out in the call that asks for it; a longer
// one is only begun in the next turn, so the screen that asks first (often
// one that is opening) does not also pay for a part.
class RegionCodesCache {
 public:
  // Names' worth of work (see RegionCodesWork) per turn of the event loop:
  // a couple of milliseconds for names never seen before.
  static constexpr qsizetype kPart = 200;

  RegionCodesCache() = default;
  explicit RegionCodesCache(std::function<void()> ready) : ready_(std::move(ready)) {}

  const QStringList& codesFor(const QList<ProxyNode>& nodes);
  // The list the codes belong to: the same object until the list changes.
  const void* identity() const { return nodes_.constData(); }
  // A long list's codes are being worked out, a part per turn.
  bool working() const { return work_ != nullptr; }

 private:
  void workOn();

  std::function<void()> ready_;
  QList<ProxyNode> nodes_;
  QStringList codes_;
  bool made_ = false;
  std::unique_ptr<RegionCodesWork> work_;
  TimerHandle next_;
};

}  // namespace tarnwick::app
