/*
 * Fetches the subscription for the signed-in account, stores it and tells listeners, with at most
 * one current refresh shared by its callers. SubscriptionRefresh::now joins a running refresh or
 * has start() spawn drive(), which puts a time limit around runRefresh(); that in turn waits on
 * fire() for the network reply. Shared state holds the current refresh and request, each with a
 * number, so late work can tell that it has been replaced. Failures reach callers as an empty
 * result.
 */
#include "app/panel/subscription_refresh.h"

#include <QList>
#include <utility>

#include "app/panel/airport_gateway.h"
#include "app/async/completion.h"
#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/panel/portal_api.h"
#include "app/base/store.h"

namespace tarnwick::app {
namespace {

using Session = std::optional<AirportSession>;
using Reply = std::optional<PanelJson>;

// `refresh` and `request` are separate because a request may outlast the refresh that began it,
// and a later refresh can then join it.
struct RefreshState {
  struct Refresh {
    Completion<Session> done;
    bool background = false;
    quint64 run = 0;
  };
  struct Request {
    Completion<Reply> done;
    QString token;
    bool background = false;
    quint64 id = 0;
  };
  std::optional<Refresh> refresh;
  quint64 runCounter = 0;
  std::optional<Request> request;
  quint64 requestCounter = 0;
  QList<std::pair<int, SubscriptionRefresh::Listener>> listeners;
  int nextListenerId = 0;
};

RefreshState& state() {
  // Lives until the program ends, so the references that coroutines hold across co_await stay
  // valid.
  static RefreshState s;
  return s;
}

QString gigabytes(qint64 bytes) {
  return QString::number(static_cast<double>(bytes) / 1073741824.0, 'f', 1) + QStringLiteral("GB");
}

QCoro::Task<> sendRequest(QString token, bool background, quint64 id, Completion<Reply> done) {
  Reply reply;
  try {
    reply = co_await AirportGateway::instance().json(PortalApi::subscription(),
                                                     PortalApi::authHeaders(token), background);
  } catch (...) {
    // The gateway never throws; a fault is logged and the waiters still hear.
    reportAsyncError(QStringLiteral("subscriptionRequest"), std::current_exception());
    reply.reset();
  }
  RefreshState& s = state();
  // A foreground request may have taken the slot from this background one. Without the number
  // check, this would clear the newer request.
  if (s.request && s.request->id == id) s.request.reset();
  done.complete(reply);
}

// The "me/subscription" request for `token`, shared with one in flight for
// the same token unless that one is background and this one is not.
QCoro::Task<Reply> fire(bool background, QString token) {
  RefreshState& s = state();
  // A background caller may join either kind; a foreground caller joins only a foreground request.
  if (s.request && s.request->token == token && (background || !s.request->background)) {
    const auto running = s.request->done;
    co_return co_await running;
  }
  const quint64 id = ++s.requestCounter;
  Completion<Reply> done;
  s.request = RefreshState::Request{done, token, background, id};
  // Spawned as a task of its own, so the request does not belong to the one caller that began it;
  // others may be waiting for the same reply.
  spawn(sendRequest(token, background, id, done), QStringLiteral("subscriptionRequest"));
  co_return co_await done;
}

void tellListeners(const AirportSession& session) {
  // Because the round runs over a copy, a listener removed during it by another one is still
  // called this time.
  const auto listeners = state().listeners;  // a listener may remove itself
  for (const auto& [id, listener] : listeners) {
    // One listener's fault neither stops the others nor goes unseen.
    try {
      listener(session);
    } catch (...) {
      reportAsyncError(QStringLiteral("subscription listener"), std::current_exception());
    }
  }
}

QCoro::Task<Session> runRefresh(quint64 run, bool background) {
  RefreshState& s = state();
  try {
    // Read before the first co_await, so that an account change during any later wait shows up as
    // a different epoch.
    const qint64 epoch = Store::accountEpoch();
    const QString token = co_await Store::getToken();
    if (token.isEmpty()) co_return std::nullopt;

    const auto answered =
        co_await withTimeout(fire(background, token), SubscriptionRefresh::kAnswerLimit);
    // Two failures meet here: the outer value is empty when the time limit passed, the inner one
    // when the request ended without a reply.
    if (!answered || !*answered) {
      DiagLog::add(QStringLiteral("刷新订阅: 服务器没答话"));
      co_return std::nullopt;
    }
    const auto stored = co_await Store::getSession();
    std::optional<QString> keepPlanName;
    std::optional<QString> keepSubscribeUrl;
    if (stored) {
      const AirportSession old = AirportSession::fromJson(*stored);
      keepPlanName = old.planName;
      keepSubscribeUrl = old.subscribeUrl;
    }
    const Session session =
        AirportSession::fromSubscribeApi(**answered, keepPlanName, keepSubscribeUrl);
    if (!session) {
      DiagLog::add(QStringLiteral("刷新订阅: 返回体里没有可用数据(可能是登录过期),这次不更新"));
      co_return std::nullopt;
    }

    // The token is read again before the checks because this read suspends too. From the checks to
    // the call of saveSession nothing else is awaited.
    const QString tokenNow = co_await Store::getToken();
    // The counter moves only when start() begins another refresh, so a difference means that a
    // newer run has taken over.
    if (s.runCounter != run) {
      DiagLog::add(QStringLiteral("刷新订阅: 这一轮已被放弃(超时兜底),结果丢弃不落盘"));
      co_return std::nullopt;
    }
    if (tokenNow != token || Store::accountEpoch() != epoch) {
      DiagLog::add(QStringLiteral("刷新订阅: 拿到数据时账号已经变了,丢弃"));
      co_return std::nullopt;
    }
    co_await Store::saveSession(session->toJson(), epoch);
    // Saving suspends, so run and epoch are checked once more before listeners hear of the
    // session.
    if (s.runCounter != run || Store::accountEpoch() != epoch) co_return std::nullopt;
    DiagLog::add(QStringLiteral("刷新订阅: 已更新(已用 ") + gigabytes(session->used) +
                 QStringLiteral("/共 ") + gigabytes(session->total) + QStringLiteral(")"));
    // Listeners are told before the result is returned, so before drive() completes the callers'
    // wait.
    tellListeners(*session);
    co_return session;
  } catch (const std::exception& e) {
    DiagLog::add(QStringLiteral("刷新订阅失败:") + QString::fromUtf8(e.what()));
  } catch (...) {
    DiagLog::add(QStringLiteral("刷新订阅失败:") + describeException(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<> drive(quint64 run, bool background, Completion<Session> done) {
  Session result;
  try {
    const auto inTime =
        co_await withTimeout(runRefresh(run, background), SubscriptionRefresh::kRunLimit);
    if (inTime) result = *inTime;
  } catch (...) {
    reportAsyncError(QStringLiteral("subscriptionRefresh"), std::current_exception());
    result.reset();
  }
  RefreshState& s = state();
  // Cleared before completing, so a caller that wakes up and calls start() gets a new run and does
  // not join the finished one. The number check protects a newer refresh.
  if (s.refresh && s.refresh->run == run) s.refresh.reset();
  done.complete(result);
}

QCoro::Task<Session> start(bool background) {
  RefreshState& s = state();
  if (s.refresh) {
    // The completion is copied out first, because drive() empties s.refresh before it completes
    // the wait.
    const auto running = s.refresh->done;
    co_return co_await running;
  }
  const quint64 run = ++s.runCounter;
  Completion<Session> done;
  s.refresh = RefreshState::Refresh{done, background, run};
  spawn(drive(run, background, done), QStringLiteral("subscriptionRefresh"));
  co_return co_await done;
}

}  // namespace

QCoro::Task<std::optional<AirportSession>> SubscriptionRefresh::now(bool background) {
  RefreshState& s = state();
  if (!s.refresh) co_return co_await start(background);
  const bool joinedBackground = s.refresh->background;
  const auto running = s.refresh->done;
  const Session result = co_await running;
  // A foreground caller gets a second attempt when the background refresh it joined failed. If
  // several callers get here, the first begins the new run and the others join it through start().
  if (!result && !background && joinedBackground) co_return co_await start(false);
  co_return result;
}

int SubscriptionRefresh::addListener(Listener listener) {
  RefreshState& s = state();
  // Ids begin at 1 and are not reused after a removal, so an old id cannot remove a later
  // listener.
  const int id = ++s.nextListenerId;
  s.listeners.append({id, std::move(listener)});
  return id;
}

void SubscriptionRefresh::removeListener(int id) {
  auto& listeners = state().listeners;
  listeners.removeIf([id](const auto& entry) { return entry.first == id; });
}

// The counters are kept on purpose of matching: work still under way from before the reset holds
// an older number and cannot clear a refresh or request begun later.
void SubscriptionRefresh::resetForTest() {
  RefreshState& s = state();
  s.refresh.reset();
  s.request.reset();
  s.listeners.clear();
}

}  // namespace tarnwick::app
