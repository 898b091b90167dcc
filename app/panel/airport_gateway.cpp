/*
 * Carries requests to the panel over the best of several base addresses, with a hidden web page as
 * the last resort. Setting the bases starts a probe that picks one; a request waits briefly for
 * that choice, tries the chosen base, then the others after a quick look, and at last has a script
 * in the page fetch the address, whose answer returns by id through onMessage. Single-shot
 * requests stop after the chosen base. The gateway can be destroyed or given new bases while a
 * coroutine waits, so coroutines test a guard token, and probes also a generation number, before
 * touching members again. Failures come back as status 0 with a reason as the body.
 */
#include "app/panel/airport_gateway.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "app/panel/auth_lost.h"
#include "app/async/installed.h"
#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/base/json_text.h"
#include "app/base/lenient_json.h"
#include "app/panel/portal_api.h"
#include "app/base/store.h"
#include "app/panel/gateway_web_port.h"

namespace tarnwick::app {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Json = nlohmann::ordered_json;

namespace {

// A base written with an IPv4 host answers fast or not at all; a host name
// may need a slow name lookup first.
constexpr milliseconds kProbeLimitIp = 5s;
// Both limits stay below kProbeDecisionLimit, so a slow host name can still answer before the
// decision is forced.
constexpr milliseconds kProbeLimitHost = 10s;
// No probe decides later than this.
constexpr milliseconds kProbeDecisionLimit = 12s;
// How long the first requests wait for the probe's decision.
constexpr milliseconds kProbeWait = 2500ms;
// The quick look at a fallback base before the request goes there.
constexpr milliseconds kFailoverProbeLimit = 4s;
// The hidden page goes after this long without use.
constexpr milliseconds kWebIdle = 90s;
// How long a request waits for the page, and how often it looks.
constexpr milliseconds kWebWait = 25s;
// At this pace a request looks at most about 125 times in its 25 s.
constexpr milliseconds kWebPoll = 200ms;
// How long a request waits for the page's answer.
constexpr milliseconds kWebAnswerLimit = 20s;
// Back-off after a request could not get the page: grows with each failure
// in a row.
constexpr std::array<int, 4> kWebBackoffMinutes{5, 10, 20, 30};

// These reasons travel as the body of a reply with status 0. They are not JSON, so json() turns
// them into nothing.
const QString kNoBase = QStringLiteral("gateway-no-base");
const QString kSingleShotFailed = QStringLiteral("single-shot-failed");
const QString kPossiblySent = QStringLiteral("gateway-possibly-sent");
const QString kBackgroundGiveUp = QStringLiteral("gateway-background-give-up");
const QString kWebBackoff = QStringLiteral("gateway-web-backoff");
const QString kNotReady = QStringLiteral("gateway-not-ready");
const QString kWebTimeout = QStringLiteral("timeout");

// The lookahead wants a port, path, query, fragment or the end after the fourth number, so
// "//1.2.3.4.example" counts as a host name. Number ranges are not checked, since the result only
// picks a time limit.
bool isIpv4Base(const QString& base) {
  static const QRegularExpression ipv4(QStringLiteral(R"(//\d+\.\d+\.\d+\.\d+(?=[:/?#]|$))"));
  return ipv4.match(base).hasMatch();
}

// Log lines name the path without its query, which may carry tokens.
QString withoutQuery(const QString& path) { return path.section(QLatin1Char('?'), 0, 0); }

// A page that really came back is preferred to the reason, so the caller sees its true status.
StatusBody keptOr(const std::optional<StatusBody>& kept, const QString& reason) {
  return kept ? *kept : StatusBody{0, reason};
}

QString elapsedSince(qint64 startedMs) {
  return QString::number(scheduler().steadyMs() - startedMs) + QStringLiteral("ms");
}

// Random rather than counted: a script in the page cannot guess the id of a
// request it did not start, so it cannot answer in its place.
QString newWebRequestId() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  QString id = QStringLiteral("r");
  // Each word is padded to 8 hex digits, so an id has a fixed length of 1 + 4 * 8 = 33 characters.
  for (quint32 w : words) id += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
  return id;
}

// A JSON literal that is safe anywhere in a script: non-ASCII is escaped, so
// line separators inside texts cannot end a statement.
QString scriptLiteral(const Json& value) {
  // The -1 keeps the literal on one line, and the replace handler swaps invalid UTF-8 for a
  // substitute character where the default would throw.
  return json_text::qstr(value.dump(-1, ' ', true, Json::error_handler_t::replace));
}

}  // namespace

