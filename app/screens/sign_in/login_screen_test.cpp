/*
 * Drives the sign-in page against a local panel server and checks what it shows, stores and sends.
 * A usual case builds a screen with makeScreen, fills it with type, then waits either for signIn
 * to end or for `entered` to rise. Server routes, panel, store and gateway belong to the fixture
 * or the process and carry over between the rounds of a looped test, so such loops reset what the
 * next round depends on. Timeouts run on the fixture's virtual clock, while waitFor and qWait let
 * real events through. Plain TEST cases check the free helper functions without a screen.
 */
#include "app/screens/sign_in/login_screen.h"

#include <gtest/gtest.h>

#include <QScrollArea>

#include "app/l10n/app_loc.h"
#include "app/panel/airport_gateway.h"
#include "app/screens/sign_in/auth_controls.h"
#include "app/testing/sign_in_fixture.h"
#include "app/ui/fit_text.h"
#include "app/ui/text_field.h"
#include "app/ui/text_label.h"
#include "testing/fake_http_transport.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using peers::PanelResponse;

class LoginScreenTest : public SignInFixture {
 protected:
  // The wait counts "site" requests since the last clearRequests. In a loop, a request of an
  // earlier screen satisfies it at once, so a test that needs this screen's own request must clear
  // them first.
  LoginScreen* makeScreen() {
    auto* screen = host(new LoginScreen(brand(), [this] { ++entered; }));
    // The start steps (stored e-mail, sign-up settings) have run.
    waitFor([&] { return server_.requests(at("site")).size() >= 1; });
    // A request that has arrived is not yet an answer the page has handled; these 20 ms let the
    // event loop deliver it.
    QTest::qWait(20);
    return screen;
  }

  // Sets both texts exactly as given, so trimming or rejecting them is left to the screen.
  void type(LoginScreen* screen, const QString& email, const QString& password) {
    screen->emailField()->setText(email);
    screen->passwordField()->setText(password);
  }

  // Starts a sign-in and waits until it has ended.
  void signIn(LoginScreen* screen) {
    // login() must set busy before it first suspends, as the first test checks; otherwise the wait
    // below would end before the sign-in had begun.
    spawn(screen->login(), QStringLiteral("login"));
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_TRUE(waitFor([&] { return !screen->busy(); }));
  }

  // Counts the calls of the handover callback. Loops that wait for 1 must set it back to 0 each
  // round.
  int entered = 0;
};

TEST_F(LoginScreenTest, TheDemoAccountSignsInStoresTheLoginAndItsRecord) {
  LoginScreen* screen = makeScreen();
  // The spaces around the address must be gone from the form and from the store; both are compared
  // with the bare address below.
  type(screen, QStringLiteral("  ") + panel_->email + QStringLiteral(" "), panel_->password);
  spawn(screen->login(), QStringLiteral("login"));
  // Checked straight after the spawn, before the event loop can run and finish the sign-in.
  EXPECT_TRUE(screen->busy());
  EXPECT_TRUE(screen->loginButton()->busy());
  ASSERT_TRUE(waitFor([&] { return entered == 1; }));
  EXPECT_FALSE(screen->busy());
  EXPECT_TRUE(screen->error().isEmpty());

  EXPECT_EQ(run(Store::getToken()), panel_->token);
  EXPECT_EQ(run(Store::getEmail()), panel_->email);
  const std::optional<Json> session = run(Store::getSession());
  ASSERT_TRUE(session.has_value());
  // The stored JSON is read back through AirportSession; the total does not fit in 32 bits, so a
  // narrowed value would fail here.
  EXPECT_EQ(AirportSession::fromJson(*session).total, 107374182400LL);

  // The form went out without a login header; the password is nowhere in the log.
  const auto requests = server_.requests(at("auth/signin"));
  ASSERT_EQ(requests.size(), 1);
  EXPECT_TRUE(requests[0].header("authorization").isEmpty());
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].formValue(QStringLiteral("email")), panel_->email);
  EXPECT_EQ(requests[0].formValue(QStringLiteral("password")), panel_->password);
  // filter() keeps the log lines that contain the password, so an empty list means that none does.
  EXPECT_TRUE(DiagLog::lines().filter(panel_->password).isEmpty());
}

