// Sign-up, e-mail codes and password reset against the stand-in panel,
// with a real proof-of-work round.

#include "app/panel/auth.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/l10n/app_loc.h"
#include "app/testing/portal_test_fixture.h"
#include "app/panel/guest_config.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

using peers::PanelRequest;
using peers::PanelResponse;
using Mode = peers::PortalPanel::ChallengeMode;

// GuestConfig keeps its last settings in a process-wide slot, which is emptied before and after
// each test so that none sees what another fetched.
class AuthTest : public PortalFixture {
 protected:
  void SetUp() override {
    PortalFixture::SetUp();
    GuestConfig::resetForTest();
  }
  void TearDown() override {
    GuestConfig::resetForTest();
    PortalFixture::TearDown();
  }

  QList<PanelRequest> sent(const QString& name) const { return server_.requests(at(name)); }

  // Sends the code the panel "mailed" for `email`.
  void mailCode(const QString& email, bool forReset) {
    const auto result = run(Auth::sendEmailCode(email, forReset));
    // A fatal assertion leaves only this helper; the calling test runs on after a failed mailing.
    ASSERT_FALSE(result.error) << result.error->toStdString();
  }
};

TEST_F(AuthTest, RegistrationSolvesTheProofOfWorkAndSignsIn) {
  const QString email = QStringLiteral("new+user@tarnwick.test");
  mailCode(email, false);
  const AuthResult result =
      run(Auth::registerAccount(email, panel_->emailCode, QString(), QStringLiteral("a+b c&d=é")));
  ASSERT_FALSE(result.error) << result.error->toStdString();
  ASSERT_TRUE(result.token);
  EXPECT_FALSE(result.token->isEmpty());
  // Every reserved character of the password arrived as typed.
  EXPECT_EQ(panel_->passwordOf(email), "a+b c&d=é");

  // The round: 428, a challenge, the same form again with the solution.
  EXPECT_EQ(panel_->challengesIssued(), 2);  // one for the code, one for the sign-up
  // Each issued challenge was solved and accepted once: one for the mailed code, one for the
  // sign-up.
  EXPECT_EQ(panel_->proofsAccepted(), 2);
  const auto signups = sent("auth/signup");
  // One registerAccount call leaves two posts on the record, the one refused with 428 and its
  // repeat with the proof.
  ASSERT_EQ(signups.size(), 2);
  EXPECT_TRUE(signups[0].header("x-vx-pow").isEmpty());
  EXPECT_EQ(signups[0].body, signups[1].body);
  // Form encoding keeps a typed plus apart from a space: "+" becomes %2B and the space becomes
  // "+", while é travels as its two UTF-8 bytes C3 A9. The empty invite code leaves no field at
  // all.
  EXPECT_EQ(signups[1].body,
            "email=new%2Buser%40tarnwick.test&password=a%2Bb+c%26d%3D%C3%A9&email_code=246810");
  EXPECT_TRUE(signups[0].header("authorization").isEmpty());
  // The proof header is base64 around a JSON object, so it is decoded and parsed before its fields
  // are looked at.
  const auto proof =
      json_text::parse(QString::fromUtf8(QByteArray::fromBase64(signups[1].header("x-vx-pow"))));
  ASSERT_TRUE(proof && proof->is_object());
  EXPECT_EQ(proof->begin().key(), "algorithm");
  EXPECT_TRUE((*proof)["number"].is_number_integer());
  // One line is logged per solved round, hence two for the mailed code and the sign-up together.
  EXPECT_EQ(DiagLog::lines().filter("人机验证: 已解出").size(), 2);

  // The new account can sign in with that password (the sign-in screen's form).
  const auto signin = run(AirportGateway::instance().request(
      PortalApi::signin(),
      {{QStringLiteral("Content-Type"), QLatin1String(PortalApi::kFormContentType)}},
      {.method = QStringLiteral("POST"),
       .body = PortalApi::formBody({{"email", email}, {"password", "a+b c&d=é"}})}));
  // This request bypasses Auth and goes straight to the gateway; a 200 means the panel read the
  // same password from both forms.
  EXPECT_EQ(signin.status, 200);

  // The panel takes each solution once.
  const auto replay = run(AirportGateway::instance().request(
      PortalApi::signup(),
      {{QStringLiteral("Content-Type"), QLatin1String(PortalApi::kFormContentType)},
       {QStringLiteral("X-VX-Pow"), QString::fromLatin1(signups[1].header("x-vx-pow"))}},
      {.method = QStringLiteral("POST"), .body = QString::fromUtf8(signups[1].body)}));
  // Body and proof are byte for byte those accepted above, so the refusal can only come from the
  // challenge having been used up.
  EXPECT_EQ(replay.status, 428);
  EXPECT_EQ(panel_->lastProofError(), "unknown challenge");
}