// One probe of all bases: an answer slot per base, and the decision.
struct AirportGateway::ProbeRound {
  // An empty slot means "not answered yet", which the choice must tell from false. The round is
  // shared by its coroutines, so a probe that ends after the decision limit still has a valid slot
  // to write to.
  QList<std::optional<bool>> reachable;
  Completion<int> decision;  // index of the chosen base, -1 for none
};

AirportGateway& AirportGateway::instance() {
  return Installed<AirportGateway>::get("the panel gateway");
}

AirportGateway::AirportGateway() = default;
AirportGateway::~AirportGateway() = default;

// --- Bases and probing ---

void AirportGateway::setBases(const QStringList& bases) {
  // Blank entries are dropped, the others kept untrimmed. A list with nothing usable leaves the
  // present bases and selection as they are.
  QStringList kept;
  for (const QString& base : bases) {
    if (!base.trimmed().isEmpty()) kept.append(base);
  }
  if (kept.isEmpty()) return;
  bases_ = kept;
  // The old index means nothing in the new list, so the first base serves until the probe decides.
  selectedIndex_ = 0;
  // Answers of a probe of the old list must not pick from the new one.
  ++probeGeneration_;
  // With a single base startProbe returns before it raises the generation, which is why it is
  // raised above too.
  startProbe();
}

// The present selection stays in use while the new probe runs.
void AirportGateway::reprobe() { startProbe(); }

QString AirportGateway::baseUrl() const {
  // Without bases the address of the bound page serves. That may be empty too, so callers must
  // test for an empty result.
  if (bases_.isEmpty()) return boundWebUrl_;
  return bases_[std::clamp(selectedIndex_, 0, static_cast<int>(bases_.size()) - 1)];
}

QStringList AirportGateway::subscribeCandidates(const QString& url) const {
  const QString trimmed = url.trimmed();
  if (trimmed.isEmpty()) return {};
  return {trimmed};
}

void AirportGateway::startProbe() {
  // With fewer than two bases there is nothing to choose, and requests do not wait for a probe.
  if (bases_.size() < 2) return;
  const quint64 generation = ++probeGeneration_;
  Completion<> done;
  // Set before the coroutine starts, so a request made right after this call already finds a probe
  // to wait for.
  pendingProbe_ = done;
  pendingProbeId_ = generation;
  spawn(probeAll(generation, bases_, done), QStringLiteral("网关探活"));
}

// Works on its own copy of the bases, because the member list may be replaced while the probes
// run. The probes start side by side, and the first of them able to settle the choice completes
// the decision.
QCoro::Task<> AirportGateway::probeAll(quint64 generation, QStringList bases, Completion<> done) {
  const auto alive = guard_.token();
  auto round = std::make_shared<ProbeRound>();
  // The slots must exist before the first probe starts, as each probe writes to its own index.
  round->reachable.resize(bases.size());
  for (int i = 0; i < bases.size(); ++i) {
    const milliseconds limit = isIpv4Base(bases[i]) ? kProbeLimitIp : kProbeLimitHost;
    spawn(probeOne(generation, i, join(bases[i], PortalApi::site()), limit, round),
          QStringLiteral("网关探活"));
  }
  const auto decided = co_await withTimeout(round->decision.wait(), kProbeDecisionLimit);
  // An unchanged generation also means an unchanged list, so an index into the copy is valid for
  // bases_ as well.
  if (alive && generation == probeGeneration_) {
    if (!decided || *decided < 0) {
      DiagLog::add(QStringLiteral("网关: 探活未选出(全不通/超时),沿用 #1"));
    } else {
      selectedIndex_ = *decided;
      DiagLog::add(
          QStringLiteral("网关: 选定接口 #") + QString::number(*decided + 1) + QLatin1Char(' ') +
          bases[*decided] +
          (*decided == 0 ? QStringLiteral("(主地址)") : QStringLiteral("(主地址不通,退到备用)")));
    }
  }
  // Completed even when the round is outdated or undecided, so requests waiting for it go on at
  // once and not only after their own limit.
  done.complete();
}

