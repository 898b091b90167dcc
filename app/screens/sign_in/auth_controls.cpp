/*
 * Paints the buttons of the sign-in screens and saves the account record after a login. Each
 * button keeps its label in QAbstractButton's text, which is also its accessible name, and asks
 * for its colours while painting, so a new palette needs only a repaint. State comes in through
 * setBusy() and setState(), which also switch the button on or off. storeAccountRecord() stands
 * apart from the widgets: a coroutine that fetches, parses and saves, and ends quietly when no
 * reply comes.
 */
#include "app/screens/sign_in/auth_controls.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/panel/airport_api.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/portal_api.h"
#include "app/ui/controls.h"
#include "app/ui/press_effects.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

using namespace std::chrono_literals;

constexpr int kSpinner = 22;

QFont spacedFont(TextStyle style, const QString& text, qreal spacing) {
  style.letterSpacing = spacedFor(text, spacing);
  return appFont(style);
}

}  // namespace

qreal spacedFor(const QString& text, qreal spacing) {
  // size() counts UTF-16 units. A character outside the basic plane is two surrogates, both above
  // 0x9FFF, so it fails the range test below. With a spacing of 8, 登录 gets 8, while OK and a
  // five-character heading get 0.5.
  if (text.isEmpty() || text.size() > 4) return 0.5;
  for (const QChar c : text) {
    if (c.unicode() < 0x4E00 || c.unicode() > 0x9FFF) return 0.5;
  }
  return spacing;
}

SubmitButtonStyle SubmitButtonStyle::login() {
  // The sizes keep the struct's defaults. The two colour functions have none and must be set,
  // since calling an empty std::function throws.
  SubmitButtonStyle s;
  // The light paper of the cream palette reads on the gradient in every
  // palette.
  s.labelColour = [] { return QColor::fromRgba(creamPalette().bgSoft); };
  s.glow = [] { return kInk(); };
  return s;
}

SubmitButtonStyle SubmitButtonStyle::primary() {
  SubmitButtonStyle s;
  s.height = 54;
  s.radius = 6;
  s.label = TextStyle{16, 800};
  s.labelSpacing = 0;
  s.labelColour = [] { return QColor(Qt::white); };
  s.glow = [] { return kAuroraCoral(); };
  s.glowOpacity = 0.4;
  return s;
}

SubmitButton::SubmitButton(QString label, SubmitButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(std::move(style)) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  spinner_ = new Spinner(kSpinner, 2, style_.labelColour, this);
  spinner_->hide();
  // The widget takes ownership of the effect. The lambda holds copies of the glow and its opacity,
  // so it does not reach back into style_.
  setGraphicsEffect(new ShadowEffect(
      [glow = style_.glow, opacity = style_.glowOpacity] {
        return QList<BoxShadow>{kGlow(glow(), opacity)};
      },
      style_.radius));
}

void SubmitButton::setLabel(const QString& label) {
  setText(label);
  setAccessibleName(label);
}

void SubmitButton::setBusy(bool busy) {
  // AuthPage::sync() calls this on every refresh, so an unchanged state returns before any
  // repaint.
  if (busy_ == busy) return;
  busy_ = busy;
  // Taps are ignored while busy: the button is off, and its press
  // feedback with it.
  setEnabled(!busy);
  spinner_->setVisible(busy);
  update();
}

QSize SubmitButton::sizeHint() const { return {200, style_.height}; }

QSize SubmitButton::minimumSizeHint() const { return {kSpinner * 2, style_.height}; }

void SubmitButton::resizeEvent(QResizeEvent*) {
  // No layout holds the spinner, so it is centred by hand: in a 320 x 54 button it lands at 149,
  // 16.
  spinner_->move((width() - kSpinner) / 2, (height() - kSpinner) / 2);
}

void SubmitButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kGradient(rect()));
  p.drawRoundedRect(rect(), style_.radius, style_.radius);
  if (hasFocus() && !busy_) {
    p.setPen(QPen(withAlpha(style_.labelColour(), 0.6), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), style_.radius, style_.radius);
  }
  // The gradient stays while busy; only the label is left out, to make room for the spinner.
  if (busy_) return;
  p.setFont(spacedFont(style_.label, text(), style_.labelSpacing));
  p.setPen(style_.labelColour());
  p.drawText(rect(), Qt::AlignCenter, text());
}

