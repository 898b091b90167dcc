/*
 * Draws a text field around a frameless line editor: the box or underline, the icon, the hint and
 * the label are painted here, while the editor, the note and the trailing control are child
 * widgets. Typing and focus changes of the editor meet in stateChanged, which moves the label
 * between the text line and its place above. Sizes come from boxHeight and noteHeight, and
 * placeParts puts the children where the painting expects them. A setter that alters label, note,
 * icon or trailing control must therefore call placeParts, as a resize does.
 */
#include "app/ui/text_field.h"

#include <QEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/fonts.h"
#include "app/ui/text_label.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// The underline look, as the theme gives it.
constexpr int kLineSide = 2;
constexpr int kLineEnds = 12;
// The filled look.
constexpr int kBoxSide = 12;
constexpr int kBoxEnds = 8;
constexpr qreal kBoxRadius = 5;
constexpr qreal kBoxFocusBorder = 1.4;
// The floating label's line and size; the text line.
constexpr int kLabelLine = 16;
constexpr qreal kLabelPx = 12;
constexpr int kInputLine = 24;
constexpr int kIconSize = 20;
constexpr int kIconGap = 12;
constexpr int kTrailingGap = 8;
constexpr int kNoteGap = 6;

// t = 0 gives a, t = 1 gives b.
qreal lerp(qreal a, qreal b, qreal t) { return a + (b - a) * t; }

}  // namespace

// `fill` is kept as a function and called at each paint, so its colour may change without a new
// style.
TextFieldStyle TextFieldStyle::filled(std::function<QColor()> fill) {
  TextFieldStyle style;
  style.look = TextFieldLook::filled;
  style.textPx = 15;
  style.hintPx = 15;
  style.fill = std::move(fill);
  return style;
}

TextField::TextField(QString label, TextFieldStyle style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)), label_(std::move(label)) {
  setObjectName(QStringLiteral("text_field"));
  // Its height follows its width (the note wraps); a fixed policy would cap
  // it at the hint of whatever width it had before.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  editor_ = new QLineEdit(this);
  editor_->setFrame(false);
  editor_->setFont(appFont(TextStyle{style_.textPx}));
  editor_->setAttribute(Qt::WA_MacShowFocusRect, false);
  // Focus lands on the editor and not on the field, so its focus events have to be watched from
  // outside.
  editor_->installEventFilter(this);
  editor_->setAccessibleName(label_);
  setFocusProxy(editor_);
  setFocusPolicy(Qt::StrongFocus);
  note_ = new TextLabel({}, TextStyle{style_.notePx, 400, 0, 1.35}, this);
  note_->setMaxLines(qMax(1, style_.noteLines));
  // An error takes precedence over the style's own note colour.
  note_->setColour([this] {
    if (!error_.isEmpty()) return kDanger();
    return style_.noteColour ? style_.noteColour() : QColor::fromRgba(kPalette().inkSoft);
  });
  note_->hide();
  connect(editor_, &QLineEdit::textChanged, this, [this](const QString& text) {
    stateChanged();
    emit textChanged(text);
  });
  connect(editor_, &QLineEdit::returnPressed, this, &TextField::submitted);
  // A step of the label's movement needs only a repaint, because the box height does not depend on
  // it.
  float_.onValue(this, [this](const QVariant&) { update(); });
  paletteNotifier().listen(this, [this](const AppPalette&) { restyleEditor(); });
  restyleEditor();
  // The starting state is set without animation.
  float_.jumpTo(labelFloats() ? 1.0 : 0.0);
}

void TextField::setText(const QString& text) { editor_->setText(text); }

void TextField::setLabel(const QString& label) {
  label_ = label;
  editor_->setAccessibleName(label);
  // Going to or from an empty label changes the box height, so the parent has to measure again.
  updateGeometry();
  placeParts();
  stateChanged();
}

void TextField::setHint(const QString& hint) {
  hint_ = hint;
  update();
}

void TextField::setHelper(const QString& helper) {
  helper_ = helper;
  note_->setText(note());
  note_->setVisible(!note().isEmpty());
  updateGeometry();
  placeParts();
}

void TextField::setError(const QString& error) {
  error_ = error;
  note_->setText(note());
  note_->setVisible(!note().isEmpty());
  updateGeometry();
  placeParts();
  // The line and the label take the error colour too, not just the note.
  update();
}

void TextField::setObscured(bool on) {
  editor_->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}

void TextField::setLeadingIcon(Icon icon) {
  leading_ = icon;
  placeParts();
  update();
}

void TextField::setTrailing(QWidget* control) {
  // The field owns its trailing control: the previous one is deleted, and nullptr just removes it.
  delete trailing_;
  trailing_ = control;
  if (control) {
    control->setParent(this);
    control->show();
  }
  updateGeometry();
  placeParts();
}

// ------------------------------------------------------------------ state