QCoro::Task<> AirportGateway::probeOne(quint64 generation, int index, QString url,
                                       milliseconds limit, std::shared_ptr<ProbeRound> round) {
  const auto alive = guard_.token();
  const qint64 started = scheduler().steadyMs();
  const bool reachable = co_await quickProbe(url, limit);
  // A probe of an older round is dropped without a log line, as its number would refer to another
  // list.
  if (!alive || generation != probeGeneration_) co_return;
  round->reachable[index] = reachable;
  DiagLog::add(QStringLiteral("网关: 探活 #") + QString::number(index + 1) +
               (reachable ? QStringLiteral(" 通 ") : QStringLiteral(" 不通 ")) +
               elapsedSince(started) + QStringLiteral(" ← ") + shortTarget(url));
  // An answer that comes after the decision is logged but changes nothing.
  if (round->decision.isDone()) co_return;
  // The earliest-listed reachable base wins, once every base before it has
  // answered "unreachable".
  for (int i = 0; i < round->reachable.size(); ++i) {
    const auto& slot = round->reachable[i];
    // An unanswered earlier base holds up the choice: with slots "unreachable, unanswered,
    // reachable" the loop stops at the second, and the third wins only once the second fails.
    if (!slot) co_return;
    if (*slot) {
      round->decision.complete(i);
      co_return;
    }
  }
  // Reached only when every slot holds false.
  round->decision.complete(-1);
}

QCoro::Task<> AirportGateway::awaitProbe() {
  if (!pendingProbe_) co_return;
  // Copied along with its id, because startProbe may put a newer probe into the members during the
  // wait.
  const Completion<> probe = *pendingProbe_;
  const quint64 id = pendingProbeId_;
  const auto alive = guard_.token();
  // When the time runs out the request simply goes on with the current selection. The pending
  // probe is cleared below in that case too, so later requests do not wait for it again.
  co_await withTimeout(probe.wait(), kProbeWait);
  // Only this probe is done with; a newer one is still waited for once.
  if (alive && pendingProbe_ && pendingProbeId_ == id) pendingProbe_.reset();
}

// --- Requests ---

QCoro::Task<StatusBody> AirportGateway::request(QString path, HttpHeaders headers,
                                                GatewayRequestOptions options) {
  // Read before the request goes out, so the 401 check gets the account epoch the request was made
  // under, not the one in force when the answer arrives.
  const qint64 epoch = Store::accountEpoch();
  StatusBody reply;
  if (options.singleShot) {
    reply = co_await singleShotRequest(path, headers, options);
  } else {
    reply = co_await fullRequest(path, headers, options);
  }
  if (reply.status == 401) co_await AuthLost::check(reply.status, headers, epoch);
  co_return reply;
}

// The status is not looked at: an error reply whose body is a JSON object is returned like any
// other. A list, a page or one of the failure reasons gives nothing.
QCoro::Task<std::optional<Json>> AirportGateway::json(QString path, HttpHeaders headers,
                                                      bool background) {
  GatewayRequestOptions options;
  options.background = background;
  const StatusBody reply = co_await request(std::move(path), std::move(headers), options);
  auto parsed = json_text::parse(reply.body);
  if (parsed && parsed->is_object()) co_return std::move(*parsed);
  co_return std::nullopt;
}

// Uses one base and never moves on to a second one or to the page. An HTML answer is returned as
// it is, unlike in fullRequest.
QCoro::Task<StatusBody> AirportGateway::singleShotRequest(QString path, HttpHeaders headers,
                                                          GatewayRequestOptions options) {
  const auto alive = guard_.token();
  co_await awaitProbe();
  if (!alive) co_return StatusBody{0, kNoBase};
  const QString base = baseUrl();
  if (base.isEmpty()) co_return StatusBody{0, kNoBase};
  RobustOptions robust;
  robust.method = options.method;
  robust.body = options.body;
  robust.singleEngine = 0;
  // The callback holds its own copy of the token, so a report that comes after the gateway is gone
  // does not touch lastDiag_.
  robust.onDiag = [this, alive](const QString& report) {
    if (alive) lastDiag_ = report;
  };
  const auto outcome =
      co_await robustRequestOutcome(join(base, path), headersFor(base, headers), robust);
  if (!outcome.reply) co_return StatusBody{0, kSingleShotFailed};
  co_return StatusBody{outcome.reply->status, outcome.reply->body};
}

