/*
 * Tells a lost login from any other 401 by cheap tests first (status, token sent, account epoch)
 * and only then a suspending read of the stored token. A match logs one line, marks the loss with
 * its epoch and emits the raised count. Mark, count and epoch live in the one installed instance,
 * which the static readers go through too.
 */
#include "app/panel/auth_lost.h"

#include "app/async/installed.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"

namespace tarnwick::app {

namespace {

// The login the request carried: the last "Authorization" entry wins, and a
// blank one means none.
QString requestLogin(const HttpHeaders& headers) {
  QString candidate;
  for (const auto& [name, value] : headers) {
    if (name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0) {
      candidate = value.trimmed();
    }
  }
  return candidate;
}

}  // namespace

AuthLost& AuthLost::instance() { return Installed<AuthLost>::get("the login-lost notice"); }

QCoro::Task<bool> AuthLost::check(int status, HttpHeaders headers, qint64 epoch) {
  if (status != 401) co_return false;
  const QString login = requestLogin(headers);
  if (login.isEmpty() || epoch != Store::accountEpoch()) co_return false;
  const QString stored = (co_await Store::getToken()).trimmed();
  // The account may change while the token read is suspended, so the epoch is compared a second
  // time.
  if (stored.isEmpty() || stored != login || epoch != Store::accountEpoch()) co_return false;

  DiagLog::add(QStringLiteral("登录失效:登录后的接口回 401,清掉登录、请用户重新登录"));
  AuthLost& self = instance();
  self.raised_ = true;
  self.pendingEpoch_ = epoch;
  // Mark and epoch are set before the emit, so a directly connected slot already sees pending() as
  // true.
  emit self.lost(++self.count_);
  co_return true;
}

bool AuthLost::pending() {
  const AuthLost& self = instance();
  // A mark raised under epoch 4 reads as false at epoch 5 without being cleared.
  return self.raised_ && self.pendingEpoch_ == Store::accountEpoch();
}

int AuthLost::signal() { return instance().count_; }

void AuthLost::clearPending() { instance().raised_ = false; }

void AuthLost::resetForTest() {
  AuthLost& self = instance();
  self.count_ = 0;
  self.raised_ = false;
  self.pendingEpoch_ = -1;
}

}  // namespace tarnwick::app
