/*
 * Asks the https addresses named in the local asset for a configuration and merges the first
 * usable reply over that asset. load() passes the asset to loadWith(), which has fetchRemote()
 * start one fetchOne() per address. These tasks race through a shared Race record, and the caller
 * resumes on the first success, the last failure or the time limit. Without a usable copy the
 * local configuration stands.
 */
#include "app/net/brand_config_loader.h"

#include <QUrl>
#include <memory>

#include "app/async/completion.h"
#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/net/net_client.h"
#include "app/net/share_link.h"

namespace tarnwick::app {

using Json = BrandConfigLoader::Json;
using namespace std::chrono_literals;

namespace {

constexpr auto kRemoteConnectTimeout = 3s;
constexpr auto kRemoteExchangeTimeout = 5s;
constexpr auto kRemoteRaceLimit = 5s;

bool isHttpsUrl(const QString& text) {
  const QUrl url(text.trimmed());
  return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty();
}

// One remote copy: GET on a client of its own, only status 200 counts.
QCoro::Task<std::optional<Json>> fetchOne(QString url) {
  HttpRequest request;
  request.url = url;
  request.headers = mergedHeaders({});
  request.connectTimeout = kRemoteConnectTimeout;
  request.totalTimeout = kRemoteExchangeTimeout;
  request.ownClient = true;
  const auto exchange =
      co_await withTimeout(httpTransport().send(std::move(request)), kRemoteExchangeTimeout);
  if (!exchange || !exchange->response || exchange->response->status != 200) co_return std::nullopt;
  co_return BrandConfig::parseBytes(exchange->response->body);
}

}  // namespace

QCoro::Task<std::optional<Json>> BrandConfigLoader::fetchRemote(const QStringList& urls) {
  // A remote copy can add panel bases, so over plain http anyone on the path
  // could redirect where passwords go: only https copies are asked.
  QStringList secure;
  for (const auto& url : urls) {
    if (isHttpsUrl(url)) {
      secure.append(url.trimmed());
    } else {
      DiagLog::add(QStringLiteral("品牌配置: 远程配置只认 https,跳过 ") +
                   ShareLink::urlHost(url));
    }
  }
  if (secure.isEmpty()) co_return std::nullopt;

  struct Race {
    Completion<std::optional<Json>> first;
    qsizetype pending = 0;
  };
  auto race = std::make_shared<Race>();
  // Set in full before the first spawn. A count raised per task could drop to zero on an early
  // failure and end the race while other copies are still to be asked.
  race->pending = secure.size();
  for (const auto& url : secure) {
    // The lambda captures nothing: its arguments are copied into the coroutine frame, so the
    // address and the Race stay alive after the loop and after the caller has given up waiting.
    spawn(
        [](QString u, std::shared_ptr<Race> r) -> QCoro::Task<> {
          auto copy = co_await fetchOne(u);
          --r->pending;
          // With three copies, a first failure leaves pending at 2 and reports nothing; a failure
          // speaks only when it brings the count to 0.
          if (copy) {
            r->first.complete(std::move(copy));
          } else if (r->pending == 0) {
            r->first.complete(std::nullopt);
          }
        }(url, race),
        QStringLiteral("brand remote copy"));
  }
  const auto result = co_await withTimeout(race->first.wait(), kRemoteRaceLimit);
  // An empty outer optional means the limit passed, an empty inner one that no copy was usable.
  co_return result ? *result : std::nullopt;
}

QCoro::Task<BrandConfig> BrandConfigLoader::loadWith(std::optional<Json> asset) {
  // Parsed outside the try, so a misshapen asset throws to the caller, while an exception from the
  // merge below falls back to this value.
  const BrandConfig local = asset ? BrandConfig::fromJson(*asset) : BrandConfig::fallback();
  if (local.configUrls.isEmpty()) co_return local;
  const auto remote = co_await fetchRemote(local.configUrls);
  if (!remote || !asset) co_return local;
  try {
    co_return BrandConfig::fromJson(BrandConfig::mergeWithBases(*asset, *remote));
  } catch (const std::exception&) {
    co_return local;
  }
}

QCoro::Task<BrandConfig> BrandConfigLoader::load() { return loadWith(BrandConfig::localRaw()); }

}  // namespace tarnwick::app