TEST_F(LoginScreenTest, AFailedSignInShowsWhyAndStoresNothing) {
  struct Case {
    const char* name;
    std::optional<PanelResponse> reply;  // none: the panel's own answer
    QString password;
    // A function, because the failure text can include the gateway's last transport line, which is
    // known only after the request has run.
    std::function<QString()> expected;
  };
  const QString wrong = QStringLiteral("wrong-pass");
  const auto failedWith = [](int status) {
    return [status] {
      return L().authErrLoginFailed(arg::HttpStatus{status},
                                    arg::Reason{AirportGateway::instance().lastDiag()});
    };
  };
  const Case cases[] = {
      {"wrong password", std::nullopt, wrong, [] { return QStringLiteral("邮箱或密码错误"); }},
      {"msg instead of message", PanelResponse::json(R"({"msg":"账号已被封禁"})", 403),
       QStringLiteral("x"), [] { return QStringLiteral("账号已被封禁"); }},
      {"a null message beside msg",
       PanelResponse::json(R"({"message":null,"msg":"账号已被封禁"})", 403), QStringLiteral("x"),
       [] { return QStringLiteral("账号已被封禁"); }},
      {"a message beginning with U+FEFF", PanelResponse::json("{\"message\":\"\xef\xbb\xbf封禁\"}", 403),
       QStringLiteral("x"), [] { return QStringView(u"\uFEFF封禁").toString(); }},
      {"an HTML page", PanelResponse::text("<html><body>blocked</body></html>", 403),
       QStringLiteral("x"), [] { return L().authErrIntercepted(); }},
      {"no token, no message", PanelResponse::json(R"({"data":{}})"), QStringLiteral("x"),
       failedWith(200)},
      {"an empty token", PanelResponse::json(R"({"data":{"token":""}})"), QStringLiteral("x"),
       failedWith(200)},
      {"no JSON", PanelResponse::text("oops", 502), QStringLiteral("x"), failedWith(502)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the panel's own sign-in route for this round; without a reply the panel itself
    // judges the wrong password.
    if (c.reply) server_.reply("POST", at("auth/signin"), *c.reply);
    LoginScreen* screen = makeScreen();
    type(screen, panel_->email, c.password);
    signIn(screen);
    EXPECT_EQ(screen->error(), c.expected());
    EXPECT_TRUE(screen->errorLine()->isVisible());
    // `entered` is not reset in this loop, so a handover in one round would fail the later rounds
    // too.
    EXPECT_EQ(entered, 0);
    EXPECT_TRUE(run(Store::getToken()).isEmpty());
    // Drops this round's canned reply, then installs the normal routes again. panel_ must be
    // replaced with them, since the next round takes its address from it.
    server_.clearRoutes();
    panel_ = peers::installPortalRoutes(server_);
  }
}

TEST_F(LoginScreenTest, EmptyCredentialsSendNothing) {
  LoginScreen* screen = makeScreen();
  // An address of spaces counts as empty, while a password counts as empty only when it has no
  // characters at all.
  for (const auto& [email, password] :
       {std::pair{QStringLiteral("   "), QStringLiteral("pw")},
        std::pair{panel_->email, QString()}}) {
    type(screen, email, password);
    run(screen->login());
    EXPECT_EQ(screen->error(), L().authErrEmptyCredentials());
  }
  // Looked at after both rounds, so it covers the blank address and the missing password together.
  EXPECT_TRUE(server_.requests(at("auth/signin")).isEmpty());
  // A password of spaces is sent as typed.
  type(screen, panel_->email, QStringLiteral("   "));
  signIn(screen);
  // Exactly one request also shows that the earlier refusals do not block a later attempt.
  ASSERT_EQ(server_.requests(at("auth/signin")).size(), 1);
  EXPECT_EQ(server_.requests(at("auth/signin"))[0].formValue(QStringLiteral("password")),
            QStringLiteral("   "));
}

TEST_F(LoginScreenTest, TheTokenIsTakenFromEitherPlaceOfTheReply) {
  // The last: a null "auth_data" beside the token reads as absent.
  for (const char* key : {"auth_data", "token", "token beside a null auth_data"}) {
    SCOPED_TRACE(key);
    Json data = Json::object();
    if (std::string_view(key).starts_with("token beside")) {
      data["auth_data"] = nullptr;
      // Changes only this round's copy of the pointer. The data then holds a null "auth_data" and
      // a real "token".
      key = "token";
    }
    data[key] = panel_->token.toStdString();
    // The nested braces make an object from one key and value, for example
    // {"data":{"token":"..."}}.
    server_.reply("POST", at("auth/signin"), PanelResponse::json(QByteArray::fromStdString(
                                                 Json{{"data", data}}.dump())));
    // Without this, the token stored by the previous round would satisfy the check at the end.
    run(Store::clearAuth());
    entered = 0;
    LoginScreen* screen = makeScreen();
    type(screen, panel_->email, QStringLiteral("anything"));
    spawn(screen->login(), QStringLiteral("login"));
    ASSERT_TRUE(waitFor([&] { return entered == 1; }));
    EXPECT_EQ(run(Store::getToken()), panel_->token);
  }
}

TEST(LoginReplies, TokenReading) {
  const auto token = [](const char* body) { return readToken(tryDecodeJson(QString::fromUtf8(body))); };
  // With both keys present "auth_data" wins, so the result is "a" and not "t".
  EXPECT_EQ(token(R"({"data":{"auth_data":"a","token":"t"}})"), QStringLiteral("a"));
  EXPECT_EQ(token(R"({"data":{"token":"t"}})"), QStringLiteral("t"));
  EXPECT_EQ(token(R"({"data":{"token":12345}})"), QStringLiteral("12345"));
  // The bytes EF BB BF are U+FEFF in UTF-8. They belong to the token and are kept, not dropped as
  // a byte-order mark.
  EXPECT_EQ(token("{\"data\":{\"token\":\"\xef\xbb\xbft\"}}"), QStringView(u"\uFEFFt").toString());
  EXPECT_EQ(token(R"({"data":{"token":""}})"), std::nullopt);
  // "data" must itself be an object; a bare string there is not taken for the token.
  EXPECT_EQ(token(R"({"data":"t"})"), std::nullopt);
  EXPECT_EQ(token(R"(["data"])"), std::nullopt);
  // The text fails to decode, so readToken receives an empty optional and passes the absence on.
  EXPECT_EQ(token("<html>"), std::nullopt);
  // An HTML page reads as an interception whatever the status.
  EXPECT_EQ(fallbackError(200, QStringLiteral("<p>"), QString()), L().authErrIntercepted());
}

TEST_F(LoginScreenTest, ASignInWithoutAnswerEndsAfter75Seconds) {
  // The first base refuses; each further one keeps its reachability check
  // waiting until the check's limit, so the gateway walks them for longer
  // than the sign-in waits.
  FakeHttpTransport http;  // installed while it lives
  QStringList bases{QStringLiteral("http://refusing.test")};
  http.on(bases[0] + QStringLiteral("/*"), FakeHttpTransport::unreachable());
  for (int i = 0; i < 20; ++i) {
    bases << QStringLiteral("http://silent%1.test").arg(i);
    http.on(bases.back() + QStringLiteral("/*"), FakeHttpTransport::hang());
  }
  // Set before the screen exists, because its start already asks the gateway for the sign-up
  // settings. makeScreen is not used here: it waits for a request at server_, which these bases
  // bypass.
  AirportGateway::instance().setBases(bases);
  LoginScreen* screen = host(new LoginScreen(brand(), [this] { ++entered; }));
  type(screen, panel_->email, panel_->password);
  spawn(screen->login(), QStringLiteral("login"));
  // 74 s and then 1 s pin the limit from both sides: still busy just before kLoginLimit, given up
  // on reaching it.
  clock_.advance(74s);
  EXPECT_TRUE(screen->busy());
  clock_.advance(1s);
  EXPECT_FALSE(screen->busy());
  EXPECT_EQ(screen->error(), L().authErrLoginTimeout());
  EXPECT_EQ(entered, 0);
  // The requests given up on (the sign-in's and the sign-up settings')
  // walk the silent bases to their limits before the test ends.
  clock_.advance(10min);
}

TEST_F(LoginScreenTest, ASilentAccountRecordStillSignsIn) {
  // Silent through the 20 s the sign-in waits (on the virtual clock), then
  // answered, so the request it stopped waiting for ends before the test.
  const QByteArray late = R"({"data":{"late":"answer"}})";
  server_.reply("GET", at("me/subscription"), PanelResponse::json(late).withDelay(500ms));
  LoginScreen* screen = makeScreen();
  type(screen, panel_->email, panel_->password);
  spawn(screen->login(), QStringLiteral("login"));
  // The record request must be on its way before the clock moves, or the 20 s could pass before
  // the page begins to wait for it.
  ASSERT_TRUE(waitFor([&] { return server_.requests(at("me/subscription")).size() == 1; }));
  clock_.advance(20s);
  ASSERT_TRUE(waitFor([&] { return entered == 1; }));
  EXPECT_EQ(run(Store::getToken()), panel_->token);
  // The late body is 26 bytes long, so "len=26" in the transport line shows that it has arrived.
  ASSERT_TRUE(waitFor([&] {
    return AirportGateway::instance().lastDiag().contains(
        QStringLiteral("len=") + QString::number(late.size()));
  }));
  // Means something only after the late answer is in: a record that comes after the handover must
  // not be stored.
  EXPECT_FALSE(run(Store::getSession()).has_value());
}

TEST_F(LoginScreenTest, TheRegisterLinkAndNoticeFollowTheSignUpSettings) {
  struct Case {
    const char* name;
    std::optional<Json> site;  // none: the panel gives no settings
    bool registerShown;
    QString notice;
  };
  // Last: the panel stops answering "site".
  const Case cases[] = {
      {"open", Json::parse(R"({"signup":{"open":1},"description":" Hello "})"), true,
       QStringLiteral("Hello")},
      {"captcha", Json::parse(R"({"captcha":{"enabled":"1"}})"), false, L().authLoginNotice()},
      {"closed", Json::parse(R"({"signup":{"open":0}})"), false, L().authLoginNotice()},
      {"no settings", std::nullopt, true, L().authLoginNotice()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are held outside the screen, so those of the previous round would still be
    // there for the next one.
    GuestConfig::resetForTest();
    if (c.site) {
      panel_->site = *c.site;
    } else {
      // This route is not removed again, so the round without settings has to stay last.
      server_.reply("GET", at("site"), PanelResponse::text("nope", 500));
    }
    // Makes makeScreen wait for this round's request instead of finding an old one.
    server_.clearRequests();
    LoginScreen* screen = makeScreen();
    if (c.site) {
      ASSERT_TRUE(waitFor([] { return GuestConfig::last().has_value(); }));
    }
    // A required captcha hides the link just as closed registration does, but missing settings
    // leave it visible.
    EXPECT_EQ(screen->registerLink()->isVisible(), c.registerShown);
    EXPECT_EQ(screen->notice()->text(), c.notice);
  }
}

TEST_F(LoginScreenTest, TheStoredEmailIsFilledInAndTheLayoutFollowsTheWidth) {
  // Saved before the screen is built, since the page reads the stored address when it starts.
  run(Store::saveAuth(QStringLiteral("t"), QStringLiteral("me@example.com")));
  LoginScreen* screen = makeScreen();
  ASSERT_TRUE(waitFor([&] { return !screen->emailField()->text().isEmpty(); }));
  EXPECT_EQ(screen->emailField()->text(), QStringLiteral("me@example.com"));
  EXPECT_TRUE(screen->wide());
  screen->passwordField()->setText(QStringLiteral("typed"));
  // Starting wide, these widths cross the limit three times (to 600, to 760, to 420), and 759 and
  // 760 test its exact edge.
  for (const int width : {600, 759, 760, 1000, 420}) {
    stack_->resize(width, 700);
    screen->resize(width, 700);
    EXPECT_EQ(screen->wide(), width >= 760) << width;
    EXPECT_TRUE(screen->passwordField()->isVisible()) << width;
    EXPECT_EQ(screen->passwordField()->text(), QStringLiteral("typed"));
  }
}

TEST_F(LoginScreenTest, TheFormFitsEveryWidthAndShowsAWholeTwoLineError) {
  LoginScreen* screen = makeScreen();
  const QString error = L().authErrLoginFailed(arg::HttpStatus{502}, arg::Reason{QStringLiteral("io HTTP502 len=0")});
  // Guards the test itself: with a one-line message the check of the shown lines would prove
  // little.
  ASSERT_TRUE(error.contains(QLatin1Char('\n')));
  screen->setPreviewState(false, error);
  auto* form = screen->findChild<QWidget*>(QStringLiteral("loginForm"));
  ASSERT_NE(form, nullptr);
  for (const int width : {1200, 600, 430, 360, 320}) {
    SCOPED_TRACE(width);
    stack_->resize(width, 800);
    screen->resize(width, 800);
    QTest::qWait(10);  // the layouts settle
    const QRect placed(form->mapTo(screen, QPoint(0, 0)), form->size());
    EXPECT_GE(placed.left(), 0);
    // QRect::right() is left + width - 1, so the last pixel inside the window is width - 1.
    EXPECT_LE(placed.right(), width - 1);
    // The column takes the window's width up to its cap, whatever its
    // content: the form is that less the margins of the page and the sheet.
    if (!screen->wide()) {
      // Climbs from the form to the scroll area around it, whose viewport sets the room for the
      // column.
      QWidget* scroll = form->parentWidget();
      while (scroll && !qobject_cast<QScrollArea*>(scroll)) scroll = scroll->parentWidget();
      ASSERT_NE(scroll, nullptr);
      const int room = static_cast<QScrollArea*>(scroll)->viewport()->width() - 2 * 20;
      // A viewport of 360 leaves 320, below the cap, so the form is 276 wide; one of 600 leaves
      // 560, capped to 440, so it is 396.
      EXPECT_EQ(placed.width(), qMin(room, 440) - 2 * 22);
    } else {
      // A spread shorter than the window sits in its middle.
      auto* spread = screen->findChild<QWidget*>(QStringLiteral("bookSpread"));
      ASSERT_NE(spread, nullptr);
      const int top = spread->mapTo(screen, QPoint(0, 0)).y();
      EXPECT_GT(top, 24);
      // Compares the gap above with the gap below; 1 pixel is allowed because an odd remainder
      // cannot be halved.
      EXPECT_NEAR(top, screen->height() - (top + spread->height()), 1);
    }

    TextLabel* line = screen->errorLine();
    EXPECT_EQ(line->shownLines(), error.split(QLatin1Char('\n')));
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
  }
}

// The display name of the window's default width and of narrow ones is
// scaled down to fit whole; one too long even at a title's smallest size is
// cut there.
TEST_F(LoginScreenTest, TheDisplayNameShrinksToFitBeforeItIsCut) {
  // More than one title can carry this object name, so the one visible within the screen is
  // returned, or nullptr if there is none.
  const auto shownTitle = [](LoginScreen* screen) -> FitText* {
    for (FitText* title : screen->findChildren<FitText*>(QStringLiteral("loginDisplayName"))) {
      if (title->isVisibleTo(screen)) return title;
    }
    return nullptr;
  };
  // The demo brand's name.
  const QString name = QStringLiteral("Tarnwick 演示面板");
  BrandConfig config = brand();
  config.airportName = name;
  LoginScreen* screen = host(new LoginScreen(config, [] {}));
  for (const int width : {1120, 760, 430, 320}) {
    SCOPED_TRACE(width);
    stack_->resize(width, 820);
    screen->resize(width, 820);
    QTest::qWait(10);
    FitText* title = shownTitle(screen);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->shownText(), name);
    // The natural width times the scale is the width as drawn; the half pixel absorbs rounding.
    EXPECT_LE(title->naturalWidth() * title->scale(), title->width() + 0.5);
    if (width == 1120) {
      EXPECT_LT(title->scale(), 1);  // at its full size it would be cut
    }
    EXPECT_LE(title->height(), title->sizeHint().height());
  }

  config.airportName = name + name + name;
  LoginScreen* longer = host(new LoginScreen(config, [] {}));
  stack_->resize(1120, 820);
  longer->resize(1120, 820);
  QTest::qWait(10);
  FitText* title = shownTitle(longer);
  ASSERT_NE(title, nullptr);
  // The scale stops at the smallest title size, with 56 pixels as full size; what still does not
  // fit is cut with an ellipsis.
  EXPECT_NEAR(title->scale() * 56, kTitleSmallestPx, 0.01);
  EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026)));
}