bool TextField::labelFloats() const {
  return !label_.isEmpty() && (editor_->hasFocus() || !editor_->text().isEmpty());
}

bool TextField::hintShown() const {
  // The hint shares the text line with a resting label, so with a label present it waits until
  // that label floats.
  return !hint_.isEmpty() && editor_->text().isEmpty() && (label_.isEmpty() || labelFloats());
}

void TextField::stateChanged() {
  const qreal target = labelFloats() ? 1.0 : 0.0;
  // While the animation runs, its momentary value does not tell where it is heading, so it is
  // aimed again even if that value equals the target.
  if (float_.value().toDouble() != target || float_.isRunning()) {
    float_.animateTo(target, kFloat, Curves::cubic(0.4, 0.0, 0.2, 1.0));
  }
  update();
}

// Disabled wins over an error, and an error over focus.
QColor TextField::lineColour() const {
  const AppPalette& p = kPalette();
  if (!isEnabled()) return withAlpha(kInk(), 0.38);
  if (!error_.isEmpty()) return kDanger();
  if (filled()) return kAccent();
  return editor_->hasFocus() ? kInk() : QColor::fromRgba(p.rule);
}

qreal TextField::lineWidth() const {
  const bool focused = editor_->hasFocus() && isEnabled();
  // 0 makes paintEvent leave the border out.
  if (filled()) return focused ? kBoxFocusBorder : 0;
  return focused ? 2 : 1;
}

QColor TextField::labelColour() const {
  if (!isEnabled()) return withAlpha(kInk(), 0.38);
  if (!error_.isEmpty()) return kDanger();
  if (editor_->hasFocus()) return kAccent();
  return QColor::fromRgba(kPalette().inkSoft);
}

void TextField::restyleEditor() {
  const QColor text = isEnabled() ? kInk() : withAlpha(kInk(), 0.38);
  // The background must stay transparent: the editor lies on top of the field and would otherwise
  // cover the box, the hint and the resting label painted beneath it.
  const QString sheet =
      QStringLiteral(
          "QLineEdit,QLineEdit:focus,QLineEdit:disabled{background:transparent;border:none;"
          "padding:0;margin:0;color:%1;selection-background-color:%2;selection-color:%3;"
          "lineedit-password-character:8226;}")
          .arg(cssColour(text), cssColour(withAlpha(kAccent(), 0.4)), cssColour(kInk()));
  // Setting a style sheet makes Qt restyle the widget even if the text is the same, so an
  // unchanged sheet is skipped.
  if (editor_->styleSheet() != sheet) editor_->setStyleSheet(sheet);
  update();
}

// ----------------------------------------------------------------- layout

int TextField::boxHeight() const {
  const int ends = filled() ? kBoxEnds : kLineEnds;
  // Without a label both looks use the same ends: 2 × 12 + 24 = 48 px. With one, the underline
  // look is 24 + 16 + 24 = 64 px and the filled look 16 + 16 + 24 = 56.
  if (label_.isEmpty()) return 2 * kLineEnds + kInputLine;
  return 2 * ends + kLabelLine + kInputLine;
}

int TextField::leadingRoom() const { return leading_ ? kIconSize + kIconGap : 0; }

int TextField::trailingRoom() const {
  return trailing_ ? trailing_->sizeHint().width() + kTrailingGap : 0;
}

QRect TextField::boxRect() const { return QRect(0, 0, width(), boxHeight()); }

QRect TextField::inputRect() const {
  const int side = filled() ? kBoxSide : kLineSide;
  const int left = side + leadingRoom();
  const int right = side + trailingRoom();
  // Measured from the bottom, so a label's line stays free above the text. A labelled filled box
  // of 56 px has its text from 24 to 48, below 8 px of end and 16 px of label; an unlabelled one
  // of 48 px has it from 12 to 36.
  const int bottom = boxHeight() - (label_.isEmpty() ? kLineEnds : (filled() ? kBoxEnds : kLineEnds));
  return QRect(left, bottom - kInputLine, qMax(0, width() - left - right), kInputLine);
}

int TextField::noteHeight(int width) const {
  if (note().isEmpty()) return 0;
  // The note is measured at the width placeParts gives it, sides taken off, or its wrapped height
  // would not match.
  const int w = qMax(1, width - 2 * (filled() ? kBoxSide : kLineSide));
  const int h = note_->hasHeightForWidth() ? note_->heightForWidth(w) : note_->sizeHint().height();
  return kNoteGap + h;
}

int TextField::heightForWidth(int width) const { return boxHeight() + noteHeight(width); }

QSize TextField::sizeHint() const {
  const int w = 280;
  // Before the field has a width, the note is measured as if it were 280 px wide.
  return QSize(w, heightForWidth(width() > 0 ? width() : w));
}

QSize TextField::minimumSizeHint() const {
  // A squeezed layout never cuts the note off.
  return QSize(leadingRoom() + trailingRoom() + 48, heightForWidth(width() > 0 ? width() : 280));
}

