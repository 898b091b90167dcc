/*
 * Shows short messages in two independent ways. For a page's toast, ToastController keeps the
 * message and its hide timer and calls its listener on each change; it does not know the overlay,
 * so the listener has to hand current() to ToastOverlay::sync, which builds a ToastBar and places
 * it. SnackBarHost instead keeps its own queue and paints itself: showNext() starts a note, a
 * timer leads to dismiss(), and the end of the fade-out leads back to showNext(). Both rise again
 * when the root stack's routes change, and both measure from ToastOverlay::referenceLine.
 */
#include "app/ui/toasts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include "app/async/current_scheduler.h"
#include "app/ui/icons.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/shell_scopes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

using namespace std::chrono_literals;

ToastController::ToastController(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

std::chrono::milliseconds ToastController::durationOf(ToastKind kind) {
  return kind == ToastKind::error ? 5s : 3s;
}

void ToastController::show(const QString& text, ToastKind kind) {
  // The old timer must go first: a second toast shown 2 s after an info toast would otherwise
  // vanish after 1 s.
  hide_.cancel();
  current_ = ToastMsg{text, kind};
  if (onChange_) onChange_();
  // The callback holds a bare `this`; the destructor cancels hide_ through dispose(), so it cannot
  // run on a destroyed controller.
  hide_ = scheduler().singleShot(durationOf(kind), [this] {
    current_.reset();
    if (onChange_) onChange_();
  });
}

void ToastController::dispose() { hide_.cancel(); }

// --------------------------------------------------------------------- bar

namespace {

Icon iconOf(ToastKind kind) {
  switch (kind) {
    case ToastKind::success: return Icon::checkCircle;
    case ToastKind::error: return Icon::error;
    case ToastKind::info: break;
  }
  return Icon::info;
}

const QList<BoxShadow>& barShadow() {
  static const QList<BoxShadow> shadow{BoxShadow{QColor(0, 0, 0, 115), QPointF(0, 6), 20, 0}};
  return shadow;
}

}  // namespace

// `msg` is moved into msg_ before the body runs, so the body must read msg_.
ToastBar::ToastBar(ToastMsg msg, QWidget* parent) : QWidget(parent), msg_(std::move(msg)) {
  setObjectName(QStringLiteral("toast_bar"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 13, 16, 13);
  row->setSpacing(10);
  row->addWidget(new IconView(iconOf(msg_.kind), 20, [] { return QColor(Qt::white); }), 0,
                 Qt::AlignVCenter);
  auto* text = new TextLabel(msg_.text, TextStyle{14, 700, 0, 1.35});
  text->setColour([] { return QColor(Qt::white); });
  // In effect no line limit: the bar grows with its text, as ToastOverlay::place() asks for the
  // height at the given width.
  text->setMaxLines(10000);
  row->addWidget(text, 1);
  setGraphicsEffect(new ShadowEffect([] { return barShadow(); }, 6, this));
}

// Looked up at each paint and not stored, so the next paint after a palette change has the new
// colour.
QColor ToastBar::fillColour() const {
  const AppPalette& p = kPalette();
  switch (msg_.kind) {
    case ToastKind::success: return QColor::fromRgba(p.goodFill);
    case ToastKind::error: return QColor::fromRgba(p.dangerFill);
    case ToastKind::info: break;
  }
  return QColor::fromRgba(p.inkFill);
}

void ToastBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fillColour());
  p.drawRoundedRect(rect(), 6, 6);
}

// ----------------------------------------------------------------- overlay

ToastOverlay::ToastOverlay(QWidget* page) : QWidget(page) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // No layout manages the overlay, so it follows the page's size through this filter.
  page->installEventFilter(this);
  ShellChrome::watch(this, [this] { place(); });
  setGeometry(page->rect());
  raise();
}

// The bar may be a child of the root stack, which the overlay's own child cleanup does not reach.
// If the stack has already deleted it, the QPointer is null and the delete does nothing.
ToastOverlay::~ToastOverlay() { delete bar_; }