QCoro::Task<AirportGateway::Attempt> AirportGateway::nativeRequest(QString base, QString path,
                                                                   HttpHeaders headers,
                                                                   GatewayRequestOptions options) {
  const auto alive = guard_.token();
  const qint64 started = scheduler().steadyMs();
  const QString url = join(base, path);
  RobustOptions robust;
  robust.method = options.method;
  robust.body = options.body;
  // The target is shortened here to host and path, so the query does not reach the log line.
  robust.onDiag = [this, alive, started, target = shortTarget(url)](const QString& report) {
    if (alive) lastDiag_ = report;
    DiagLog::add(QStringLiteral("网关: ") + report + QLatin1Char(' ') + elapsedSince(started) +
                 QStringLiteral(" ← ") + target);
  };
  const auto outcome = co_await robustRequestOutcome(url, headersFor(base, headers), robust);
  // An attempt can lack a reply and still be possibly sent, when the answer was lost on the way.
  // The caller needs both facts to decide whether another base may be tried.
  Attempt attempt;
  if (outcome.reply) attempt.reply = StatusBody{outcome.reply->status, outcome.reply->body};
  // The content network's own page stands in for the panel: the request
  // stopped there. Any other answer came from the panel.
  attempt.possiblySent =
      outcome.reply ? !isNetworksOwnPage(outcome.reply->body) : outcome.possiblySent;
  co_return attempt;
}

QCoro::Task<StatusBody> AirportGateway::fullRequest(QString path, HttpHeaders headers,
                                                    GatewayRequestOptions options) {
  const auto alive = guard_.token();
  co_await awaitProbe();
  if (!alive) co_return StatusBody{0, kNotReady};
  const QString logPath = withoutQuery(path);
  // A query that carries a secret makes the request count as background, which keeps it away from
  // the hidden page.
  const bool background = options.background || carriesSecret(path);
  // Anything but GET and HEAD goes to a second place only while it certainly
  // reached none: an order or a sign-up e-mail must not go out twice because
  // an answer was lost.
  const bool repeatable = mayRepeat(options.method);
  auto stopHere = [&logPath](const std::optional<StatusBody>& kept) {
    DiagLog::add(QStringLiteral("网关: 请求可能已经送到,不再重发 ") + logPath);
    return keptOr(kept, kPossiblySent);
  };

  QSet<QString> tried;
  std::optional<StatusBody> kept;  // an HTML answer, returned when nothing better comes
  const QString first = baseUrl();
  if (!first.isEmpty()) {
    tried.insert(first);
    const Attempt attempt = co_await nativeRequest(first, path, headers, options);
    if (!alive) co_return keptOr(attempt.reply, kNotReady);
    // Any reply that is not HTML ends the search whatever its status: a JSON error with status 500
    // is still the panel's answer. HTML is taken as coming from something in front of it and only
    // kept.
    if (attempt.reply && !looksChallenge(attempt.reply->body)) co_return *attempt.reply;
    kept = attempt.reply;
    // Tested before the warm-up, so a request that ends here does not start a page for nothing.
    if (!repeatable && attempt.possiblySent) co_return stopHere(kept);
    // The page starts to load while the other bases are tried, which shortens the wait if the
    // request gets that far.
    if (!background && !webFallbackBlocked()) warmUpWebFallback();
  }

  // A copy, because setBases may change the list during the awaits below.
  const QStringList bases = bases_;
  for (int i = 0; i < bases.size(); ++i) {
    const QString& base = bases[i];
    // Skips the base tried above and any address listed twice.
    if (tried.contains(base)) continue;
    tried.insert(base);
    const bool reachable = co_await quickProbe(join(base, PortalApi::site()), kFailoverProbeLimit);
    if (!alive) co_return keptOr(kept, kNotReady);
    if (!reachable) continue;
    const Attempt attempt = co_await nativeRequest(base, path, headers, options);
    if (!alive) co_return keptOr(attempt.reply, kNotReady);
    if (attempt.reply && !looksChallenge(attempt.reply->body)) {
      // The index belongs to the copy, so it is stored only if the list is still the same. Later
      // requests then start with this base.
      if (bases_ == bases) selectedIndex_ = i;
      DiagLog::add(QStringLiteral("网关: 首选不通,已切到备用接口 #") + QString::number(i + 1) +
                   QLatin1Char(' ') + base);
      co_return *attempt.reply;
    }
    // The earliest HTML answer is kept, which is the preferred base's when it gave one.
    if (!kept) kept = attempt.reply;
    if (!repeatable && attempt.possiblySent) co_return stopHere(kept);
  }

  if (background) {
    DiagLog::add(QStringLiteral("网关: 后台请求全挂,不启动网页兜底 ") + logPath);
    co_return keptOr(kept, kBackgroundGiveUp);
  }
  if (webFallbackBlocked()) {
    DiagLog::add(QStringLiteral("网关: 网页兜底在退避中,本次跳过 ") + logPath);
    co_return keptOr(kept, kWebBackoff);
  }
  DiagLog::add(
      QStringLiteral("网关: ⚠️ 转入网页兜底(这条路最慢,可能要十几秒) ") +
      logPath);
  co_return co_await webRequest(path, headers, options, kept);
}

