// The latency cache and the expiry of results, as steps of LatencyRound.

#include "app/connection/latency_cache.h"

#include <QCryptographicHash>

#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/json_text.h"
#include "app/base/lenient_json.h"
#include "app/base/store.h"
#include "app/connection/latency_round.h"
#include "app/connection/vpn_controller.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;
using namespace latency_cache;

// Uses the same hash as persistLatencyCache, so a saved entry can be matched to the machine now
// behind its tag.
QMap<QString, QString> fingerprints(const QMap<QString, QString>& tagKeys) {
  QMap<QString, QString> out;
  for (auto it = tagKeys.cbegin(); it != tagKeys.cend(); ++it) out.insert(it.key(), machineFp(*it));
  return out;
}

// The entries of `map` whose tag `keep` accepts, as a new map.
template <typename V, typename Keep>
QMap<QString, V> kept(const QMap<QString, V>& map, Keep keep) {
  QMap<QString, V> out;
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    if (keep(it.key())) out.insert(it.key(), *it);
  }
  return out;
}

}  // namespace

// Keeps the first 24 hex digits, 96 bits, of the SHA-256, so the connection key itself is not
// written to the cache. Changing the hash or the length makes entries saved earlier fail to match,
// and they are skipped on restore.
QString machineFp(const QString& connKey) {
  return QString::fromLatin1(
      QCryptographicHash::hash(connKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
}

// A bad envelope (no object, another version, no entry object) rejects the whole text, while a bad
// entry is skipped alone. A valid envelope whose entries all drop out gives an empty result, not
// nullopt, so callers check both.
std::optional<ParsedLatencyCache> parseLatencyCache(const QString& text,
                                                    const QMap<QString, QString>& tagFps,
                                                    qint64 nowMs) {
  try {
    const std::optional<Json> json = json_text::parse(text);
    if (!json || !json->is_object()) return std::nullopt;
    const auto version = json->find("v");
    const auto entries = json->find("e");
    if (version == json->end() || !version->is_number_integer() || *version != kVersion ||
        entries == json->end() || !entries->is_object()) {
      return std::nullopt;
    }
    // Both ends are inclusive. The upper bound matters when the clock was set back: a time far in
    // the future would otherwise outlive its real age.
    const auto inWindow = [&](qint64 at) {
      return at >= nowMs - kMaxAgeMs && at <= nowMs + kFutureSlackMs;
    };
    ParsedLatencyCache out;
    for (auto it = entries->begin(); it != entries->end(); ++it) {
      const Json& value = it.value();
      // An entry is [delay, measured time, fingerprint]; further elements are ignored. The size
      // test comes first because the index checks rely on it.
      if (!value.is_array() || value.size() < 3 || !value[0].is_number_integer() ||
          !value[1].is_number_integer() || !value[2].is_string()) {
        continue;
      }
      const QString tag = json_text::qstr(it.key());
      const auto fp = tagFps.constFind(tag);
      // Skips tags that no longer exist and tags that now lead to another machine.
      if (fp == tagFps.cend() || *fp != json_text::qstr(value[2].get<std::string>())) continue;
      // Numbers beyond an int (the delay) or 64 bits (the time) are no
      // integers of this file: the entry is skipped.
      const std::optional<qint64> at = wholeNumber(value[1]);
      const std::optional<int> delay = wholeInt(value[0]);
      if (!at || !delay || !inWindow(*at)) continue;
      out.delays.insert(tag, *delay < 0 ? -1 : *delay);
      out.measuredAt.insert(tag, *at);
    }
    const auto roundAt = json->find("roundAt");
    // A round time without any surviving result would describe nothing, so it is left unset. The
    // null written when there was no round fails the integer check.
    if (roundAt != json->end() && roundAt->is_number_integer() && !out.delays.isEmpty()) {
      const std::optional<qint64> at = wholeNumber(*roundAt);
      if (at && inWindow(*at)) out.roundAt = at;
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;  // a value of the wrong kind deep inside
  }
}

void LatencyRound::persistLatencyCache() {
  const auto controller = controller_.lock();
  if (!controller || controller->disposed() || delays_.isEmpty()) return;
  const qint64 epoch = controller->accountEpoch();
  // If the controller still holds another epoch than the store, these results belong to a
  // different account and must not be saved.
  if (epoch != Store::accountEpoch()) return;
  const QMap<QString, QString> tagKeys = tagToConnKey();
  const qint64 now = scheduler_.wallMs();
  Json entries = Json::object();
  for (auto it = delays_.cbegin(); it != delays_.cend(); ++it) {
    const auto key = tagKeys.constFind(it.key());
    // Without a connection key there is no fingerprint to check on restore, so the result is left
    // out.
    if (key == tagKeys.cend()) continue;
    entries[json_text::utf8(it.key())] =
        Json::array({*it, measuredAt_.value(it.key(), now), json_text::utf8(machineFp(*key))});
  }
  // Leaves the stored cache as it is rather than replacing it with an empty one.
  if (entries.empty()) return;
  Json cache = Json::object();
  cache["v"] = kVersion;
  cache["roundAt"] = roundAt_ ? Json(*roundAt_) : Json(nullptr);
  cache["e"] = std::move(entries);
  // The store drops the write when the account changed meanwhile; a failed
  // write leaves the results in memory as they are.
  spawn(Store::saveLatencyCache(json_text::compact(cache), epoch),
        QStringLiteral("save latency cache"));
}

QCoro::Task<bool> LatencyRound::restoreLatencyCacheOnce() {
  if (cacheRestored_) co_return false;
  // Set before the first suspension, so a second call during the load returns at once. A failed
  // load is not tried again either.
  cacheRestored_ = true;
  // Keeps the round alive while the coroutine is suspended.
  const auto self = shared_from_this();
  QString text;
  try {
    text = co_await Store::getLatencyCache();
  } catch (const std::exception&) {
    co_return false;
  }
  // Checked after the wait, because a round may have started or delivered results meanwhile, and
  // older saved ones must not replace them.
  if (text.isEmpty() || roundRunning_ || !pendingTags_.isEmpty() || !delays_.isEmpty()) {
    co_return false;
  }
  const std::optional<ParsedLatencyCache> parsed =
      parseLatencyCache(text, fingerprints(tagToConnKey()), scheduler_.wallMs());
  if (!parsed || parsed->delays.isEmpty()) co_return false;
  delays_ = parsed->delays;
  measuredAt_ = parsed->measuredAt;
  roundAt_ = parsed->roundAt;
  DiagLog::add("测速: 读回上次的 " + QString::number(delays_.size()) +
               " 条成绩(30 分钟内、机器没换)");
  // No change is emitted here; the result tells the caller that there are restored delays.
  co_return true;
}

void LatencyRound::pruneExpiredLatency() {
  if (roundRunning_ || !pendingTags_.isEmpty() || delays_.isEmpty()) return;
  const qint64 now = scheduler_.wallMs();
  const qint64 expired = now - kMaxAgeMs;
  // Two thresholds: one result past kMaxAgeMs triggers the pruning, and this younger cut decides
  // what goes. A result 29 minutes old stays while it is the oldest, but goes together with one of
  // 31 minutes.
  const qint64 cut = now - kPruneCutAgeMs;
  bool anyExpired = false;
  for (auto it = delays_.cbegin(); it != delays_.cend() && !anyExpired; ++it) {
    const auto at = measuredAt_.constFind(it.key());
    anyExpired = at != measuredAt_.cend() && *at < expired;
  }
  if (!anyExpired) return;
  // Everything close to expiring goes with it, so results fade in one step
  // rather than one by one over the next two minutes.
  const auto keep = [&](const QString& tag) {
    const auto at = measuredAt_.constFind(tag);
    return at == measuredAt_.cend() || *at >= cut;
  };
  // Must be computed before measuredAt_ is filtered: keep accepts tags without a time, so
  // afterwards the expired ones would pass as untimed. delays_ is replaced last because the log
  // line needs its old size.
  Delays remaining = kept(delays_, keep);
  DiagLog::add("测速: " + QString::number(delays_.size() - remaining.size()) +
               " 条成绩超过 30 分钟,不再显示");
  measuredAt_ = kept(measuredAt_, keep);
  delays_ = std::move(remaining);
  if (delays_.isEmpty() || (roundAt_ && *roundAt_ < cut)) roundAt_.reset();
  emitChange();
}

// The caller passes the tag map taken before the nodes changed. A tag that is gone counts as
// changed, one that is new is not looked at, and an empty old map means there is nothing to
// compare.
void LatencyRound::dropDelaysOfReplacedMachines(const QMap<QString, QString>& oldTagKeys) {
  if (oldTagKeys.isEmpty()) return;
  const QMap<QString, QString> now = tagToConnKey();
  QSet<QString> changed;
  for (auto it = oldTagKeys.cbegin(); it != oldTagKeys.cend(); ++it) {
    const auto current = now.constFind(it.key());
    if (current == now.cend() || *current != *it) changed.insert(it.key());
  }
  if (changed.isEmpty()) return;
  const auto keep = [&](const QString& tag) { return !changed.contains(tag); };
  Delays remaining = kept(delays_, keep);
  delays_ = std::move(remaining);
  measuredAt_ = kept(measuredAt_, keep);
  // Also when none of them had a result: a round in flight measured the
  // old machines under these tags.
  ++delaysVersion_;
  DiagLog::add("测速: " + QString::number(changed.size()) + " 条线路换了机器,那几条的旧成绩已作废");
  emitChange();
}

void LatencyRound::dropDelaysOfChangedMachines() {
  const auto controller = controller_.lock();
  if (!controller || !controller->runningSnapshot().nodesFp || delays_.isEmpty()) return;
  const QMap<QString, QString>& running = controller->runningSnapshot().tagKeys;
  const QMap<QString, QString> current = tagToConnKey();
  // Compares the machines the core is running with the current ones. A tag the core does not run
  // keeps its result; a tag missing from the current map yields an empty key, which differs from
  // any non-empty running key.
  const auto keep = [&](const QString& tag) {
    const auto key = running.constFind(tag);
    return key == running.cend() || *key == current.value(tag);
  };
  Delays remaining = kept(delays_, keep);
  // Unlike dropDelaysOfReplacedMachines, leaves the version alone when no result was dropped.
  if (remaining.size() == delays_.size()) return;
  delays_ = std::move(remaining);
  measuredAt_ = kept(measuredAt_, keep);
  ++delaysVersion_;
  emitChange();
}

}  // namespace tarnwick::app
