// The scenes of the sign-in page and the registration and reset page: each
// page empty, filled, busy, with each kind of error line, the expired-login
// notice, and the e-mail code button sending and cooling down. Both pages
// run without a panel here: the stored e-mail and the sign-up settings come
// from the scene.

#include <QCoreApplication>
#include <QVBoxLayout>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/l10n/app_loc.h"
#include "app/screens/sign_in/auth_page.h"
#include "app/screens/sign_in/login_screen.h"
#include "app/ui/text_field.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

using app::AuthMode;
using app::AuthPage;
using app::AuthPageSeams;
using app::LoginScreen;
using app::L;
namespace arg = app::arg;

// Fills two tables of shots, one for the login screen and one for the registration and reset page,
// and registers a scene callback for each row. A callback builds its page from the row's copy.
// Both builders keep the same order: make sure a scheduler is installed, construct the page with
// seams that answer at once, process events, fill the fields, and set the preview state last. The
// busy flag and error line therefore go on after the page's start-up events.
AuthPageSeams offline(QString email = {}) {
  AuthPageSeams seams;
  seams.readEmail = [email]() -> QCoro::Task<QString> { co_return email; };
  seams.fetchGuest = []() -> QCoro::Task<std::optional<app::GuestConfig>> { co_return std::nullopt; };
  return seams;
}

app::BrandConfig brand() {
  app::BrandConfig config;
  config.appName = QStringLiteral("枭舟");
  config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:18080")};
  return config;
}

// Adding the content to the layout also makes it a child of the page, so deleting the returned
// page deletes both. The zero margins let the content reach the page's edges.
QWidget* onPage(QWidget* content) {
  auto* page = new Page;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  return page;
}

// One row of the login table. The name points at a string literal, so copies of the row stay valid
// after the table is gone. The error is a function, so its text is looked up when the scene is
// built and not at registration; an empty function means no error line.
struct LoginShot {
  const char* name;
  bool filled;
  bool busy;
  std::function<QString()> error;
};

QWidget* loginScene(const LoginShot& shot) {
  // This comes before the page is constructed, so code in the page that asks for the current
  // scheduler finds one. A scheduler that is already installed is kept, and later scenes reuse it.
  if (!app::installedScheduler()) app::setScheduler(new app::RealScheduler);
  auto* screen = new LoginScreen(brand(), [] {}, offline(shot.filled ? QStringLiteral("reader@example.com")
                                                                   : QString()));
  QCoreApplication::processEvents();  // the stored e-mail arrives
  if (shot.filled) screen->passwordField()->setText(QStringLiteral("password"));
  // Calling an empty std::function throws, so rows without an error pass an empty string instead.
  screen->setPreviewState(shot.busy, shot.error ? shot.error() : QString());
  return onPage(screen);
}

struct AuthShot {
  const char* name;
  AuthMode mode;
  bool filled;
  bool busy;
  bool sending;
  int cooldown;
  std::function<QString()> error;
};

QWidget* authScene(const AuthShot& shot) {
  if (!app::installedScheduler()) app::setScheduler(new app::RealScheduler);
  auto* page = new AuthPage(shot.mode, nullptr, offline());
  QCoreApplication::processEvents();
  if (shot.filled) {
    page->emailField()->setText(QStringLiteral("reader@example.com"));
    page->codeField()->setText(QStringLiteral("246810"));
    page->passwordField()->setText(QStringLiteral("password"));
    page->repeatField()->setText(QStringLiteral("password"));
    // The invite field can be null, so it is tested before use, unlike the other four fields.
    if (page->inviteField()) page->inviteField()->setText(QStringLiteral("INV-2024"));
  }
  page->setPreviewState(shot.busy, shot.sending, shot.cooldown, shot.error ? shot.error() : QString());
  return page;
}

}  // namespace

void registerSignInScenes() {
  const LoginShot logins[] = {
      {"sign_in_empty", false, false, {}},
      {"sign_in_filled", true, false, {}},
      {"sign_in_busy", true, true, {}},
      {"sign_in_error_empty", false, false, [] { return L().authErrEmptyCredentials(); }},
      {"sign_in_error_panel", true, false, [] { return QStringLiteral("邮箱或密码错误"); }},
      {"sign_in_error_timeout", true, false, [] { return L().authErrLoginTimeout(); }},
      {"sign_in_error_intercepted", true, false, [] { return L().authErrIntercepted(); }},
      {"sign_in_error_failed", true, false,
       [] {
         return L().authErrLoginFailed(arg::HttpStatus{502},
                                       arg::Reason{QStringLiteral("io HTTP502 len=0")});
       }},
      {"sign_in_expired", false, false, [] { return L().authSessionExpired(); }},
  };
  for (const LoginShot& shot : logins) {
    // The shot is captured by copy because the table is a local array that ends with this
    // function; a reference would dangle when the scene is built later.
    addScene({QString::fromLatin1(shot.name), [shot](QSize) { return loginScene(shot); }});
  }
  const AuthShot auths[] = {
      {"register_empty", AuthMode::registerAccount, false, false, false, 0, {}},
      {"register_filled", AuthMode::registerAccount, true, false, false, 0, {}},
      {"register_busy", AuthMode::registerAccount, true, true, false, 0, {}},
      {"register_sending", AuthMode::registerAccount, true, false, true, 0, {}},
      {"register_cooldown", AuthMode::registerAccount, true, false, false, 42, {}},
      {"register_error_mismatch", AuthMode::registerAccount, true, false, false, 0,
       [] { return L().authErrPasswordMismatch(); }},
      {"register_error_pow", AuthMode::registerAccount, true, false, false, 0,
       [] { return L().authPowTooFrequent(); }},
      {"reset_empty", AuthMode::reset, false, false, false, 0, {}},
      {"reset_cooldown", AuthMode::reset, true, false, false, 17, {}},
      {"reset_error_panel", AuthMode::reset, true, false, false, 0,
       [] { return QStringLiteral("邮箱验证码有误"); }},
  };
  for (const AuthShot& shot : auths) {
    addScene({QString::fromLatin1(shot.name), [shot](QSize) { return authScene(shot); }});
  }
}

}  // namespace tarnwick::gallery
