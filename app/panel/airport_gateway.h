#pragma once

// The one door to the service's panel.
//
// The brand lists one or more API bases: site roots of the same panel under
// different addresses. The gateway probes them when they are set, sends
// every request to the first reachable one in list order, fails over to the
// others when it gives no usable answer, and, for foreground requests only,
// runs the request inside a hidden page on the panel's origin as a last
// resort (the web fallback).
//
//   auto& gateway = AirportGateway::instance();
//   const StatusBody reply = co_await gateway.request(
//       "/api/web/me", {{"Authorization", token}});
//   const auto form = co_await gateway.request(
//       "/api/web/orders", {{"Authorization", token},
//                           {"Content-Type", "application/x-www-form-urlencoded"}},
//       {.method = "POST", .body = "plan_id=3&period=month_price"});
//   const auto site = co_await gateway.json("/api/web/site");
//
// A request never throws. It returns the HTTP status and the body text;
// status 0 means no answer came, and the body then says why:
//   "gateway-no-base"             single-shot request, no base known
//   "single-shot-failed"          the single attempt failed
//   "gateway-possibly-sent"       a request that must not go out twice (any
//                                 method but GET and HEAD) got no usable
//                                 answer after it may have reached the panel;
//                                 it is not sent again anywhere (a content
//                                 network's challenge or block page tells it
//                                 never did: such a request goes on)
//   "gateway-background-give-up"  background request, no base answered
//   "gateway-web-backoff"         foreground, no base answered, the web
//                                 fallback is backing off
//   "gateway-not-ready"           foreground, no base answered, the hidden
//                                 page did not become ready
//   "timeout"                     the page gave no answer within 20 s
//   "ERR:<text>"                  the request failed inside the page
// When some base answered with an HTML page (a CDN's block or challenge page)
// that answer is returned instead of the first five.
//
// A 401 to a request that carried the stored login goes to AuthLost before
// the reply is returned unchanged.
//
// Everything runs on the UI thread; times come from scheduler().

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/async/completion.h"
#include "app/async/lifetime_guard.h"
#include "app/async/current_scheduler.h"
#include "app/net/http_transport.h"
#include "app/net/net_client.h"
#include "app/panel/web_fallback_signal.h"

namespace tarnwick::app {

class GatewayWebPort;

struct GatewayRequestOptions {
  QString method = QStringLiteral("GET");
  std::optional<QString> body;
  // Background requests try the bases only and never start the web fallback.
  // A request whose address carries a secret in its query ("token",
  // "password" ...) is always one: the panel site's own scripts can read the
  // address of every request the hidden page makes.
  bool background = false;
  // One attempt at the selected base: no retry, failover or web fallback.
  bool singleShot = false;
};

class AirportGateway {
 public:
  // The gateway of the process: the one start-up installed through
  // Installed<AirportGateway>.
  static AirportGateway& instance();

  // Tests make gateways of their own; the program uses instance().
  AirportGateway();
  ~AirportGateway();
  AirportGateway(const AirportGateway&) = delete;
  AirportGateway& operator=(const AirportGateway&) = delete;

  // Keeps the entries that are not blank, as given. An empty result changes
  // nothing; otherwise the selection goes back to the first base and, with
  // two bases or more, a probe of all of them starts.
  void setBases(const QStringList& bases);
  QStringList bases() const { return bases_; }

  // `path` is a panel path (beginning with "/", appended to a base) or a
  // whole URL beginning with "http" (used unchanged). `headers` are the
  // caller's; the transport adds its defaults and the gateway "Referer".
  QCoro::Task<StatusBody> request(QString path, HttpHeaders headers = {},
                                  GatewayRequestOptions options = {});
  // A GET through request(); the body when it is a JSON object, else nothing.
  QCoro::Task<std::optional<nlohmann::ordered_json>> json(QString path, HttpHeaders headers = {},
                                                          bool background = false);

  // The base requests go to first; the page's base when there are no bases.
  QString baseUrl() const;
  int selectedIndex() const { return selectedIndex_; }
  // The addresses to try for a subscription URL: the trimmed URL, or none
  // when it is blank.
  QStringList subscribeCandidates(const QString& url) const;
  // With two bases or more, probes them all again; the selection stays
  // until the new probe decides, and the old probe's answers are dropped.
  void reprobe();
  // The last transport report of an attempt ("io HTTP200 len=12" ...).
  QString lastDiag() const { return lastDiag_; }