// --- Web fallback ---

QStringList AirportGateway::orderedBases() const {
  // The selected base goes first and the rest keep their order: with a, b, c and b selected the
  // result is b, a, c.
  if (bases_.isEmpty()) return {};
  const QString selected = baseUrl();
  QStringList ordered{selected};
  for (const QString& base : bases_) {
    if (base != selected) ordered.append(base);
  }
  return ordered;
}

void AirportGateway::bind(GatewayWebPort* port, const QString& base) {
  // A page that moves on to another base (it left its origin) is loading
  // again: requests wait for it instead of running on the page it left.
  webReady_ = false;
  // A newly bound page gets its own chance, even if the one before it had given up.
  webExhausted_ = false;
  // The pointer is borrowed. Its owner must call releaseWeb before the port goes away, or
  // webRequest would call into a dead object.
  webPort_ = port;
  boundWebUrl_ = base;
}

void AirportGateway::markReady() { webReady_ = true; }

// Cuts the wait in ensureWebFallback short; a page that is still bound is used even so.
void AirportGateway::markWebExhausted() { webExhausted_ = true; }

void AirportGateway::releaseWeb(GatewayWebPort* port) {
  // A late release by an earlier page must not unhook the one bound since.
  if (port != webPort_) return;
  webPort_ = nullptr;
  webReady_ = false;
}

void AirportGateway::onMessage(const QString& message) {
  const auto parsed = json_text::parse(message);
  if (!parsed || !parsed->is_object()) return;
  const Json& m = *parsed;
  const QString id = textOf(member(m, "id"));
  int status = 0;
  // A missing status counts as 0. One that is not a number drops the whole message, and the
  // request then runs into its time limit.
  if (m.contains("status")) {
    const Json& s = m["status"];
    if (!s.is_number()) return;
    status = wholeInt(s).value_or(0);  // beyond an int: missing
  }
  const QString body = textOf(member(m, "body"));
  const auto it = pendingWeb_.find(id);
  if (it == pendingWeb_.end()) return;  // unknown, or answered after the limit
  Completion<StatusBody> waiting = it.value();
  // Taken out of the table before it is completed, so a second message with the same id finds
  // nothing to answer.
  pendingWeb_.erase(it);
  waiting.complete(StatusBody{status, body});
}

bool AirportGateway::webFallbackBlocked() const {
  // Uses the steady clock, so changing the system time neither ends nor lengthens the back-off.
  return webBlockedUntil_ && scheduler().steadyMs() < *webBlockedUntil_;
}

void AirportGateway::warmUpWebFallback() {
  // Does nothing when the page is already asked for, or when nobody listens who could host it.
  if (signal_.value() || !signal_.hasListeners()) return;
  DiagLog::add(QStringLiteral("网关: 首选接口不通,先把网页兜底挂起来预热(还没轮到用它)"));
  signal_.set(true);
  // The idle count starts here too, so a page that was warmed up but never needed goes away again.
  scheduleWebIdleRelease();
}

