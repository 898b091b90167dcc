#pragma once

// The sign-in page: e-mail and password of the service's panel account.
// On success it stores the panel's token, tries once to store the
// account's subscription record, and hands over through `onLoggedIn`.
// From here the user opens registration and password reset (AuthPage) and,
// when the brand has a support chat, the support window.
//
// Two layouts: a two-page book spread from 760 logical pixels of width (the
// frontispiece on the left page, the form on the right), a single column
// with the form on a paper sheet below. Typed texts survive the switch.
//
// The password is never logged, stored or shown; only the token and the
// e-mail address are stored.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/base/brand_config.h"
#include "app/screens/sign_in/auth_page.h"

class QStackedWidget;
class QVBoxLayout;

namespace tarnwick::app {

class SubmitButton;
class TextField;
class TextLabel;
class TextLink;

// The text a sign-in request gives up with after 75 s.
inline constexpr std::chrono::seconds kLoginLimit{75};

// The body as a JSON object; nothing when it is no JSON or no object.
std::optional<nlohmann::ordered_json> tryDecodeJson(const QString& text);
// The token of a sign-in reply: "data"."auth_data", else "data"."token", as
// text (a number too); nothing when missing or empty. A null counts as missing.
std::optional<QString> readToken(const std::optional<nlohmann::ordered_json>& reply);
// The error line when the panel gave no message: an HTML page in place of
// the answer reads as an interception, anything else as a failed login
// with the status and the gateway's last transport line.
QString fallbackError(int status, const QString& body, const QString& lastDiag);

class LoginScreen : public QWidget {
  Q_OBJECT

 public:
  LoginScreen(BrandConfig config, std::function<void()> onLoggedIn, AuthPageSeams seams = {},
              QWidget* parent = nullptr);
  ~LoginScreen() override;

  // The sign-in (the button, Enter in the password field).
  QCoro::Task<> login();
  // Opens registration or reset over the page and applies its result.
  QCoro::Task<> openAuth(AuthMode mode);

  bool busy() const { return busy_; }
  QString error() const { return error_; }
  // The book spread is showing.
  bool wide() const { return wide_; }
  TextField* emailField() const { return email_; }
  TextField* passwordField() const { return password_; }
  SubmitButton* loginButton() const { return button_; }
  TextLink* registerLink() const { return register_; }
  TextLink* forgotLink() const { return forgot_; }
  // nullptr when the brand has no support chat.
  TextLink* supportLink() const { return support_; }
  TextLabel* notice() const { return notice_; }
  TextLabel* errorLine() const { return errorLine_; }

  static constexpr int kWideWidth = 760;

  // Shows a state without running a sign-in (the gallery's pictures).
  void setPreviewState(bool busy, const QString& error);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<> start();
  QCoro::Task<> loadGuestSettings();
  QWidget* buildForm();
  QWidget* buildWide();
  QWidget* buildNarrow();
  void place();
  void setError(const QString& error);
  void sync();

  BrandConfig config_;
  std::function<void()> onLoggedIn_;
  AuthPageSeams seams_;
  bool busy_ = false;
  QString error_;
  bool wide_ = true;

  QStackedWidget* layouts_;
  QVBoxLayout* wideSlot_ = nullptr;
  QVBoxLayout* narrowSlot_ = nullptr;
  QWidget* form_ = nullptr;
  TextLabel* heading_ = nullptr;
  TextLabel* notice_ = nullptr;
  TextField* email_ = nullptr;
  TextField* password_ = nullptr;
  TextLabel* errorLine_ = nullptr;
  SubmitButton* button_ = nullptr;
  TextLink* register_ = nullptr;
  TextLink* forgot_ = nullptr;
  TextLink* support_ = nullptr;
  QList<QWidget*> folios_;
};

}  // namespace tarnwick::app
