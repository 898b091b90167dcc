/*
 * Runs the page that registers an account or resets a password, one widget for both modes. The
 * handlers change busy_, sending_, cooldown_ and error_, then call sync(), which copies that state
 * and the guest configuration into the widgets. start() loads the configuration and the stored
 * e-mail, sendCode() requests a code and starts the countdown, and submit() validates, calls Auth
 * and closes the route with a result. These three are coroutines on a widget that may be deleted
 * while they wait, so each holds a QPointer and tests it after a wait before touching members.
 */
#include "app/screens/sign_in/auth_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/store.h"
#include "app/l10n/app_loc.h"
#include "app/panel/auth.h"
#include "app/screens/sign_in/auth_controls.h"
#include "app/ui/glass.h"
#include "app/ui/icons.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_field.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

using namespace std::chrono_literals;

// The info box of the accepted e-mail suffixes, tinted in the warning
// colour.
class AuthNotice : public QWidget {
 public:
  explicit AuthNotice(TextLabel* text) {
    setObjectName(QStringLiteral("authNotice"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(new IconView(Icon::info, 18, [] { return kWarn(); }), 0, Qt::AlignTop);
    row->addWidget(text, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlpha(kWarn(), 0.4), 1));
    p.setBrush(withAlpha(kWarn(), 0.13));
    // The inset of 0.5 puts the centre of the 1 px stroke on pixel centres, so the border stays
    // sharp and is not cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  }
};

TextField* authField(const QString& label, const QString& objectName, bool obscured = false) {
  TextFieldStyle style = TextFieldStyle::filled();
  style.notePx = 11;
  style.noteColour = [] { return kInkFaint(); };
  auto* field = new TextField(label, style);
  field->setObjectName(objectName);
  field->setObscured(obscured);
  return field;
}

}  // namespace

AuthPageSeams AuthPageSeams::withDefaults() const {
  // Works on a copy. A caller may set just one of the functions, and the page can call both
  // without testing them.
  AuthPageSeams seams = *this;
  if (!seams.readEmail) seams.readEmail = [] { return Store::getEmail(); };
  if (!seams.fetchGuest) seams.fetchGuest = [] { return GuestConfig::fetch(); };
  return seams;
}

AuthPage::AuthPage(AuthMode mode, OverlayRoute* route, AuthPageSeams seams, QWidget* parent)
    : QWidget(parent), mode_(mode), route_(route), seams_(seams.withDefaults()) {
  setObjectName(mode == AuthMode::reset ? QStringLiteral("resetPage")
                                        : QStringLiteral("registerPage"));
  const bool reg = mode == AuthMode::registerAccount;

  // The top bar: back and the title.
  auto* bar = new QWidget;
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 6, 16, 6);
  auto* back = new TextLink(QStringLiteral("←"), TextStyle{22, 500}, [] { return kInk(); });
  back->setObjectName(QStringLiteral("authBack"));
  back->setAccessibleName(QStringLiteral("back"));
  connect(back, &QAbstractButton::clicked, this, [this] {
    // Pops without a result, unlike close(), so an opener can tell a page that was left from one
    // that finished.
    if (route_) route_->pop();
  });
  titleLabel_ = new TextLabel(title(), TextStyle{18, 700});
  barRow->addWidget(back);
  barRow->addWidget(titleLabel_, 1);

  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);

  suffixNotice_ = new TextLabel(QString(), TextStyle{12.5, 400, 0, 1.5});
  suffixNotice_->setMaxLines(6);
  suffixBox_ = new AuthNotice(suffixNotice_);
  layout->addWidget(suffixBox_);

  email_ = authField(L().authFieldEmail(), QStringLiteral("authEmail"));
  email_->editor()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  codeButton_ = new SendCodeButton;
  connect(codeButton_, &QAbstractButton::clicked, this,
          [this] { spawn(sendCode(), QStringLiteral("AuthPage.sendCode")); });
  email_->setTrailing(codeButton_);
  layout->addWidget(email_);

  code_ = authField(L().authFieldEmailCode(), QStringLiteral("authCode"));
  code_->editor()->setInputMethodHints(Qt::ImhDigitsOnly);
  code_->setHelper(L().authCodeHelperSpam());
  layout->addWidget(code_);

  password_ = authField(reg ? L().authFieldSetPassword() : L().authFieldNewPassword(),
                        QStringLiteral("authPassword"), true);
  layout->addWidget(password_);
  repeat_ = authField(L().authFieldRepeatPassword(), QStringLiteral("authRepeat"), true);
  connect(repeat_, &TextField::submitted, this,
          [this] { spawn(submit(), QStringLiteral("AuthPage.submit")); });
  layout->addWidget(repeat_);

  if (reg) {
    // The label stays empty here because sync() chooses between the required and the optional
    // wording.
    invite_ = authField(QString(), QStringLiteral("authInvite"));
    connect(invite_, &TextField::submitted, this,
            [this] { spawn(submit(), QStringLiteral("AuthPage.submit")); });
    layout->addWidget(invite_);
  }

  errorLine_ = new TextLabel(QString(), TextStyle{13});
  errorLine_->setObjectName(QStringLiteral("authError"));
  errorLine_->setColour([] { return kDanger(); });
  errorLine_->setAlignment(Qt::AlignCenter);
  errorLine_->setMaxLines(6);
  layout->addWidget(errorLine_);

  const PressedSubmit submitButton =
      pressedSubmitButton(reg ? L().authSubmitRegister() : L().authSubmitReset(),
                          SubmitButtonStyle::primary(), QStringLiteral("authSubmit"));
  button_ = submitButton.button;
  connect(button_, &QAbstractButton::clicked, this,
          [this] { spawn(submit(), QStringLiteral("AuthPage.submit")); });
  layout->addWidget(submitButton.outer);

  auto* body = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);
  bodyLayout->addWidget(bar);
  bodyLayout->addWidget(new CenteredScroll(new ContentWidth(column, 440), QMargins(20, 12, 20, 28)), 1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new AuroraBackground(body));

  // sync() touches the labels, fields and button, so it has to come after all of them are built.
  // The same holds for start(): a QCoro task runs at once up to its first real wait, which is
  // still inside this constructor.
  sync();
  spawn(start(), QStringLiteral("AuthPage.start"));
}