  // --- The hidden page's side of the web fallback ---

  // True asks the UI to mount the hidden page; false lets it go.
  WebFallbackSignal& webFallbackSignal() { return signal_; }
  // The bases for the page to try: the selected one first, then the others
  // in list order; empty without bases.
  QStringList orderedBases() const;
  // The page is about to load `base` and runs scripts through `port`; it is
  // not ready until it says so again.
  void bind(GatewayWebPort* port, const QString& base);
  // The page finished loading a usable page.
  void markReady();
  // The page tried every base without getting a usable page.
  void markWebExhausted();
  // The page goes away; the gateway forgets `port` when it is the bound one.
  void releaseWeb(GatewayWebPort* port);
  // A message the page posted through its "Gate" handler: the JSON text of
  // {"id", "status", "body"}. Completes the waiting request with that id;
  // anything else is ignored.
  void onMessage(const QString& message);
  // No web fallback starts before the back-off time has passed.
  bool webFallbackBlocked() const;

  // Path and base helpers.
  static QString join(const QString& base, const QString& path);
  // scheme "://" host of `url` (no port), or nothing.
  static std::optional<QString> originOf(const QString& url);
  // The query of `path` names a secret ("token", "access_token",
  // "password", ...).
  static bool carriesSecret(const QString& path);
  // The body is an HTML page rather than the panel's JSON.
  static bool looksChallenge(const QString& body);
  // The body is a content network's own challenge or block page, so the
  // panel behind it never got the request.
  static bool isNetworksOwnPage(const QString& body);
  // Host and path of `url` for the log, "?" when it does not parse.
  static QString shortTarget(const QString& url);

 private:
  struct Attempt {
    std::optional<StatusBody> reply;
    bool possiblySent = false;
  };
  struct ProbeRound;

  void startProbe();
  QCoro::Task<> probeAll(quint64 generation, QStringList bases, Completion<> done);
  QCoro::Task<> probeOne(quint64 generation, int index, QString url,
                         std::chrono::milliseconds limit, std::shared_ptr<ProbeRound> round);
  QCoro::Task<> awaitProbe();
  QCoro::Task<StatusBody> singleShotRequest(QString path, HttpHeaders headers,
                                            GatewayRequestOptions options);
  QCoro::Task<StatusBody> fullRequest(QString path, HttpHeaders headers,
                                      GatewayRequestOptions options);
  QCoro::Task<Attempt> nativeRequest(QString base, QString path, HttpHeaders headers,
                                     GatewayRequestOptions options);
  HttpHeaders headersFor(const QString& base, const HttpHeaders& headers) const;

  // Web fallback.
  void warmUpWebFallback();
  void scheduleWebIdleRelease();
  QCoro::Task<bool> ensureWebFallback();
  void blockWebFallback();
  QCoro::Task<StatusBody> webRequest(QString path, HttpHeaders headers,
                                     GatewayRequestOptions options, std::optional<StatusBody> kept);

  QStringList bases_;
  int selectedIndex_ = 0;
  std::optional<Completion<>> pendingProbe_;
  quint64 pendingProbeId_ = 0;
  quint64 probeGeneration_ = 0;
  QString lastDiag_;

  GatewayWebPort* webPort_ = nullptr;
  QString boundWebUrl_;
  bool webReady_ = false;
  bool webExhausted_ = false;
  QHash<QString, Completion<StatusBody>> pendingWeb_;
  WebFallbackSignal signal_;
  TimerHandle webIdleTimer_;
  std::optional<qint64> webBlockedUntil_;  // steady clock
  int webFailures_ = 0;

  LifetimeGuard guard_;  // last: expires before the members above go
};

// The script that runs one request in the hidden page and posts
// {"id", "status", "body"} back through Gate.postMessage. Every value is
// written into it as a JSON literal. It empties the page's resource timeline
// before it answers: the timeline is shared with the panel site's scripts.
QString webRequestScript(const QString& id, const QString& url, const QString& method,
                         const HttpHeaders& headers, const std::optional<QString>& body);

}  // namespace tarnwick::app
