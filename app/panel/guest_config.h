#pragma once

// The panel's public sign-up settings ("site"), as the sign-up page needs
// them: whether an e-mail code or an invite code is required, whether
// sign-up is closed and which e-mail domains are allowed.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "app/panel/airport_api.h"

namespace tarnwick::app {

struct GuestConfig {
  static constexpr std::chrono::seconds kFetchLimit{12};

  bool emailCode = false;       // sign-up needs an e-mail code
  bool inviteRequired = false;  // sign-up needs an invite code
  bool captchaEnabled = false;
  bool signupClosed = false;  // "open" is given and is not true
  QStringList emailSuffixes;  // allowed domains, lower case; empty: any
  QString description;
  QString termsUrl;

  // Reads "site" (within 12 s) and keeps the result as last(); nothing, and
  // last() unchanged, when the panel gave no settings.
  static QCoro::Task<std::optional<GuestConfig>> fetch();
  // The last settings fetched in this process.
  static std::optional<GuestConfig> last();
  // Fetches started and not yet come back (answered, failed or timed out).
  static int pending();
  static void resetForTest();

  // From the data of a "site" reply.
  static GuestConfig fromSiteJson(const PanelJson& data);

  // Whether sign-up takes an address of this domain.
  bool allowsEmail(const QString& email) const;
};

}  // namespace tarnwick::app
