/*
 * Drives the sign-in and auth pages against a scripted panel from the fixture and checks both what
 * the user sees and what reached the server. Some tests go through the sign-in page: they press
 * one of its links, fill the page that opens and wait for its route to close, so the handling of
 * the result is covered too. The others build an AuthPage with a null route, which suits states
 * that never close the page. Settings must be fetched before a page is made, because the pages
 * read the last fetched ones.
 */
#include "app/screens/sign_in/auth_page.h"

#include <gtest/gtest.h>

#include "app/l10n/app_loc.h"
#include "app/screens/sign_in/auth_controls.h"
#include "app/screens/sign_in/login_screen.h"
#include "app/testing/sign_in_fixture.h"
#include "app/ui/text_field.h"
#include "app/ui/text_label.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using peers::PanelResponse;

class AuthPageTest : public SignInFixture {
 protected:
  // The sign-up settings the panel gives, fetched as the pages would.
  void panelSite(const char* json) {
    panel_->site = Json::parse(json);
    // The fetch leaves its result where GuestConfig::last() finds it, so a page built next has the
    // settings from its first moment. The helper returns void because a failing ASSERT leaves its
    // function without a value.
    ASSERT_TRUE(run(GuestConfig::fetch()).has_value());
  }

  // The sign-in page with `link` pressed; returns the page that opened.
  AuthPage* open(bool reset) {
    // The callback only counts, so a test can tell a completed sign-in (1) from a return to the
    // sign-in page (0).
    login_ = host(new LoginScreen(brand(), [this] { ++entered; }));
    (reset ? static_cast<QAbstractButton*>(login_->forgotLink()) : login_->registerLink())->click();
    // The click merely spawns the coroutine that pushes the route, so the page has to be waited
    // for. A null return stands for a timeout, and callers assert on it.
    if (!waitFor([&] { return !routes().isEmpty(); })) return nullptr;
    return routes().back()->findChild<AuthPage*>();
  }

  static void fill(AuthPage* page, const QString& email, const QString& code,
                   const QString& password, const QString& repeat, const QString& invite = {}) {
    page->emailField()->setText(email);
    page->codeField()->setText(code);
    page->passwordField()->setText(password);
    page->repeatField()->setText(repeat);
    // A page in reset mode has no invite field, so the pointer is null there.
    if (page->inviteField()) page->inviteField()->setText(invite);
  }

  // Presses the code button and waits until the request has ended.
  void sendCode(AuthPage* page) {
    // The click must have set sending() by the time it returns; otherwise the wait below would end
    // before the request had begun.
    page->codeButton()->click();
    ASSERT_TRUE(waitFor([&] { return !page->sending(); }));
  }

  LoginScreen* login_ = nullptr;
  int entered = 0;
};

TEST_F(AuthPageTest, ARegistrationWithCodeAndInviteSignsInThroughTwoProofsOfWork) {
  panelSite(R"({"signup":{"open":1,"email_code":1,"invite_required":1}})");
  AuthPage* page = open(false);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->title(), L().authRegisterTitle());
  EXPECT_TRUE(page->codeField()->isVisible());
  EXPECT_EQ(page->inviteField()->label(), L().authFieldInviteRequired());

  const QString email = QStringLiteral("new@example.com");
  // The code stays empty because the panel has not issued one yet. The blanks around the invite
  // code are there to show that it is sent trimmed.
  fill(page, email, QString(), QStringLiteral("secret-pw"), QStringLiteral("secret-pw"),
       QStringLiteral(" INV-1 "));
  sendCode(page);
  EXPECT_TRUE(page->error().isEmpty()) << page->error().toStdString();
  EXPECT_EQ(snacks_->shownText(), L().authCodeSent());
  EXPECT_EQ(page->cooldown(), 60);
  EXPECT_FALSE(page->codeButton()->isEnabled());

  // The panel records the code it issued, which stands in for reading the e-mail.
  page->codeField()->setText(panel_->emailCode);
  spawn(page->submit(), QStringLiteral("submit"));
  ASSERT_TRUE(waitFor([&] { return entered == 1; }));
  // The sign-in page calls its callback after the route has delivered its result, so the route is
  // already gone once `entered` is 1.
  EXPECT_TRUE(routes().isEmpty());
  // One proof goes with the code request and one with the registration itself.
  EXPECT_EQ(panel_->proofsAccepted(), 2);
  EXPECT_EQ(panel_->passwordOf(email), QStringLiteral("secret-pw"));
  EXPECT_FALSE(run(Store::getToken()).isEmpty());
  EXPECT_EQ(run(Store::getEmail()), email);
  const auto signup = server_.requests(at("auth/signup")).back();
  EXPECT_EQ(signup.formValue(QStringLiteral("invite_code")), QStringLiteral("INV-1"));
  EXPECT_EQ(signup.formValue(QStringLiteral("email_code")), panel_->emailCode);
  const auto code = server_.requests(at("auth/email-code")).back();
  // The same endpoint serves both modes; "0" marks a registration here and "1" a reset in the next
  // test.
  EXPECT_EQ(code.formValue(QStringLiteral("isforget")), QStringLiteral("0"));
  EXPECT_EQ(code.formValue(QStringLiteral("purpose")), QStringLiteral("register"));
}