AuthPage::~AuthPage() = default;

GuestConfig AuthPage::guest() const {
  if (const std::optional<GuestConfig> last = GuestConfig::last()) return *last;
  GuestConfig defaults;
  // Until a configuration has been loaded the page assumes that a code is needed, so a
  // registration shows the code field at first and hides it if the answer says otherwise.
  defaults.emailCode = true;
  return defaults;
}

// A reset needs a code whatever the configuration says.
bool AuthPage::needsCode() const { return mode_ == AuthMode::reset || guest().emailCode; }

QString AuthPage::title() const {
  return mode_ == AuthMode::reset ? L().authResetTitle() : L().authRegisterTitle();
}

QString AuthPage::suffixHint() const {
  const QStringList suffixes = guest().emailSuffixes;
  // The empty string is also what tells sync() to hide the notice box.
  if (suffixes.isEmpty()) return QString();
  return L().authEmailSuffixHint(arg::EmailDomains{suffixes.join(QStringLiteral("、"))});
}

// Returns the first problem in the order of the fields on the page, or nullopt when there is none.
// E-mail, code and invite are trimmed just as submit() sends them. The passwords are taken as
// typed, so spaces count: seven characters are refused, eight go on to the comparison with the
// repeat.
std::optional<QString> AuthPage::validate(bool withCode) const {
  const GuestConfig config = guest();
  const QString email = email_->text().trimmed();
  if (email.isEmpty() || !email.contains(QLatin1Char('@'))) return L().authErrInvalidEmail();
  if (!config.allowsEmail(email)) return L().authErrEmailNotAllowed(arg::SuffixHint{suffixHint()});
  if (withCode && code_->text().trimmed().isEmpty()) return L().authErrCodeRequired();
  if (password_->text().size() < 8) return L().authErrPasswordTooShort();
  if (repeat_->text() != password_->text()) return L().authErrPasswordMismatch();
  // The mode has to be tested first, because invite_ is built only for registering.
  if (mode_ == AuthMode::registerAccount && config.inviteRequired &&
      invite_->text().trimmed().isEmpty()) {
    return L().authErrInviteRequired();
  }
  return std::nullopt;
}

QCoro::Task<> AuthPage::start() {
  QPointer<AuthPage> self(this);
  // The copy lives in the coroutine's frame. The page, and seams_ with it, may go while one of
  // these functions is still running.
  const AuthPageSeams seams = seams_;
  if (!GuestConfig::last()) {
    const std::optional<GuestConfig> fetched = co_await seams.fetchGuest();
    if (!self) co_return;
    // sync() reads the configuration through guest(), so fetched serves here only as the sign that
    // an answer came.
    if (fetched) sync();
  }
  const QString email = co_await seams.readEmail();
  // Text typed during the wait is kept; the stored e-mail goes only into an empty field.
  if (self && !email.isEmpty() && self->email_->text().isEmpty()) self->email_->setText(email);
}

