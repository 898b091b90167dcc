/*
 * Chooses a website address by probing and hands it to the system's browser. pickReachable starts
 * one probeInto per address, and all of them share a ProbeRound: each fills its own slot and
 * counts `pending` down, and the last one completes allDone. Only then are the slots read, in list
 * order, so a quick answer from a later address does not win over an earlier one.
 */
#include "app/panel/website_entry.h"

#include <memory>
#include <vector>

#include "app/async/completion.h"
#include "app/async/spawn.h"
#include "app/net/net_client.h"
#include "app/base/purchase_flow_launch.h"

namespace tarnwick::app {
namespace {

struct ProbeRound {
  std::vector<bool> reachable;
  int pending = 0;
  Completion<> allDone;
};

QCoro::Task<> probeInto(QString url, std::size_t index, std::shared_ptr<ProbeRound> round) {
  bool ok = false;
  try {
    ok = co_await quickProbe(url, WebsiteEntry::kProbeLimit);
  } catch (...) {
    // A probe never throws; a fault is logged and the round still ends.
    reportAsyncError(QStringLiteral("website probe"), std::current_exception());
  }
  // The slot is filled before the count falls, since completing the round lets pickReachable read
  // every slot.
  round->reachable[index] = ok;
  if (--round->pending == 0) round->allDone.complete();
}

}  // namespace

bool WebsiteEntry::visible(const BrandConfig& brand) { return !brand.websiteUrls.isEmpty(); }

QCoro::Task<QString> WebsiteEntry::open(BrandConfig brand) {
  if (brand.websiteUrls.isEmpty()) co_return QString();
  const QString url = co_await pickReachable(brand.websiteUrls);
  if (url.isEmpty()) co_return QString();
  // An address can be picked and still not open, and then the caller gets "" as well.
  const bool opened = co_await launchExternal(url);
  co_return opened ? url : QString();
}

QCoro::Task<QString> WebsiteEntry::pickReachable(QStringList urls) {
  if (urls.isEmpty()) co_return QString();
  if (urls.size() == 1) co_return urls.first();
  auto round = std::make_shared<ProbeRound>();
  round->reachable.assign(static_cast<std::size_t>(urls.size()), false);
  round->pending = static_cast<int>(urls.size());
  // All probes start before any is awaited, so they run side by side.
  std::vector<QCoro::Task<>> probes;
  for (qsizetype i = 0; i < urls.size(); ++i) {
    probes.push_back(probeInto(urls[i], static_cast<std::size_t>(i), round));
  }
  co_await round->allDone;
  for (qsizetype i = 0; i < urls.size(); ++i) {
    if (round->reachable[static_cast<std::size_t>(i)]) co_return urls[i];
  }
  co_return urls.first();
}

}  // namespace tarnwick::app