TEST_F(AuthPageTest, AResetReturnsTheAddressToTheSignInPage) {
  AuthPage* page = open(true);
  ASSERT_NE(page, nullptr);
  // Typed beforehand so that the empty field checked at the end proves a clearing and not just an
  // untouched field.
  login_->passwordField()->setText(QStringLiteral("old typed"));
  // Reset always asks for a code and never for an invite.
  EXPECT_TRUE(page->codeField()->isVisible());
  EXPECT_EQ(page->inviteField(), nullptr);
  fill(page, panel_->email, QString(), QStringLiteral("new-pass-2"), QStringLiteral("new-pass-2"));
  sendCode(page);
  ASSERT_TRUE(page->error().isEmpty()) << page->error().toStdString();
  page->codeField()->setText(panel_->emailCode);
  spawn(page->submit(), QStringLiteral("submit"));
  ASSERT_TRUE(waitFor([&] { return routes().isEmpty(); }));
  EXPECT_EQ(login_->emailField()->text(), panel_->email);
  EXPECT_TRUE(login_->passwordField()->text().isEmpty());
  EXPECT_EQ(snacks_->shownText(), L().authResetDone());
  EXPECT_EQ(panel_->password, QStringLiteral("new-pass-2"));
  // A reset does not sign the user in: the address is handed back and the new password has to be
  // typed.
  EXPECT_EQ(entered, 0);
  const auto code = server_.requests(at("auth/email-code")).back();
  EXPECT_EQ(code.formValue(QStringLiteral("isforget")), QStringLiteral("1"));
}

TEST_F(AuthPageTest, ARegistrationWithoutTokenAsksForASignInByHand) {
  panelSite(R"({"signup":{"open":1,"email_code":0}})");
  // Replaces the panel's usual answer by a success that carries no token, so the page has nothing
  // to sign in with and closes with the address.
  server_.reply("POST", at("auth/signup"), PanelResponse::json(R"({"data":true})"));
  AuthPage* page = open(false);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->codeField()->isVisible());
  fill(page, QStringLiteral("b@example.com"), QString(), QStringLiteral("12345678"),
       QStringLiteral("12345678"));
  spawn(page->submit(), QStringLiteral("submit"));
  ASSERT_TRUE(waitFor([&] { return routes().isEmpty(); }));
  EXPECT_EQ(login_->emailField()->text(), QStringLiteral("b@example.com"));
  EXPECT_EQ(snacks_->shownText(), L().authRegisterDoneLoginPlease());
  EXPECT_EQ(entered, 0);
  EXPECT_TRUE(run(Store::getToken()).isEmpty());
}