void TextField::placeParts() {
  editor_->setGeometry(inputRect());
  const int side = filled() ? kBoxSide : kLineSide;
  if (trailing_) {
    const QSize hint = trailing_->sizeHint();
    // A control taller than the box is cut to its height, so it does not reach into the note.
    const int h = qMin(hint.height(), boxHeight());
    trailing_->setGeometry(width() - side - hint.width(), (boxHeight() - h) / 2, hint.width(), h);
  }
  if (!note().isEmpty()) {
    const int w = qMax(0, width() - 2 * side);
    // noteHeight includes the gap above the note, which is already part of the y position here.
    note_->setGeometry(side, boxHeight() + kNoteGap, w, noteHeight(width()) - kNoteGap);
  }
}

void TextField::resizeEvent(QResizeEvent*) { placeParts(); }

// ------------------------------------------------------------------ input

void TextField::mousePressEvent(QMouseEvent* event) {
  // The padding and the label belong to the box, so a press there starts editing; one on the
  // note's area does not.
  if (boxRect().contains(event->position().toPoint())) editor_->setFocus(Qt::MouseFocusReason);
  event->accept();
}

void TextField::changeEvent(QEvent* event) {
  // The text colour sits in the style sheet and has to be rebuilt. restyleEditor also repaints the
  // field, which dims the rest.
  if (event->type() == QEvent::EnabledChange) restyleEditor();
  QWidget::changeEvent(event);
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    stateChanged();
  }
  // The events are only observed; the editor still handles them.
  return false;
}

// ----------------------------------------------------------------- paint

void TextField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = boxRect();

  if (filled()) {
    QColor fill = style_.fill ? style_.fill() : kGlassFill();
    if (!isEnabled()) fill = withAlpha(fill, fill.alphaF() * 0.6);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, kBoxRadius, kBoxRadius);
    if (lineWidth() > 0) {
      const qreal w = lineWidth();
      p.setPen(QPen(lineColour(), w));
      p.setBrush(Qt::NoBrush);
      // A pen draws half its width to each side of the path. Moving the path inwards by 0.7 px
      // keeps a 1.4 px border inside the widget.
      p.drawRoundedRect(box.adjusted(w / 2, w / 2, -w / 2, -w / 2), kBoxRadius, kBoxRadius);
    }
  } else {
    // The underline: the bottom edge of the field's (unfilled) box.
    const qreal w = lineWidth();
    p.setPen(Qt::NoPen);
    p.setBrush(lineColour());
    p.drawRect(QRectF(box.left(), box.bottom() - w, box.width(), w));
  }

  const QRect input = inputRect();
  if (leading_) {
    const QColor colour = isEnabled() ? QColor::fromRgba(kPalette().inkSoft) : withAlpha(kInk(), 0.38);
    const qreal side = filled() ? kBoxSide : kLineSide;
    paintIcon(p, QRectF(side, input.center().y() + 0.5 - kIconSize / 2.0, kIconSize, kIconSize),
              *leading_, colour);
  }

  if (hintShown()) {
    p.setFont(appFont(TextStyle{style_.hintPx}));
    QColor hint = QColor::fromRgba(kPalette().inkFaint);
    if (!isEnabled()) hint = withAlpha(kInk(), 0.38);
    p.setPen(hint);
    const QFontMetrics fm(p.font());
    p.drawText(input, Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(hint_, Qt::ElideRight, input.width()));
  }

  if (!label_.isEmpty()) {
    // Resting in the text line, or floating above it at 12 px.
    const qreal t = labelProgress();
    const int ends = filled() ? kBoxEnds : kLineEnds;
    const QRectF rest(input.left(), input.top(), input.width(), kInputLine);
    // The floating label lies above the text line, so it may run on over the trailing control's
    // room, where the resting one has to stop before it.
    const qreal floatLeft = (filled() ? kBoxSide : kLineSide) + leadingRoom();
    const QRectF up(floatLeft, ends, width() - floatLeft - (filled() ? kBoxSide : kLineSide),
                    kLabelLine);
    // Position, size and font move together. In the filled look at t = 0.5 the top is halfway
    // between 24 and 8, at 16, the height is 20, and a 15 px text is drawn at 13.5 px.
    const QRectF at(lerp(rest.left(), up.left(), t), lerp(rest.top(), up.top(), t),
                    lerp(rest.width(), up.width(), t), lerp(rest.height(), up.height(), t));
    QFont font = appFont(TextStyle{lerp(style_.textPx, kLabelPx, t)});
    p.setFont(font);
    p.setPen(labelColour());
    // Measured in the font of this very step, so the label is shortened to suit its current size
    // and width.
    const QFontMetrics fm(font);
    p.drawText(at, Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(label_, Qt::ElideRight, static_cast<int>(at.width())));
  }
}

}  // namespace tarnwick::app