TEST_F(AuthTest, EmailCodesAndPasswordReset) {
  mailCode(panel_->email, true);
  // A proof round would post the same form twice, so last() reads the right body whether or not
  // one took place. A reset is announced by two fields, isforget and purpose.
  EXPECT_EQ(sent("auth/email-code").last().body,
            "email=demo%40tarnwick.test&isforget=1&purpose=reset");
  // The wrong code goes first on purpose: the refused attempt must leave the mailed code usable
  // for the second call.
  const AuthResult wrong = run(
      Auth::resetPassword(panel_->email, QStringLiteral("000000"), QStringLiteral("new-pass-1")));
  EXPECT_EQ(wrong.error, "邮箱验证码有误");
  const AuthResult reset =
      run(Auth::resetPassword(panel_->email, panel_->emailCode, QStringLiteral("new-pass-1")));
  EXPECT_FALSE(reset.error);
  // A successful reset carries neither error nor token, so callers must judge it by the missing
  // error alone.
  EXPECT_FALSE(reset.token);
  EXPECT_EQ(panel_->password, "new-pass-1");

  // The panel's refusals come back as its words.
  EXPECT_EQ(run(Auth::sendEmailCode(QStringLiteral("nobody@tarnwick.test"), true)).error,
            "该邮箱未注册");
  const AuthResult taken = run(
      Auth::registerAccount(panel_->email, panel_->emailCode, {}, QStringLiteral("password-9")));
  EXPECT_EQ(taken.error, "邮箱验证码有误");  // the first of the field errors
}

TEST_F(AuthTest, ChallengeFailuresBecomeCatalogueMessages) {
  struct Case {
    Mode mode;
    QString error;
  };
  const Case cases[] = {
      {Mode::tooFrequent, L().authPowTooFrequent()},
      {Mode::invalid, L().authPowFetchFailed()},
  };
  // Each case meets one 428 and fails before a proof exists, so the two cases together leave two
  // posts.
  for (const auto& c : cases) {
    panel_->challengeMode = c.mode;
    EXPECT_EQ(run(Auth::sendEmailCode(QStringLiteral("x@tarnwick.test"), false)).error, c.error);
  }
  EXPECT_EQ(sent("auth/email-code").size(), 2);  // never sent again without a proof

  // Nothing within the bound: the search gives up.
  panel_->challengeMode = Mode::valid;
  // The answer 5000 lies above the search bound 1000, so the worker runs out of candidates. The
  // expected text differs from that of a failed challenge fetch.
  panel_->powMaxnumber = 1000;
  panel_->powNumber = 5000;
  EXPECT_EQ(run(Auth::sendEmailCode(QStringLiteral("x@tarnwick.test"), false)).error,
            L().authPowSolveFailed());
}

TEST_F(AuthTest, TheRetryIsSentOnceAndResetIsNeverSolved) {
  // A panel that keeps asking: the second 428 is judged by its words.
  server_.reply(
      "POST", at("auth/signup"),
      PanelResponse::json(R"({"code":"pow_required","message":"需要完成人机验证"})", 428));
  // The canned reply answers 428 even to a correct proof. The call therefore goes 428, challenge,
  // solution, 428, and the second reply's message becomes the error.
  EXPECT_EQ(run(Auth::registerAccount("a@tarnwick.test", "1", "", "password-1")).error,
            "需要完成人机验证");
  // Two posts and one challenge show that the second 428 starts no further round.
  EXPECT_EQ(sent("auth/signup").size(), 2);
  EXPECT_EQ(panel_->challengesIssued(), 1);

  server_.reply("POST", at("auth/reset"),
                PanelResponse::json(R"({"code":"pow_required","message":"先验证"})", 428));
  // The same "pow_required" code means nothing special to a reset: its message is returned at
  // once, and the challenge count stays at the 1 left by the sign-up.
  EXPECT_EQ(run(Auth::resetPassword("a@tarnwick.test", "1", "password-1")).error, "先验证");
  EXPECT_EQ(panel_->challengesIssued(), 1);
}

TEST_F(AuthTest, RepliesThatAreNoAnswer) {
  server_.reply("POST", at("auth/reset"), PanelResponse::text("upstream exploded", 500));
  // The body is not JSON, so there are no panel words to pass on and the text is built from the
  // HTTP status.
  EXPECT_EQ(run(Auth::resetPassword("a@tarnwick.test", "1", "password-1")).error,
            "服务器返回看不懂的内容(HTTP500)");
  server_.reply("POST", at("auth/signup"), PanelResponse::json(R"({"data":true})"));
  const AuthResult noToken = run(Auth::registerAccount("a@tarnwick.test", "1", "", "password-1"));
  // `data` is true, which is no error, yet it holds no token; the caller gets both fields empty
  // and must not treat the user as signed in.
  EXPECT_FALSE(noToken.error);
  EXPECT_FALSE(noToken.token);
  server_.reply("POST", at("auth/signup"),
                PanelResponse::json(R"({"data":{"token":"t-1","auth_data":""}})"));
  // An auth_data that is present but blank yields no token, even with "t-1" beside it. The next
  // reply drops auth_data, and only then is `token` used.
  EXPECT_EQ(run(Auth::registerAccount("a@tarnwick.test", "1", "", "password-1")).token,
            std::nullopt);
  server_.reply("POST", at("auth/signup"), PanelResponse::json(R"({"data":{"token":"t-1"}})"));
  EXPECT_EQ(run(Auth::registerAccount("a@tarnwick.test", "1", "", "password-1")).token, "t-1");
}