PressedSubmit pressedSubmitButton(const QString& label, SubmitButtonStyle style,
                                  const QString& objectName) {
  auto* button = new SubmitButton(label, std::move(style));
  button->setObjectName(objectName);
  auto* outer = new PressDown(button);
  // The caller puts outer into its layout and keeps button for signals and setBusy().
  return {outer, button};
}

TextLink::TextLink(QString text, TextStyle style, std::function<QColor()> colour, QWidget* parent)
    : QAbstractButton(parent), style_(style), colour_(std::move(colour)) {
  setText(text);
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize TextLink::sizeHint() const {
  const QFontMetricsF fm(appFont(style_));
  // The 8 px of width are the 4 px that paintEvent() leaves free on each side. A font height of 20
  // gives 28, which is raised to 32.
  return QSize(qCeil(fm.horizontalAdvance(text())) + 8, qMax(32, qCeil(fm.height()) + 8));
}

void TextLink::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(appFont(style_));
  QColor colour = colour_();
  if (isDown()) colour = withAlpha(colour, 0.6);
  p.setPen(colour);
  p.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignCenter, text());
  if (hasFocus()) {
    p.setPen(QPen(withAlpha(colour, 0.5), 1));
    // The half pixel centres the 1 px pen on a pixel row: a height of 32 gives 27.5, which fills
    // row 27.
    const qreal y = height() - 4.5;
    p.drawLine(QPointF(4, y), QPointF(width() - 4, y));
  }
}

SendCodeButton::SendCodeButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("sendCodeButton"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setState(0, false);
}

QString SendCodeButton::labelFor(int secondsLeft, bool sending) {
  // Sending wins over a running count. With 59 and false the label is 59 秒.
  if (sending) return QStringLiteral("发送中…");
  if (secondsLeft <= 0) return QStringLiteral("发送验证码");
  return QString::number(secondsLeft) + QStringLiteral(" 秒");
}

void SendCodeButton::setState(int secondsLeft, bool sending) {
  seconds_ = secondsLeft;
  sending_ = sending;
  setText(labelFor(secondsLeft, sending));
  setAccessibleName(text());
  setEnabled(secondsLeft <= 0 && !sending);
  // sizeHint() depends on the text, so the layout has to measure again.
  updateGeometry();
  update();
}

QSize SendCodeButton::sizeHint() const {
  const QFontMetricsF fm(appFont(TextStyle{13, 700}));
  // A text 90.2 px wide gives 91 + 16 = 107; narrow ones stay at 96, which keeps the button from
  // shrinking as the count loses a digit.
  return QSize(qMax(96, qCeil(fm.horizontalAdvance(text())) + 16), 36);
}

void SendCodeButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(appFont(TextStyle{13, 700}));
  p.setPen(isEnabled() ? kAccent() : kInkFaint());
  p.drawText(rect(), Qt::AlignCenter, text());
}

QCoro::Task<> storeAccountRecord(QString token, QString failureLine) {
  // Taken before the wait: a logout or another account meanwhile moves it
  // and the late record is dropped.
  const qint64 epoch = Store::accountEpoch();
  // The outer optional is empty when the 20 s ran out, the inner one when the request gave no
  // JSON. Both cases end below with nothing stored or logged.
  const std::optional<std::optional<PanelJson>> reply = co_await withTimeout(
      AirportGateway::instance().json(PortalApi::subscription(), PortalApi::authHeaders(token)),
      20s);
  if (!reply || !*reply) co_return;
  // An exception from parsing or saving stops at the catch, so a login that awaits this task can
  // go on.
  try {
    const std::optional<AirportSession> session = AirportSession::fromSubscribeApi(**reply);
    if (session) {
      // Named: GCC 12 destroys an awaited temporary in a try block twice.
      QCoro::Task<> saving = Store::saveSession(session->toJson(), epoch);
      co_await saving;
    }
  } catch (...) {
    if (!failureLine.isEmpty()) {
      DiagLog::add(failureLine + describeException(std::current_exception()));
    }
  }
}

}  // namespace tarnwick::app
