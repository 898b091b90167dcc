#pragma once

// Refreshes the account's plan and traffic from "me/subscription", stores
// the new session and tells the listeners.
//
// Several places ask for it (the connection controller before it judges the
// plan, the purchase flow after a payment, the subscription page), so one
// refresh runs at a time and every caller gets its result; a foreground
// caller that joined a background refresh which came back empty starts a
// foreground one of its own. A refresh never stores data of an account that
// is no longer the current one: it compares the login token before and
// after and passes the account epoch to the store.
//
// UI thread only; no operation throws.

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <optional>

#include "app/panel/airport_api.h"

namespace tarnwick::app {

class SubscriptionRefresh {
 public:
  static constexpr std::chrono::seconds kRunLimit{45};
  static constexpr std::chrono::seconds kAnswerLimit{20};

  using Listener = std::function<void(const AirportSession&)>;

  // The fresh session, or nothing when there is none (no login, no answer,
  // no account data in it, the account changed or the run was abandoned).
  // A background refresh uses background gateway requests (no web fallback).
  static QCoro::Task<std::optional<AirportSession>> now(bool background = false);

  // Listeners receive every session a refresh stored; the id removes one.
  static int addListener(Listener listener);
  static void removeListener(int id);

  static void resetForTest();
};

}  // namespace tarnwick::app