void AirportGateway::scheduleWebIdleRelease() {
  webIdleTimer_ = scheduler().singleShot(kWebIdle, [this] {
    if (!signal_.value()) return;
    DiagLog::add(QStringLiteral("网关: 网页兜底闲置 90s,已卸掉(省内存 + 关掉渲染进程连坐风险)"));
    signal_.set(false);
    // Cleared with the page, or the next request would give up its wait at the first look.
    webExhausted_ = false;
  });
}

QCoro::Task<bool> AirportGateway::ensureWebFallback() {
  if (!webPort_ && !signal_.hasListeners()) co_return false;  // nothing can host the page
  const auto alive = guard_.token();
  // The 90 s outlast the 25 s wait for the page plus the 20 s wait for its answer, so the timer
  // set here cannot take the page from the request that set it.
  scheduleWebIdleRelease();
  if (webPort_ && webReady_) co_return true;
  if (!signal_.value()) {
    DiagLog::add(QStringLiteral("网关: 普通请求走不通,现在才启用网页兜底(平时不加载,省内存)"));
    // Asks the listeners to host the page. They answer through bind and markReady, which the loop
    // below watches for.
    signal_.set(true);
  }
  const qint64 deadline = scheduler().steadyMs() + kWebWait.count();
  while (scheduler().steadyMs() < deadline) {
    if (webPort_ && webReady_) co_return true;
    if (webExhausted_) break;
    co_await scheduler().sleep(kWebPoll);
    if (!alive) co_return false;
  }
  // A page that is bound but not ready is used all the same.
  co_return webPort_ != nullptr;
}

void AirportGateway::blockWebFallback() {
  const int minutes =
      kWebBackoffMinutes[std::min<std::size_t>(webFailures_, kWebBackoffMinutes.size() - 1)];
  ++webFailures_;
  webBlockedUntil_ = scheduler().steadyMs() + qint64(minutes) * 60'000;
  DiagLog::add(QStringLiteral("网关: 网页兜底进入退避,") + QString::number(minutes) +
               QStringLiteral(" 分钟内不再启动"));
}

// The kept HTML answer is returned only while no page can be had. Once the script has run, the
// result is the page's answer or a timeout.
QCoro::Task<StatusBody> AirportGateway::webRequest(QString path, HttpHeaders headers,
                                                   GatewayRequestOptions options,
                                                   std::optional<StatusBody> kept) {
  const auto alive = guard_.token();
  const bool havePage = co_await ensureWebFallback();
  if (!alive) co_return keptOr(kept, kNotReady);
  if (!havePage || !webPort_) {
    blockWebFallback();
    co_return keptOr(kept, kNotReady);
  }
  // Getting a page is what ends the row of failures, even if this request then times out.
  webFailures_ = 0;
  webBlockedUntil_.reset();

  const QString id = newWebRequestId();
  Completion<StatusBody> answer;
  // Registered before the script runs, because onMessage ignores an answer whose id it does not
  // know.
  pendingWeb_.insert(id, answer);
  // The page's own base is preferred to the selected one, because the browser applies cross-origin
  // rules to a fetch that leaves the page's origin.
  const QString root = boundWebUrl_.isEmpty() ? baseUrl() : boundWebUrl_;
  webPort_->runJavaScript(
      webRequestScript(id, join(root, path), options.method, headers, options.body));
  const auto reply = co_await withTimeout(answer.wait(), kWebAnswerLimit);
  if (!reply) {
    // Removes the entry so it does not stay in the table for good; an answer that still comes is
    // then ignored.
    if (alive) pendingWeb_.remove(id);
    co_return StatusBody{0, kWebTimeout};
  }
  co_return *reply;
}