TEST(AuthErrorTextTest, ErrorsMessageAndData) {
  struct Case {
    const char* reply;
    std::optional<QString> error;
  };
  // The rows show the order of precedence. Field errors come first, skipping empty lists and blank
  // texts, and win even over `data` true. A message counts when `data` is false or missing, but
  // not beside `data` true. A bare false, 0 or [] is no error, while null or missing `data`
  // without a message gives the general failure text.
  const Case cases[] = {
      {R"({"errors":{"email":[],"password":["太短"]}})", QStringLiteral("太短")},
      {R"({"errors":{"a":"","b":"坏了"},"data":true})", QStringLiteral("坏了")},
      {R"({"errors":[],"message":" 不行 "})", QStringLiteral("不行")},
      {R"({"data":true,"message":"ok"})", std::nullopt},
      {R"({"data":1})", std::nullopt},
      {R"({"data":{}})", std::nullopt},
      {R"({"data":"sent"})", std::nullopt},
      {R"({"data":false})", std::nullopt},
      {R"({"data":0})", std::nullopt},
      {R"({"data":[]})", std::nullopt},
      {R"({"data":false,"message":"失败了"})", QStringLiteral("失败了")},
      {R"({"data":null})", QStringLiteral("操作失败,请稍后重试")},
      {R"({})", QStringLiteral("操作失败,请稍后重试")},
  };
  for (const auto& c : cases) {
    // The raw reply is printed on a mismatch, since the rows have no names.
    EXPECT_EQ(Auth::errorText(PanelJson::parse(c.reply)), c.error) << c.reply;
  }
}

TEST_F(AuthTest, SignUpSettings) {
  const auto fetched = run(GuestConfig::fetch());
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(fetched->emailCode);
  EXPECT_FALSE(fetched->signupClosed);
  EXPECT_EQ(fetched->description, "Tarnwick demo panel");
  ASSERT_TRUE(GuestConfig::last());

  server_.reply("GET", at("site"), PanelResponse::json(R"({"data":[]})"));
  // An array where the settings object belongs counts as no settings, so the fetch returns nothing
  // and the earlier result stays.
  EXPECT_FALSE(run(GuestConfig::fetch()));
  EXPECT_TRUE(GuestConfig::last());  // unchanged

  // The flags come as a number, as "true" and as "1" to cover the forms a panel may use; `open`
  // given as 0 closes sign-up.
  const GuestConfig closed = GuestConfig::fromSiteJson(PanelJson::parse(
      R"({"signup":{"open":0,"email_code":"true","invite_required":"1",
          "email_suffixes":[" Example.COM ","",7]},"captcha":{"enabled":1},"terms_url":" https://t "})"));
  EXPECT_TRUE(closed.signupClosed);
  EXPECT_TRUE(closed.emailCode);
  EXPECT_TRUE(closed.inviteRequired);
  EXPECT_TRUE(closed.captchaEnabled);
  // " Example.COM " is trimmed and lowered, the blank entry is dropped and the number 7 is kept as
  // text.
  EXPECT_EQ(closed.emailSuffixes, (QStringList{"example.com", "7"}));
  EXPECT_EQ(closed.termsUrl, "https://t");
  EXPECT_TRUE(closed.allowsEmail("a@EXAMPLE.com"));
  EXPECT_FALSE(closed.allowsEmail("a@other.com"));
  // With "a@" the sign sits at index 1, the last one, so there is no domain to compare.
  EXPECT_FALSE(closed.allowsEmail("a@"));
  EXPECT_FALSE(closed.allowsEmail("example.com"));
  // The domain starts after the last "@", so the earlier one belongs to the local part.
  EXPECT_TRUE(closed.allowsEmail("x@y@example.com"));
  // `signup` is not an object here and reads as an empty one: without `open` sign-up is not
  // closed, and without a domain list even a text with no "@" passes.
  const GuestConfig open = GuestConfig::fromSiteJson(PanelJson::parse(R"({"signup":true})"));
  EXPECT_FALSE(open.signupClosed);
  EXPECT_TRUE(open.allowsEmail("anything"));
}

}  // namespace
}  // namespace tarnwick::app
