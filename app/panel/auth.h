#pragma once

// The account operations that need no login: registering, sending an
// e-mail code and resetting the password, each a form POST to the panel.
//
// The panel may guard sign-up and e-mail codes with a proof of work: it
// answers 428 with the code "pow_required"; the client fetches a challenge,
// searches for the number on a worker thread (pow_challenge.h) and sends
// the same form once more with the solution in "X-VX-Pow".
//
// No operation throws; every failure is an error text for the user.

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

#include "app/panel/airport_api.h"

namespace tarnwick::app {

// An error means failure; a token without error is a registration that
// signed the user in; neither is success without a token.
struct AuthResult {
  std::optional<QString> token;
  std::optional<QString> error;
};

class Auth {
 public:
  static constexpr std::chrono::seconds kSendLimit{60};
  static constexpr std::chrono::seconds kChallengeLimit{30};

  // POST "auth/signup"; a token is expected. (`register` is a keyword.)
  static QCoro::Task<AuthResult> registerAccount(QString email, QString emailCode,
                                                 QString inviteCode, QString password);
  // POST "auth/reset".
  static QCoro::Task<AuthResult> resetPassword(QString email, QString emailCode,
                                               QString newPassword);
  // POST "auth/email-code", for a reset or for a registration.
  static QCoro::Task<AuthResult> sendEmailCode(QString email, bool forReset);

  // The user-facing error of a reply object, if it tells of one.
  static std::optional<QString> errorText(const PanelJson& reply);
};

}  // namespace tarnwick::app