QString webRequestScript(const QString& id, const QString& url, const QString& method,
                         const HttpHeaders& headers, const std::optional<QString>& body) {
  Json headerObject = Json::object();
  for (const auto& [name, value] : headers) {
    // The browser sets its own Referer; the transport's defaults stay out too.
    if (name.compare(QLatin1String("Referer"), Qt::CaseInsensitive) == 0) continue;
    // Assigning by name means that of two headers spelled alike the later one wins.
    headerObject[json_text::utf8(name)] = json_text::utf8(value);
  }
  Json init = Json::object();
  init["method"] = json_text::utf8(method);
  init["headers"] = std::move(headerObject);
  // Makes the browser send its cookies along, so what the page has gained there counts for this
  // request too.
  init["credentials"] = "include";
  // fetch throws when a GET carries a body, so GET gets no such member.
  if (method != QLatin1String("GET")) init["body"] = json_text::utf8(body.value_or(QString()));

  // The three literals go in through a single arg call, so a "%2" inside an escaped URL is not
  // taken for a placeholder, as it could be in chained calls. A failed fetch or an exception is
  // reported with status 0 and a text starting with "ERR:", so the waiting request gets an answer
  // then too.
  return QStringLiteral(
             "(function () {\n"
             "  var id = %1;\n"
             "  function done(status, text) {\n"
             "    try { performance.clearResourceTimings(); } catch (e) {}\n"
             "    Gate.postMessage(JSON.stringify({id: id, status: status, body: text}));\n"
             "  }\n"
             "  try {\n"
             "    fetch(%2, %3).then(function (r) {\n"
             "      return r.text().then(function (t) { done(r.status, t); });\n"
             "    }).catch(function (e) { done(0, 'ERR:' + String(e)); });\n"
             "  } catch (e) {\n"
             "    done(0, 'ERR:' + String(e));\n"
             "  }\n"
             "})();")
      .arg(scriptLiteral(Json(json_text::utf8(id))), scriptLiteral(Json(json_text::utf8(url))),
           scriptLiteral(init));
}

// --- Helpers ---

HttpHeaders AirportGateway::headersFor(const QString& base, const HttpHeaders& headers) const {
  HttpHeaders copy = headers;
  const auto origin = originOf(base);
  // A Referer given by the caller is left alone. Without one the base's origin and a slash are
  // used, and a base without a readable host adds none.
  if (origin && !headerValue(copy, u"Referer"))
    copy.emplace_back(QStringLiteral("Referer"), *origin + QLatin1Char('/'));
  return copy;
}

QString AirportGateway::join(const QString& base, const QString& path) {
  // A path that is a full address is used as it stands. Otherwise the two are simply put together,
  // so the path must bring its own slash.
  return path.startsWith(QLatin1String("http")) ? path : base + path;
}

std::optional<QString> AirportGateway::originOf(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  // Strict parsing makes a malformed address give nothing where the tolerant mode would try to
  // repair it.
  if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
  return parsed.scheme() + QStringLiteral("://") + parsed.host();
}

bool AirportGateway::carriesSecret(const QString& path) {
  // The whole name must match, in any case: "token", "access_token" and "auth-token" count,
  // "tokens" and "mytoken" do not.
  static const QRegularExpression secretKey(
      QStringLiteral(R"(^((.*[_\-])?token|auth_data|password|passwd|pwd|secret)$)"),
      QRegularExpression::CaseInsensitiveOption);
  // Takes what follows the first "?" and cuts off the fragment. A path without a query gives an
  // empty text and so no match.
  const QString query = path.section(QLatin1Char('?'), 1).section(QLatin1Char('#'), 0, 0);
  for (const auto& item : QUrlQuery(query).queryItems(QUrl::FullyDecoded)) {
    if (secretKey.match(item.first.trimmed()).hasMatch()) return true;
  }
  return false;
}

bool AirportGateway::looksChallenge(const QString& body) {
  for (const QChar c : body) {
    // Only the first character that is not a space counts: "<" means a page, while JSON starts
    // otherwise. An empty or blank body is no page, so it passes as an answer.
    if (!c.isSpace()) return c == QLatin1Char('<');
  }
  return false;
}

bool AirportGateway::isNetworksOwnPage(const QString& body) {
  // Bodies that are not HTML are ruled out first, so a panel message that merely contains one of
  // the phrases below still counts as the panel's.
  if (!looksChallenge(body)) return false;
  // The marks sit in the title and the first lines of such pages.
  const QString head = body.left(8192);
  return looksBlocked(head) || head.contains(QLatin1String("just a moment"), Qt::CaseInsensitive) ||
         head.contains(QLatin1String("checking your browser"), Qt::CaseInsensitive) ||
         head.contains(QLatin1String("attention required"), Qt::CaseInsensitive);
}

QString AirportGateway::shortTarget(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return QStringLiteral("?");
  // Leaves out the scheme, port and query, so values in the query stay out of the log.
  return parsed.host() + parsed.path();
}

}  // namespace tarnwick::app