TEST_F(AuthPageTest, PanelAndProofOfWorkErrorsStayOnThePage) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::function<QString()> expected;
  };
  // The scripts capture `this` and not the panel, because the loop replaces panel_ before it calls
  // them. The last case needs no script: the address used below is that of the panel's existing
  // account, and the panel's own message is shown unchanged.
  const Case cases[] = {
      {"too frequent", [this] { panel_->challengeMode = peers::PortalPanel::ChallengeMode::tooFrequent; },
       [] { return L().authPowTooFrequent(); }},
      {"unusable challenge", [this] { panel_->challengeMode = peers::PortalPanel::ChallengeMode::invalid; },
       [] { return L().authPowFetchFailed(); }},
      {"address taken", [] {}, [] { return QStringLiteral("邮箱已在系统中存在"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh routes and a fresh panel for each case, so one case's challenge mode cannot leak into
    // the next.
    server_.clearRoutes();
    panel_ = peers::installPortalRoutes(server_);
    c.script();
    AuthPage page(AuthMode::registerAccount, nullptr);
    fill(&page, panel_->email, QString(), QStringLiteral("12345678"), QStringLiteral("12345678"));
    sendCode(&page);
    EXPECT_EQ(page.error(), c.expected());
    // A failed request starts no cool-down.
    EXPECT_EQ(page.cooldown(), 0);
    EXPECT_TRUE(page.codeButton()->isEnabled());
  }
}

TEST_F(AuthPageTest, ValidationReportsTheFirstProblemInItsOrder) {
  panelSite(R"({"signup":{"open":1,"email_code":1,"invite_required":1,"email_suffixes":["Mail.test"]}})");
  AuthPage page(AuthMode::registerAccount, nullptr);
  const QString hint = page.suffixHint();
  // The panel wrote "Mail.test" and the hint shows "mail.test": suffixes are lower-cased when
  // read.
  EXPECT_EQ(hint, L().authEmailSuffixHint(arg::EmailDomains{QStringLiteral("mail.test")}));
  const QString refused = L().authErrEmailNotAllowed(arg::SuffixHint{hint});
  struct Case {
    QString email, code, password, repeat, invite;
    std::optional<QString> expected;
  };
  const QString pw = QStringLiteral("12345678");
  // Each row passes the checks before the one it targets: address, suffix, code, password length,
  // repeat, invite. "a@" contains an at sign and so fails on the suffix, and a subdomain does not
  // count as its parent. Seven characters are too short, while eight blanks pass because passwords
  // are not trimmed. A blank invite code, in contrast, counts as missing.
  const Case cases[] = {
      {QStringLiteral("  "), {}, {}, {}, {}, L().authErrInvalidEmail()},
      {QStringLiteral("no-at.mail.test"), {}, {}, {}, {}, L().authErrInvalidEmail()},
      {QStringLiteral("a@sub.mail.test"), {}, {}, {}, {}, refused},
      {QStringLiteral("a@"), {}, {}, {}, {}, refused},
      {QStringLiteral("a@MAIL.TEST"), {}, {}, {}, {}, L().authErrCodeRequired()},
      {QStringLiteral("a@mail.test"), QStringLiteral("1"), QStringLiteral("1234567"),
       QStringLiteral("1234567"), {}, L().authErrPasswordTooShort()},
      {QStringLiteral("a@mail.test"), QStringLiteral("1"), pw, pw + QLatin1Char(' '), {},
       L().authErrPasswordMismatch()},
      {QStringLiteral("a@mail.test"), QStringLiteral("1"), pw, pw, QStringLiteral(" "),
       L().authErrInviteRequired()},
      {QStringLiteral("a@mail.test"), QStringLiteral("1"), QStringLiteral("        "),
       QStringLiteral("        "), QStringLiteral("x"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email.toStdString() + " / " + c.password.toStdString());
    fill(&page, c.email, c.code, c.password, c.repeat, c.invite);
    EXPECT_EQ(page.validate(page.needsCode()), c.expected);
  }
  // Nothing is sent for a page that does not validate.
  fill(&page, QStringLiteral("a@mail.test"), QStringLiteral("1"), pw, QStringLiteral("other"));
  run(page.submit());
  EXPECT_EQ(page.error(), L().authErrPasswordMismatch());
  EXPECT_TRUE(server_.requests(at("auth/signup")).isEmpty());

  // The code button checks the address alone, with its own first message.
  fill(&page, QStringLiteral("nope"), {}, {}, {});
  run(page.sendCode());
  EXPECT_EQ(page.error(), L().authErrEmailFirst());
  // Reset mode shows no suffix notice but checks the suffix all the same.
  AuthPage reset(AuthMode::reset, nullptr);
  // The page is never shown, so isVisible() would be false for whatever it holds; isVisibleTo()
  // asks whether the box would show along with the page.
  EXPECT_FALSE(reset.suffixNotice()->parentWidget()->isVisibleTo(&reset));
  fill(&reset, QStringLiteral("a@other.test"), {}, {}, {});
  run(reset.sendCode());
  EXPECT_EQ(reset.error(), refused);
  EXPECT_TRUE(server_.requests(at("auth/email-code")).isEmpty());
}

TEST_F(AuthPageTest, TheCodeButtonCoolsDownForSixtySeconds) {
  AuthPage page(AuthMode::registerAccount, nullptr);
  EXPECT_EQ(page.codeButton()->text(), QStringLiteral("发送验证码"));
  fill(&page, QStringLiteral("c@example.com"), {}, {}, {});
  page.codeButton()->click();
  // Read without waiting: the label has to change within the click, before the request's first
  // suspension.
  EXPECT_EQ(page.codeButton()->text(), QStringLiteral("发送中…"));
  ASSERT_TRUE(waitFor([&] { return !page.sending(); }));
  EXPECT_EQ(page.codeButton()->text(), QStringLiteral("60 秒"));
  // The fixture's clock moves by hand, so the countdown runs without real waiting: 60 - 1 = 59,
  // then 59 - 58 = 1, and the last second frees the button.
  clock_.advance(1s);
  EXPECT_EQ(page.codeButton()->text(), QStringLiteral("59 秒"));
  clock_.advance(58s);
  EXPECT_EQ(page.codeButton()->text(), QStringLiteral("1 秒"));
  EXPECT_FALSE(page.codeButton()->isEnabled());
  clock_.advance(1s);
  EXPECT_EQ(page.codeButton()->text(), QStringLiteral("发送验证码"));
  EXPECT_TRUE(page.codeButton()->isEnabled());
}

}  // namespace
}  // namespace tarnwick::app
