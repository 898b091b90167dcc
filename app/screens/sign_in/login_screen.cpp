/*
 * Builds the sign-in page and runs the sign-in request. One form is built once and moved between
 * two layouts, a two-page spread for wide windows and a single column for narrow ones, so place()
 * needs the form and both layouts to exist. State lives in busy_, error_ and the last fetched
 * GuestConfig, and sync() copies it to the widgets, so a change shows after a call to it. login()
 * stores the account before it calls onLoggedIn_, while openAuth() either does the same call or
 * fills in the address it gets back. The coroutines hold the page through a QPointer and test it
 * after waiting, since the page may be destroyed meanwhile.
 */
#include "app/screens/sign_in/login_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/base/first_frame.h"
#include "app/base/json_text.h"
#include "app/base/store.h"
#include "app/l10n/app_loc.h"
#include "app/net/http_transport.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/guest_config.h"
#include "app/panel/portal_api.h"
#include "app/screens/sign_in/auth_controls.h"
#include "app/screens/sign_in/logout_flows.h"
#include "app/ui/fit_text.h"
#include "app/ui/glass.h"
#include "app/ui/icons.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/seal_logo.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/shell/side_nav.h"
#include "app/ui/text_field.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"
#include "app/webview/web_views.h"

namespace tarnwick::app {

namespace {

using Json = nlohmann::ordered_json;

const QString kLettering = QStringLiteral("TARNWICK");
constexpr int kLogo = 88;

// A brand without an airport name goes by its app name.
QString displayName(const BrandConfig& config) {
  return config.airportName.isEmpty() ? config.appName : config.airportName;
}

TextLabel* label(const QString& text, TextStyle style, std::function<QColor()> colour = {},
                 Qt::Alignment alignment = Qt::AlignCenter) {
  auto* l = new TextLabel(text, style);
  if (colour) l->setColour(std::move(colour));
  l->setAlignment(alignment);
  return l;
}

QColor inkSoft() { return QColor::fromRgba(kPalette().inkSoft); }

// The display name as a title: a long name is scaled down to fit, as far as
// a title may shrink, before it is cut.
FitText* displayTitle(const BrandConfig& config, TextStyle style, Qt::Alignment alignment) {
  auto* title = new FitText;
  title->setObjectName(QStringLiteral("loginDisplayName"));
  title->setText(displayName(config), style);
  title->setSmallestPx(kTitleSmallestPx);
  title->setAlignment(alignment);
  return title;
}

// The brand's logo: the image at the brand's logo address in a rounded box
// (the gradient while it loads), or the seal when there is none or it
// cannot be loaded.
class BrandLogo : public QWidget {
 public:
  explicit BrandLogo(const QString& url, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("brandLogo"));
    setFixedSize(kLogo, kLogo);
    // Without an address the seal is shown at once, with no request and no glow. With one, the box
    // paints the gradient until load() ends.
    if (url.isEmpty()) {
      showSeal();
      return;
    }
    // The effect's 26 matches the corner radius used in paintEvent(), so the glow follows the box.
    // The widget owns the effect.
    setGraphicsEffect(new ShadowEffect([] { return QList<BoxShadow>{kGlow(kAuroraCoral())}; }, 26));
    spawn(load(url), QStringLiteral("BrandLogo.load"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The seal is a child widget that paints itself, so the box and its outline would only show
    // around it.
    if (seal_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Inset by half a pixel so that the 1 px outline falls on whole pixels: 88 px become a box
    // from 0.5 to 87.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(box, 26, 26);
    if (image_.isNull()) {
      p.fillPath(clip, kGradient(box));
    } else {
      // The image is drawn to fill the 87 by 87 box whatever its proportions. Clipping ends before
      // the outline is drawn, or the outer half of that line would be cut off.
      p.setClipPath(clip);
      p.drawImage(box, image_);
      p.setClipping(false);
    }
    p.setPen(QPen(kGlassStroke(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
  }

 private:
  void showSeal() {
    // Setting a null effect deletes the glow that was installed for the image box.
    setGraphicsEffect(nullptr);
    seal_ = new SealLogo(kLogo, SealMood::logo, false, QColor::fromRgba(kSealRed), this);
    seal_->setObjectName(QStringLiteral("loginBrandMark"));
    // A child added to a parent that is already visible stays hidden until it is shown, and load()
    // gets here long after construction.
    seal_->show();
    update();
  }

  // The address is taken by value because the coroutine's frame must own it: the constructor's
  // reference need not last beyond the first suspension.
  QCoro::Task<> load(QString url) {
    QPointer<BrandLogo> self(this);
    HttpRequest request;
    request.url = url;
    const HttpExchange exchange = co_await httpTransport().send(request);
    // The logo may have been destroyed during the request; from here on members are touched.
    if (!self) co_return;
    QImage image;
    // Integer division takes any status from 200 to 299. A missing response, another status and a
    // body that does not decode all leave the image null, which leads to the seal.
    if (exchange.response && exchange.response->status / 100 == 2) {
      image.loadFromData(exchange.response->body);
    }
    if (image.isNull()) {
      showSeal();
    } else {
      image_ = image;
      update();
    }
  }

  QImage image_;
  SealLogo* seal_ = nullptr;
};

// A 48 px hairline, a 7 px square turned 45 degrees in the accent colour,
// another 48 px hairline.
class Ornament : public QWidget {
 public:
  // 126 px wide: two 48 px lines and a 30 px gap. The turned square measures 7 × 1.41, about 9.9
  // px across, so it fits the height of 12 and leaves about 10 px on either side.
  Ornament() { setFixedSize(48 * 2 + 30, 12); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal y = height() / 2.0;
    p.setPen(QPen(QColor::fromRgba(kPalette().rule), 1));
    p.drawLine(QPointF(0, y), QPointF(48, y));
    p.drawLine(QPointF(width() - 48, y), QPointF(width(), y));
    // The origin moves to the centre before the turn, so the square, drawn from -3.5 to 3.5, turns
    // about its own middle.
    p.translate(width() / 2.0, y);
    p.rotate(45);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent());
    p.drawRect(QRectF(-3.5, -3.5, 7, 7));
  }
};

// The form heading's rules: a full-width hairline with a 2 px accent bar
// under the heading's text.
class HeadingRule : public QWidget {
 public:
  // Three pixels: the accent bar takes the upper two and the hairline the lowest.
  explicit HeadingRule(TextLabel* heading) : heading_(heading) { setFixedHeight(3); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(0, height() - 1, width(), 1), kGlassStroke());
    // Measured at each painting, so the bar follows a heading whose text has changed. It is cut to
    // the rule's own width, and it vanishes if the heading is gone.
    const qreal w = heading_ ? heading_->sizeHint().width() : 0;
    p.fillRect(QRectF(0, 0, qMin<qreal>(w, width()), 2), kAccent());
  }

 private:
  QPointer<TextLabel> heading_;
};

// Centred both ways: a page shorter than the window sits in its middle, a
// taller one scrolls from its top.
QWidget* centredScroll(QWidget* child, QMargins insets) {
  auto* middle = new QWidget;
  auto* column = new QVBoxLayout(middle);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Equal stretches above and below share the spare height, which centres the child.
  column->addStretch(1);
  column->addWidget(child);
  column->addStretch(1);
  auto* scroll = new CenteredScroll(middle, insets);
  // Lets the middle widget take the full height of the view; without spare height the stretches
  // would have nothing to share.
  scroll->setFill(true);
  return scroll;
}

// One page of the book spread, shaded towards the spine.
class SpreadPage : public QWidget {
 public:
  SpreadPage(bool left, QWidget* body, int number) : left_(left) {
    setObjectName(left ? QStringLiteral("spreadLeft") : QStringLiteral("spreadRight"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(44, 36, 44, 20);
    column->addWidget(body, 1);
    // Left without a page here; LoginScreen::sync() sets it from number(), so that it is written
    // anew after a language change.
    folio_ = new PageFolio;
    column->addWidget(folio_, 0, Qt::AlignHCenter);
    number_ = number;
  }
  PageFolio* folio() const { return folio_; }
  int number() const { return number_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), kGlassFill());
    // The spine is the right edge of the left page and the left edge of the right one. The shade
    // starts there and is gone after 60 px; beyond that the gradient continues its last, fully
    // transparent colour.
    QLinearGradient shade(left_ ? QPointF(width(), 0) : QPointF(0, 0),
                          left_ ? QPointF(width() - 60, 0) : QPointF(60, 0));
    const QColor spine = QColor::fromRgba(kPalette().paperShade);
    shade.setColorAt(0, spine);
    shade.setColorAt(1, withAlpha(spine, 0));
    p.fillRect(rect(), shade);
    p.setPen(QPen(kGlassStroke(), 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  bool left_;
  PageFolio* folio_;
  int number_ = 1;
};

// A column whose preferred width is `width`: the centred scroll view gives
// its child the preferred width, so the column fills the window up to its
// cap instead of following the widths of what it holds (a long error line
// would widen it, short texts narrow it).
class FullWidthColumn : public QWidget {
 public:
  explicit FullWidthColumn(int width) : width_(width) {}
  QSize sizeHint() const override { return {width_, QWidget::sizeHint().height()}; }

 private:
  int width_;
};

// A box named `name` with a column of `spacing`.
QVBoxLayout* columnIn(QWidget* box, const QString& name, int spacing) {
  box->setObjectName(name);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

// The narrow layout's head: everything centred, with a smaller title and no tagline.
QWidget* compactFrontispiece(const BrandConfig& config) {
  auto* box = new QWidget;
  QVBoxLayout* column = columnIn(box, QStringLiteral("frontispieceCompact"), 8);
  column->addWidget(new BrandLogo(config.logoUrl), 0, Qt::AlignHCenter);
  column->addWidget(displayTitle(config, TextStyle{36, 900, 4}, Qt::AlignHCenter));
  column->addWidget(label(kLettering, TextStyle{12, 400, 6}, inkSoft));
  column->addWidget(new Ornament, 0, Qt::AlignHCenter);
  return box;
}

// The left page of the spread. The lettering stays at the top, while the two stretches centre the
// block from logo to tagline in the height that remains.
QWidget* fullFrontispiece(const BrandConfig& config) {
  auto* box = new QWidget;
  QVBoxLayout* column = columnIn(box, QStringLiteral("frontispieceFull"), 10);
  const Qt::Alignment start = Qt::AlignLeft | Qt::AlignVCenter;
  column->addWidget(label(kLettering, TextStyle{12, 400, 4}, inkSoft, start));
  column->addStretch(1);
  column->addWidget(new BrandLogo(config.logoUrl), 0, Qt::AlignLeft);
  column->addWidget(displayTitle(config, TextStyle{56, 900, 5}, Qt::AlignLeft));
  column->addWidget(label(kLettering, TextStyle{14, 400, 6}, inkSoft, start));
  column->addWidget(new Ornament, 0, Qt::AlignLeft);
  auto* tagline = label(L().appTagline(), TextStyle{22, 500, 0, 1.8}, inkSoft, start);
  tagline->setObjectName(QStringLiteral("loginTagline"));
  tagline->setMaxLines(4);
  column->addWidget(tagline);
  column->addStretch(1);
  return box;
}

}  // namespace

// Parses without exceptions and accepts an object alone: an HTML page, an empty body or a plain
// array such as [1] gives nothing. Callers can therefore use find() on the result straight away.
std::optional<Json> tryDecodeJson(const QString& text) {
  const std::string utf8 = text.toStdString();
  Json value = Json::parse(utf8, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Looks in the reply's "data" object for "auth_data" and falls back to "token" when that is absent
// or null: {"data":{"auth_data":null,"token":"abc"}} gives "abc". A number or boolean is taken as
// its JSON text, so 42 becomes "42". An object, an array or an empty string gives nothing; an
// empty "auth_data" does not fall back to "token".
std::optional<QString> readToken(const std::optional<Json>& reply) {
  if (!reply) return std::nullopt;
  const auto data = reply->find("data");
  if (data == reply->end() || !data->is_object()) return std::nullopt;
  // A null reads as absent, as the registration reader has it.
  auto value = data->find("auth_data");
  if (value == data->end() || value->is_null()) value = data->find("token");
  if (value == data->end() || value->is_null()) return std::nullopt;
  QString token;
  if (value->is_string()) {
    token = *json_text::stringOf(*value);
  } else if (value->is_number() || value->is_boolean()) {
    token = json_text::compact(*value);
  } else {
    return std::nullopt;
  }
  if (token.isEmpty()) return std::nullopt;
  return token;
}

// For a refused sign-in whose reply has no message of its own. A "<" anywhere in the body is taken
// as a web page answering in the panel's place, whatever the status; otherwise the status and the
// gateway's last diagnosis are shown.
QString fallbackError(int status, const QString& body, const QString& lastDiag) {
  if (body.contains(QLatin1Char('<'))) return L().authErrIntercepted();
  return L().authErrLoginFailed(arg::HttpStatus{status}, arg::Reason{lastDiag});
}


LoginScreen::LoginScreen(BrandConfig config, std::function<void()> onLoggedIn, AuthPageSeams seams,
                         QWidget* parent)
    : QWidget(parent),
      config_(std::move(config)),
      onLoggedIn_(std::move(onLoggedIn)),
      seams_(seams.withDefaults()) {
  setObjectName(QStringLiteral("loginScreen"));
  // The form comes first and has no parent yet; place() relies on that to tell its first run from
  // later ones.
  form_ = buildForm();
  layouts_ = new QStackedWidget;
  layouts_->addWidget(buildWide());
  layouts_->addWidget(buildNarrow());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(layouts_);
  place();

  // A logout for a lost login says so here, once.
  if (takeAuthLostNotice()) error_ = L().authSessionExpired();
  sync();
  spawn(start(), QStringLiteral("LoginScreen.start"));
}

LoginScreen::~LoginScreen() = default;

QWidget* LoginScreen::buildForm() {
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("loginForm"));
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  const QString headingText = L().authLoginButton();
  heading_ = label(headingText, TextStyle{20, 700, spacedFor(headingText, 3)}, {},
                   Qt::AlignLeft | Qt::AlignVCenter);
  // A fixed height keeps the heading from taking up spare room, which would move the rule away
  // from its text.
  heading_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  column->addWidget(heading_);
  // The negative spacing pulls the rule up towards the heading, against the column's 14 px gap.
  column->addSpacing(-10);
  column->addWidget(new HeadingRule(heading_));

  notice_ = label(QString(), TextStyle{13, 400, 0, 1.7}, inkSoft, Qt::AlignLeft | Qt::AlignTop);
  notice_->setObjectName(QStringLiteral("loginNotice"));
  notice_->setMaxLines(8);
  column->addWidget(notice_);

  email_ = new TextField(L().authFieldAccountEmail());
  email_->setObjectName(QStringLiteral("loginEmail"));
  email_->editor()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  column->addWidget(email_);

  password_ = new TextField(L().authFieldPassword());
  password_->setObjectName(QStringLiteral("loginPassword"));
  password_->setObscured(true);
  // Submitting from the password field and pressing the button both lead to login(), whose busy_
  // check turns a second start into nothing.
  connect(password_, &TextField::submitted, this,
          [this] { spawn(login(), QStringLiteral("LoginScreen.login")); });
  column->addWidget(password_);

  errorLine_ = label(QString(), TextStyle{13}, [] { return kDanger(); });
  errorLine_->setObjectName(QStringLiteral("loginError"));
  errorLine_->setMaxLines(6);
  column->addWidget(errorLine_);

  const PressedSubmit submit = pressedSubmitButton(headingText, SubmitButtonStyle::login(),
                                                   QStringLiteral("loginButton"));
  button_ = submit.button;
  connect(button_, &QAbstractButton::clicked, this,
          [this] { spawn(login(), QStringLiteral("LoginScreen.login")); });
  column->addWidget(submit.outer);

  auto* links = new QWidget;
  auto* row = new QHBoxLayout(links);
  row->setContentsMargins(0, 0, 0, 0);
  register_ = new TextLink(L().authRegisterTitle(), TextStyle{13, 500}, [] { return kAccent(); });
  register_->setObjectName(QStringLiteral("registerLink"));
  connect(register_, &QAbstractButton::clicked, this, [this] {
    spawn(openAuth(AuthMode::registerAccount), QStringLiteral("LoginScreen.openAuth"));
  });
  forgot_ = new TextLink(L().authForgotPassword(), TextStyle{13, 500}, inkSoft);
  forgot_->setObjectName(QStringLiteral("forgotLink"));
  connect(forgot_, &QAbstractButton::clicked, this,
          [this] { spawn(openAuth(AuthMode::reset), QStringLiteral("LoginScreen.openAuth")); });
  row->addWidget(register_);
  row->addStretch(1);
  row->addWidget(forgot_);
  column->addWidget(links);

  // support_ stays null for a brand without a support entry, so code that touches it has to test
  // it, as sync() does.
  if (SupportEntry::visible(config_)) {
    support_ = new TextLink(L().meSupportLoginTrouble(), TextStyle{13}, inkSoft);
    support_->setObjectName(QStringLiteral("supportLink"));
    support_->setIcon(QIcon(iconPath(Icon::help)));
    support_->setIconSize(QSize(18, 18));
    connect(support_, &QAbstractButton::clicked, this,
            [this] { spawn(SupportEntry::open(config_), QStringLiteral("SupportEntry.open")); });
    column->addWidget(support_, 0, Qt::AlignHCenter);
  }
  return form;
}

QWidget* LoginScreen::buildWide() {
  auto* formPage = new QWidget;
  wideSlot_ = new QVBoxLayout(formPage);
  wideSlot_->setContentsMargins(0, 0, 0, 0);
  // Two stretches with nothing between them yet: place() inserts the form at index 1, so both must
  // be here before it runs.
  wideSlot_->addStretch(1);
  wideSlot_->addStretch(1);

  auto* left = new SpreadPage(true, fullFrontispiece(config_), 1);
  auto* right = new SpreadPage(false, formPage, 2);
  // Kept so that sync() can set the page numbers; it casts these entries back to SpreadPage, so
  // nothing else may be put in.
  folios_ = {left, right};
  auto* spread = new QWidget;
  spread->setObjectName(QStringLiteral("bookSpread"));
  spread->setMinimumHeight(600);
  auto* row = new QHBoxLayout(spread);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(left, 1);
  row->addWidget(right, 1);
  return centredScroll(new ContentWidth(spread, 960), QMargins(24, 24, 24, 24));
}

QWidget* LoginScreen::buildNarrow() {
  auto* sheetBody = new QWidget;
  narrowSlot_ = new QVBoxLayout(sheetBody);
  narrowSlot_->setContentsMargins(0, 0, 0, 0);
  auto* sheet = new GlassPanel(sheetBody, GlassStyle{QMargins(22, 24, 22, 20), 6, {}, {}, {}});
  sheet->setObjectName(QStringLiteral("paperSheet"));

  constexpr int kColumn = 440;
  // The same 440 serves as the preferred width here and as the cap in ContentWidth below.
  auto* column = new FullWidthColumn(kColumn);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(18);
  layout->addWidget(compactFrontispiece(config_));
  layout->addWidget(sheet);
  return centredScroll(new ContentWidth(column, kColumn), QMargins(20, 28, 20, 28));
}

// Puts the form into the layout that fits the window's width. The constructor calls it once and
// each resize again, so it returns early while the choice stands. On the first call the form has
// no parent, and the work is done even if wide_ already has the right value.
void LoginScreen::place() {
  const bool wide = width() >= kWideWidth;
  if (wide == wide_ && form_->parentWidget()) return;
  wide_ = wide;
  // The one form moves between the layouts, so what was typed stays.
  wideSlot_->removeWidget(form_);
  narrowSlot_->removeWidget(form_);
  if (wide) {
    wideSlot_->insertWidget(1, form_);
  } else {
    narrowSlot_->addWidget(form_);
  }
  // The indexes follow the order in which the constructor adds the layouts: wide is 0, narrow is
  // 1.
  layouts_->setCurrentIndex(wide ? 0 : 1);
}

void LoginScreen::resizeEvent(QResizeEvent*) { place(); }

void LoginScreen::changeEvent(QEvent* event) {
  // The widgets hold finished strings, so a new language needs them written again.
  if (event->type() == QEvent::LanguageChange) sync();
  QWidget::changeEvent(event);
}

QCoro::Task<> LoginScreen::start() {
  QPointer<LoginScreen> self(this);
  // A copy in the coroutine's frame, so that the function being awaited outlives the page should
  // the page be closed meanwhile.
  const AuthPageSeams seams = seams_;
  const QString email = co_await seams.readEmail();
  // With no stored address the field is left alone.
  if (self && !email.isEmpty()) self->email_->setText(email);
  if (!self) co_return;
  // The sign-up settings after the window's first frame: the first panel
  // request loads the network machinery, which that frame does not need.
  afterFirstFrame(self, [self] {
    // Tested again because the callback runs later, when the page may be gone.
    if (self) spawn(self->loadGuestSettings(), QStringLiteral("LoginScreen.guestSettings"));
  });
}

QCoro::Task<> LoginScreen::loadGuestSettings() {
  QPointer<LoginScreen> self(this);
  const AuthPageSeams seams = seams_;
  const std::optional<GuestConfig> guest = co_await seams.fetchGuest();
  // The fetched value serves just as a sign of success, because sync() reads the settings through
  // GuestConfig::last(). After a failed fetch the page stays as it was.
  if (self && guest) self->sync();
}

void LoginScreen::setPreviewState(bool busy, const QString& error) {
  busy_ = busy;
  // setError() ends in sync(), which shows the busy state along with the text.
  setError(error);
}

void LoginScreen::setError(const QString& error) {
  error_ = error;
  sync();
}

// Writes the current state into the widgets. It starts nothing and can be repeated freely, so a
// method that changes busy_ or error_ calls it afterwards.
void LoginScreen::sync() {
  const std::optional<GuestConfig> guest = GuestConfig::last();
  const QString description = guest ? guest->description : QString();
  // The panel's own description takes the place of the built-in notice; before the first fetch, or
  // when it is empty, the built-in one stands.
  notice_->setText(description.isEmpty() ? L().authLoginNotice() : description);
  errorLine_->setText(error_);
  errorLine_->setVisible(!error_.isEmpty());
  button_->setBusy(busy_);
  // Registration is hidden when the panel has closed it or asks for a captcha. As long as no
  // settings are known the link is shown, so it may disappear once they arrive.
  register_->setVisible(!guest || !(guest->captchaEnabled || guest->signupClosed));
  const QString headingText = L().authLoginButton();
  heading_->setText(headingText);
  // The letter spacing depends on the text, so the style has to be set again along with it.
  heading_->setStyle(TextStyle{20, 700, spacedFor(headingText, 3)});
  button_->setLabel(headingText);
  email_->setLabel(L().authFieldAccountEmail());
  password_->setLabel(L().authFieldPassword());
  register_->setText(L().authRegisterTitle());
  forgot_->setText(L().authForgotPassword());
  if (support_) support_->setText(L().meSupportLoginTrouble());
  for (QWidget* page : folios_) {
    auto* spread = static_cast<SpreadPage*>(page);
    spread->folio()->setPage(spread->number());
  }
}

QCoro::Task<> LoginScreen::login() {
  // Ends a second press or submit while a request runs. The flag is set below before the first
  // suspension, so two starts cannot both pass.
  if (busy_) co_return;
  QPointer<LoginScreen> self(this);
  // The address is trimmed but the password is not, since blanks may belong to it. A password of
  // blanks alone therefore counts as filled in.
  const QString email = email_->text().trimmed();
  const QString password = password_->text();
  if (email.isEmpty() || password.isEmpty()) {
    setError(L().authErrEmptyCredentials());
    co_return;
  }
  // Each way out below that finds the page still alive clears this flag again; a new exit must do
  // so too, or the form stays blocked.
  busy_ = true;
  error_.clear();
  sync();
  AirportGateway& gateway = AirportGateway::instance();
  try {
    // Both values are encoded because the body is a form: a bare "&" in a password would end the
    // field there.
    const QString body = QStringLiteral("email=") + PortalApi::queryEncode(email) +
                         QStringLiteral("&password=") + PortalApi::queryEncode(password);
    GatewayRequestOptions options;
    options.method = QStringLiteral("POST");
    options.body = body;
    // No "Authorization": a refused sign-in never reads as a lost login.
    // Tasks are awaited by name in this try block: GCC 12 destroys an
    // awaited temporary there twice.
    QCoro::Task<std::optional<StatusBody>> sending = withTimeout(
        gateway.request(PortalApi::signin(),
                        {{QStringLiteral("Content-Type"), QLatin1String(PortalApi::kFormContentType)}},
                        options),
        kLoginLimit);
    const std::optional<StatusBody> reply = co_await sending;
    // No reply within kLoginLimit. This differs from a refusal, which does bring a reply and is
    // judged by its body below.
    if (!reply) {
      if (self) {
        self->busy_ = false;
        self->setError(L().authErrLoginTimeout());
      }
      co_return;
    }
    const std::optional<Json> json = tryDecodeJson(reply->body);
    // The token decides, not the HTTP status: a reply with status 200 but no token is a failed
    // sign-in.
    const std::optional<QString> token = readToken(json);
    if (!token) {
      QString message;
      if (json) {
        auto it = json->find("message");
        // "msg" is tried when "message" is absent or null. A value that is not a string is shown
        // as its JSON text; an empty string leaves the message empty and leads to fallbackError().
        if (it == json->end() || it->is_null()) it = json->find("msg");
        if (it != json->end() && !it->is_null()) {
          message = json_text::stringOf(*it).value_or(json_text::compact(*it));
        }
      }
      if (!self) co_return;
      self->busy_ = false;
      self->setError(message.isEmpty() ? fallbackError(reply->status, reply->body, gateway.lastDiag())
                                       : message);
      co_return;
    }
    // The page is not tested between these steps: once the panel has given a token, the account is
    // stored even if the page has closed. Both steps come before the callback, so what follows the
    // sign-in finds the token in place.
    QCoro::Task<> saving = Store::saveAuth(*token, email);
    co_await saving;
    QCoro::Task<> recording = storeAccountRecord(
        *token, QStringLiteral("登录: 订阅数据解析失败(不影响登录,进去后会自己补):"));
    co_await recording;
    if (!self) co_return;
    // The gate replaces this page; it may be gone once the call returns.
    const auto onLoggedIn = onLoggedIn_;
    if (onLoggedIn) onLoggedIn();
    if (self) {
      self->busy_ = false;
      self->sync();
    }
  } catch (...) {
    // Also reached when storing the account or the callback throws, not just the request.
    // Reporting needs no page, so it comes before the test.
    reportAsyncError(QStringLiteral("LoginScreen.login"), std::current_exception());
    if (self) {
      self->busy_ = false;
      // Status 0, because the reply is out of scope here and there may have been none.
      self->setError(L().authErrLoginFailed(arg::HttpStatus{0}, arg::Reason{gateway.lastDiag()}));
    }
  }
}

// Opens the registration or reset page over this one and waits for its result. kRegisteredLoggedIn
// means that the user is signed in, and the callback is called just as after login(). Other text
// is the address to sign in with.
QCoro::Task<> LoginScreen::openAuth(AuthMode mode) {
  QPointer<LoginScreen> self(this);
  // Builder and task by name: GCC 12 destroys the captures of a lambda
  // made inside a co_await expression twice.
  const RouteBuilder builder = [mode, seams = seams_](OverlayRoute* route) {
    return new AuthPage(mode, route, seams);
  };
  QCoro::Task<std::optional<QString>> shown = showPage<QString>(this, builder);
  const std::optional<QString> result = co_await shown;
  // No result means that the page was closed with the back button; what was typed here stays.
  if (!self || !result) co_return;
  if (*result == QLatin1String(kRegisteredLoggedIn)) {
    const auto onLoggedIn = onLoggedIn_;
    if (onLoggedIn) onLoggedIn();
    // Returns without touching a member, since the callback may have destroyed this page.
    co_return;
  }
  email_->setText(*result);
  // A password typed earlier need not fit the new account or the one just reset, so it has to be
  // typed again.
  password_->setText(QString());
}

}  // namespace tarnwick::app
