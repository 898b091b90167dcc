#pragma once

// Notices that the panel no longer accepts the stored login.
//
// Every panel request runs check() on a 401 answer. A loss counts only when
// the request carried the stored login token and the account has not changed
// since the request started (the store's account epoch): a 401 to a request
// without a login, with another token, or for an account that was already
// replaced never logs anyone out. A detection sets the pending mark and
// emits lost() with the new count; the main shell listens and runs the
// logout flow, which calls clearPending() once the logout went through.
//
// UI thread only; process-wide.

#include <QCoro/QCoroTask>
#include <QObject>

#include "app/net/http_transport.h"

namespace tarnwick::app {

class AuthLost : public QObject {
  Q_OBJECT

 public:
  // The process-wide instance start-up installed through Installed<AuthLost>,
  // for connecting to lost().
  static AuthLost& instance();

  // Decides whether a reply with `status` to a request with `headers`, made
  // while the account epoch was `epoch`, means the stored login was lost.
  // Never throws; a stored token that cannot be read decides nothing.
  static QCoro::Task<bool> check(int status, HttpHeaders headers, qint64 epoch);

  // A loss was detected for the current account and not yet cleared.
  static bool pending();
  // How many losses were detected so far (the value lost() carries).
  static int signal();
  // The logout flow has logged the user out.
  static void clearPending();

  static void resetForTest();

  AuthLost() = default;

 signals:
  // A loss was detected; `count` is the new value of signal().
  void lost(int count);

 private:
  int count_ = 0;
  bool raised_ = false;
  qint64 pendingEpoch_ = -1;
};

}  // namespace tarnwick::app