QCoro::Task<> AuthPage::submit() {
  // The button is off while busy, but the submitted signals of the repeat and invite fields still
  // lead here.
  if (busy_) co_return;
  QPointer<AuthPage> self(this);
  if (const std::optional<QString> problem = validate(needsCode())) {
    fail(*problem);
    co_return;
  }
  busy_ = true;
  error_.clear();
  sync();
  // Read before the wait, since the fields can be edited or gone by the time the answer comes. The
  // password is not trimmed, in step with validate().
  const QString email = email_->text().trimmed();
  const QString code = code_->text().trimmed();
  const QString password = password_->text();
  const bool reg = mode_ == AuthMode::registerAccount;
  AuthResult result;
  if (reg) {
    result = co_await Auth::registerAccount(email, code, invite_->text().trimmed(), password);
  } else {
    result = co_await Auth::resetPassword(email, code, password);
  }
  if (!self) co_return;
  // Cleared ahead of fail(), which leaves busy_ alone, so an error leaves the form ready for
  // another try.
  busy_ = false;
  sync();
  if (result.error) {
    fail(*result.error);
    co_return;
  }
  // A reset does not log in; the page hands the e-mail back as its result.
  if (!reg) {
    close(email);
    snack(L().authResetDone());
    co_return;
  }
  // The account was made but no token came, so the user still has to log in. The result is the
  // e-mail, as after a reset, and not kRegisteredLoggedIn.
  if (!result.token) {
    close(email);
    snack(L().authRegisterDoneLoginPlease());
    co_return;
  }
  // Stored before the page is asked for: a token that came is kept even
  // when the page has gone meanwhile.
  co_await Store::saveAuth(*result.token, email);
  // The empty failure line keeps a parse or save error out of the log. The account epoch is read
  // at the start of this call, after saveAuth() has finished.
  co_await storeAccountRecord(*result.token, QString());
  if (self) self->close(QLatin1String(kRegisteredLoggedIn));
}

QCoro::Task<> AuthPage::sendCode() {
  // The same condition switches the button off in SendCodeButton::setState(); tested here too, it
  // stops a second request whatever the caller.
  if (sending_ || cooldown_ > 0) co_return;
  QPointer<AuthPage> self(this);
  const QString email = email_->text().trimmed();
  // Only the e-mail is checked. validate() would also demand the passwords, which may still be
  // empty when the code is requested.
  if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
    fail(L().authErrEmailFirst());
    co_return;
  }
  if (!guest().allowsEmail(email)) {
    fail(L().authErrEmailNotAllowed(arg::SuffixHint{suffixHint()}));
    co_return;
  }
  sending_ = true;
  error_.clear();
  sync();
  const AuthResult result = co_await Auth::sendEmailCode(email, mode_ == AuthMode::reset);
  if (!self) co_return;
  sending_ = false;
  sync();
  // A failed request starts no cool-down, so the button can be pressed again at once.
  if (result.error) {
    fail(*result.error);
    co_return;
  }
  snack(L().authCodeSent());
  startCooldown();
}

void AuthPage::startCooldown() {
  // With an older timer still running, cooldown_ would drop twice a second.
  cooldownTimer_.cancel();
  cooldown_ = kCooldownSeconds;
  sync();
  QPointer<AuthPage> self(this);
  cooldownTimer_ = scheduler().periodic(1s, [self] {
    if (!self) return;
    // With 2 left, the first tick shows 1; the second reaches 0, cancels the timer and lets sync()
    // switch the button on again.
    if (self->cooldown_ > 0) --self->cooldown_;
    if (self->cooldown_ <= 0) self->cooldownTimer_.cancel();
    self->sync();
  });
}

// Shows a given state without any request. No timer is started, so the cool-down number stands
// still unless a countdown is already running.
void AuthPage::setPreviewState(bool busy, bool sending, int cooldown, const QString& error) {
  busy_ = busy;
  sending_ = sending;
  cooldown_ = cooldown;
  error_ = error;
  sync();
}

void AuthPage::fail(const QString& text) {
  error_ = text;
  sync();
}

void AuthPage::snack(const QString& text) {
  // Without a host for this page the message is dropped.
  if (SnackBarHost* host = SnackBarHost::of(this)) host->replace(text);
}

void AuthPage::close(const QString& result) {
  if (route_) route_->pop(result);
}

void AuthPage::changeEvent(QEvent* event) {
  // The title, the suffix hint and the invite label are looked up again through L().
  if (event->type() == QEvent::LanguageChange) sync();
  QWidget::changeEvent(event);
}

// Sets its widgets from the current state each time, so it can be called after any change and as
// often as needed; callers change the members first. When registering with emailCode false, for
// example, it hides both the code field and its button, and submit() skips the code check by the
// same needsCode().
void AuthPage::sync() {
  const GuestConfig config = guest();
  const bool reg = mode_ == AuthMode::registerAccount;
  const bool withCode = needsCode();
  titleLabel_->setText(title());
  const QString hint = suffixHint();
  suffixNotice_->setText(hint);
  // The box appears only when registering, though validate() and sendCode() apply the suffix rule
  // to a reset as well and put the hint into their error text.
  suffixBox_->setVisible(reg && !hint.isEmpty());
  codeButton_->setState(cooldown_, sending_);
  codeButton_->setVisible(withCode);
  code_->setVisible(withCode);
  if (invite_) {
    invite_->setLabel(config.inviteRequired ? L().authFieldInviteRequired()
                                            : L().authFieldInviteOptional());
  }
  errorLine_->setText(error_);
  errorLine_->setVisible(!error_.isEmpty());
  button_->setBusy(busy_);
}

}  // namespace tarnwick::app