TEST_F(LoginScreenTest, AHugePanelMessageIsLaidOutOnlyAsFarAsTheErrorLineShows) {
  const std::string message = "blocked " + std::string(1'000'000, 'x');
  server_.reply("POST", at("auth/signin"),
                PanelResponse::json(QByteArray::fromStdString(Json{{"message", message}}.dump()), 403));
  LoginScreen* screen = makeScreen();
  type(screen, panel_->email, QStringLiteral("x"));
  signIn(screen);
  // The message is plain ASCII, so its bytes and characters number the same: 1,000,008. The screen
  // keeps it whole; only the label shortens it.
  EXPECT_EQ(screen->error().size(), qsizetype(message.size()));
  TextLabel* line = screen->errorLine();
  // Six lines at most: a few thousand characters reach the layout, the
  // size hint and the accessible name, never the megabyte.
  EXPECT_LE(line->laidText().size(), 6 * TextLabel::kMaxLineChars);
  EXPECT_LT(line->sizeHint().width(), 6 * TextLabel::kMaxLineChars * 20);
  EXPECT_LE(line->accessibleName().size(), TextLabel::kMaxShownChars);
  const QStringList shown = line->shownLines();
  // Must be an ASSERT, since first() and last() below need a list that is not empty.
  ASSERT_EQ(shown.size(), 6);
  EXPECT_TRUE(shown.first().startsWith(QStringLiteral("blocked")));
  EXPECT_TRUE(shown.last().endsWith(QChar(u'\u2026')));
}

TEST(LoginHeadings, ShortChineseHeadingsAreSpacedWide) {
  // Two Chinese characters get the spacing asked for; five characters, Latin text or an empty
  // string fall back to 0.5.
  EXPECT_EQ(spacedFor(QStringLiteral("登录"), 8), 8);
  EXPECT_EQ(spacedFor(QStringLiteral("登录账号吧"), 8), 0.5);
  EXPECT_EQ(spacedFor(QStringLiteral("Log in"), 8), 0.5);
  EXPECT_EQ(spacedFor(QString(), 8), 0.5);
}

}  // namespace
}  // namespace tarnwick::app