QWidget* ToastOverlay::layer() {
  if (RootPageStack* stack = RootPageStack::of(this)) return stack;
  return this;
}

// With a tab bar the line is 64 px plus the inset less 8 px. A zero inset is a case of its own so
// that nothing is taken off: 0 gives 64, 20 gives 76.
int ToastOverlay::referenceLine(bool hasBottomNav, int bottomInset) {
  if (!hasBottomNav) return bottomInset;
  return 64 + (bottomInset > 0 ? bottomInset - 8 : 0);
}

void ToastOverlay::sync(const std::optional<ToastMsg>& msg) {
  if (bar_ && msg && bar_->message() == *msg) return;
  // Deleting the bar also clears the QPointer, so without a message bar() is nullptr and place()
  // stops early.
  delete bar_;
  if (msg) {
    QWidget* over = layer();
    bar_ = new ToastBar(*msg, over);
    bar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A route pushed later rises above the bar: the bar rises again.
    if (auto* stack = qobject_cast<RootPageStack*>(over)) {
      // The bar is the connection's context object, so the connection ends with it and the
      // captured pointer is never used after deletion.
      connect(stack, &RootPageStack::routesChanged, bar_, [bar = bar_.data()] { bar->raise(); });
    }
  }
  raise();
  // Also makes a new bar visible: a child added to a widget already on screen stays hidden until
  // it is shown.
  place();
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
  // A move leaves the page's own rect unchanged but shifts where it lies in the stack, which is
  // what the bar is placed by.
  if (watched == parentWidget() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
    place();
  }
  return false;
}

// The overlay is shown and hidden with its page, but a bar in the stack is not, so both events
// pass the state on through place().
void ToastOverlay::showEvent(QShowEvent*) { place(); }

void ToastOverlay::hideEvent(QHideEvent*) { place(); }

void ToastOverlay::place() {
  if (QWidget* page = parentWidget()) setGeometry(page->rect());
  if (!bar_) return;
  // A desktop window has no bottom system inset.
  const int line = referenceLine(ShellChrome::hasBottomNavOf(this), 0);
  const int w = qMax(0, width() - 32);
  // heightForWidth() is -1 when the layout's height does not depend on its width; the size hint
  // then serves.
  const int h = bar_->heightForWidth(w) > 0 ? bar_->heightForWidth(w) : bar_->sizeHint().height();
  QWidget* over = bar_->parentWidget();
  const QPoint origin = over == this ? QPoint() : mapTo(over, QPoint());
  bar_->setGeometry(QRect(16, height() - line - 10 - h, w, h).translated(origin));
  // In the stack the bar shows only while the page does.
  bar_->setVisible(over == this || isVisibleTo(over));
  bar_->raise();
}

// --------------------------------------------------------------- snack bar

