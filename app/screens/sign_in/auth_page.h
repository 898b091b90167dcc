#pragma once

// Creating a panel account and setting a new password, one page with two
// modes, pushed over the sign-in page. It closes with a text: the e-mail
// address (sign in by hand) or kRegisteredLoggedIn (the registration
// signed the user in); the back button closes it without one.
//
// The page follows the panel's sign-up settings (GuestConfig): whether an
// e-mail code or an invite code is needed and which e-mail domains are
// accepted. The requests, with their proof-of-work round, are Auth's.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/async/scheduler.h"
#include "app/panel/guest_config.h"

namespace tarnwick::app {

class OverlayRoute;
class SendCodeButton;
class SubmitButton;
class TextField;
class TextLabel;

enum class AuthMode { registerAccount, reset };

// Where the sign-in and auth pages read the stored e-mail and the panel's
// sign-up settings; the store and GuestConfig::fetch when empty (the
// gallery fills them in).
struct AuthPageSeams {
  std::function<QCoro::Task<QString>()> readEmail;
  std::function<QCoro::Task<std::optional<GuestConfig>>()> fetchGuest;

  AuthPageSeams withDefaults() const;
};

// The result of a registration that signed the user in.
inline constexpr char kRegisteredLoggedIn[] = "__registered_logged_in__";

class AuthPage : public QWidget {
  Q_OBJECT

 public:
  // `route` is the page's route, whose pop() closes it with a result.
  AuthPage(AuthMode mode, OverlayRoute* route, AuthPageSeams seams = {},
           QWidget* parent = nullptr);
  ~AuthPage() override;

  AuthMode mode() const { return mode_; }
  QCoro::Task<> submit();
  QCoro::Task<> sendCode();
  // The first failing check, or nothing.
  std::optional<QString> validate(bool needsCode) const;
  // The e-mail suffixes the panel accepts, or "" when it accepts any.
  QString suffixHint() const;
  QString title() const;

  // The settings in force: the last fetched, else the defaults (e-mail
  // code on, everything else off).
  GuestConfig guest() const;
  bool needsCode() const;

  bool busy() const { return busy_; }
  bool sending() const { return sending_; }
  int cooldown() const { return cooldown_; }
  QString error() const { return error_; }
  TextField* emailField() const { return email_; }
  TextField* codeField() const { return code_; }
  TextField* passwordField() const { return password_; }
  TextField* repeatField() const { return repeat_; }
  TextField* inviteField() const { return invite_; }
  SendCodeButton* codeButton() const { return codeButton_; }
  SubmitButton* primaryButton() const { return button_; }
  TextLabel* suffixNotice() const { return suffixNotice_; }

  static constexpr int kCooldownSeconds = 60;

  // Shows a state without running a request (the gallery's pictures).
  void setPreviewState(bool busy, bool sending, int cooldown, const QString& error);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<> start();
  void fail(const QString& text);
  void snack(const QString& text);
  void close(const QString& result);
  void startCooldown();
  void sync();

  AuthMode mode_;
  OverlayRoute* route_;
  AuthPageSeams seams_;
  bool busy_ = false;
  bool sending_ = false;
  int cooldown_ = 0;
  TimerHandle cooldownTimer_;
  QString error_;

  TextLabel* titleLabel_ = nullptr;
  QWidget* suffixBox_ = nullptr;
  TextLabel* suffixNotice_ = nullptr;
  TextField* email_ = nullptr;
  SendCodeButton* codeButton_ = nullptr;
  TextField* code_ = nullptr;
  TextField* password_ = nullptr;
  TextField* repeat_ = nullptr;
  TextField* invite_ = nullptr;
  TextLabel* errorLine_ = nullptr;
  SubmitButton* button_ = nullptr;
};

}  // namespace tarnwick::app