SnackBarHost::SnackBarHost(QWidget* area) : QWidget(area) {
  setObjectName(QStringLiteral("snack_bar"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  area->installEventFilter(this);
  // Above the routes: one pushed while a note shows rises above it, so the
  // note rises again.
  if (auto* stack = qobject_cast<RootPageStack*>(area)) {
    connect(stack, &RootPageStack::routesChanged, this, [this] { raise(); });
  }
  fade_.onValue(this, [this](const QVariant&) { update(); });
  // A fade-in finishes too; leaving_ marks the fade-out, after which the next note is due.
  connect(&fade_, &MotionDriver::finished, this, [this] {
    if (leaving_) showNext();
  });
  hide();
}

SnackBarHost* SnackBarHost::of(const QWidget* context) {
  QWidget* stack = RootPageStack::of(context);
  return stack ? stack->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QStringList SnackBarHost::waiting() const {
  QStringList texts;
  for (const Note& note : waiting_) texts << note.text;
  return texts;
}

QColor SnackBarHost::fillColour() const { return kInk(); }

QColor SnackBarHost::textColour() const { return kBgSoft(); }

void SnackBarHost::queue(const QString& text, std::chrono::milliseconds duration) {
  waiting_.push_back(Note{shownPart(text, TextLabel::kMaxShownChars), duration});
  // current_ stays set during the fade-out, so a note queued then waits for the fade's end.
  if (!current_) showNext();
}

void SnackBarHost::replace(const QString& text, std::chrono::milliseconds duration) {
  waiting_ = {Note{shownPart(text, TextLabel::kMaxShownChars), duration}};
  hide_.cancel();
  current_.reset();
  showNext();
}

// Every note starts here. leaving_ is cleared first, so that a finished signal from the fade calls
// below is not taken for the end of a fade-out, which would skip a note.
void SnackBarHost::showNext() {
  leaving_ = false;
  hide_.cancel();
  current_.reset();
  if (waiting_.isEmpty()) {
    fade_.jumpTo(0.0);
    hide();
    return;
  }
  current_ = waiting_.takeFirst();
  setAccessibleName(current_->text);
  // Needs current_, whose text it measures, and comes before showing so the note does not appear
  // at its former place.
  place();
  QWidget::show();
  raise();
  update();
  // Starts from zero even when replace() cuts in while the former note is still opaque.
  fade_.jumpTo(0.0);
  fade_.animateTo(1.0, kFade, Curves::easeOut());
  // The note's time runs from when it has come in.
  hide_ = scheduler().singleShot(kFade + current_->duration, [this] { dismiss(); });
}

void SnackBarHost::dismiss() {
  leaving_ = true;
  if (Motion::reduceOf()) {
    showNext();
    return;
  }
  fade_.animateTo(0.0, kFade, Curves::easeOut());
}

bool SnackBarHost::tabBarBelow() const {
  // Only the page under the routes counts, not one that is on its way out.
  QWidget* area = parentWidget();
  if (auto* stack = qobject_cast<RootPageStack*>(area)) area = stack->page();
  if (!area) return false;
  // findChildren() leaves out the widget it is called on, so a page that is itself a shell is
  // added separately.
  QList<ShellChrome*> chromes = area->findChildren<ShellChrome*>();
  if (auto* own = qobject_cast<ShellChrome*>(area)) chromes.prepend(own);
  // This runs at every place(); the unique connection keeps a shell from being connected again
  // each time.
  for (ShellChrome* chrome : chromes) {
    // Follow the shell's switch between side navigation and tab bar.
    connect(chrome, &ShellChrome::hasBottomNavChanged, this, &SnackBarHost::place,
            Qt::UniqueConnection);
    // isVisibleTo() ignores whether the area itself is on screen, so a page not yet shown counts
    // as well.
    if (chrome->hasBottomNav() && (chrome == area || chrome->isVisibleTo(area))) return true;
  }
  return false;
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return false;
}

void SnackBarHost::place() {
  QWidget* area = parentWidget();
  if (!area || !current_) return;
  // An area 500 px wide gives 468 px, one of 1000 px gives the full 560 px, centred at x = 220.
  const int w = qMax(0, qMin(kMaxWidth, area->width() - 32));
  // The measuring must match paintEvent(): the same font, 16 px at each side (the 32) and 14 px
  // above and below (the 28). Change them together or the text is cut off.
  const QFontMetrics fm(appFont(TextStyle{14}));
  const QRect text =
      fm.boundingRect(QRect(0, 0, qMax(0, w - 32), 10000), Qt::TextWordWrap, current_->text);
  const int h = qMax(48, text.height() + 28);
  // A desktop window has no bottom system inset.
  const int line = ToastOverlay::referenceLine(tabBarBelow(), 0);
  setGeometry((area->width() - w) / 2, area->height() - line - 10 - h, w, h);
}

void SnackBarHost::paintEvent(QPaintEvent*) {
  if (!current_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity());
  p.setPen(Qt::NoPen);
  p.setBrush(fillColour());
  p.drawRoundedRect(rect(), kRadius, kRadius);
  p.setPen(textColour());
  p.setFont(appFont(TextStyle{14}));
  p.drawText(rect().adjusted(16, 14, -16, -14), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
             current_->text);
}

}  // namespace tarnwick::app
