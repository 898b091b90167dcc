#pragma once

// The kit's text field: a single line of input with a floating label, a
// hint, a helper note or error line below, and an underline (or a filled
// box) that marks the focus. Editing itself (cursor, selection, input
// methods, the clipboard) is a borderless QLineEdit inside; the field
// paints everything else from the palette.
//
// The underline look is the theme's: the text 2 px from the sides and 12 px
// from the top and bottom, the label resting in the text line while the
// field is empty and unfocused and floating above it otherwise, the hint in
// inkFaint while the field is empty and the label is up, an underline with
// rounded top corners in `rule` (2 px in `ink` while focused, in `danger`
// under an error). The filled look is a rounded box in a glass fill with a
// 1.4 px accent border while focused.
//
//   auto* password = new TextField(L().authFieldPassword());
//   password->setObscured(true);
//   connect(password, &TextField::submitted, this, [this] { login(); });
//   ...
//   password->setError(L().authErrEmptyCredentials());

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/icons.h"
#include "app/ui/motion.h"

namespace tarnwick::app {

class TextLabel;

enum class TextFieldLook { underline, filled };

struct TextFieldStyle {
  TextFieldLook look = TextFieldLook::underline;
  qreal textPx = 16;
  qreal hintPx = 16;
  // The filled look's box; kGlassFill when none.
  std::function<QColor()> fill;
  // The note under the field (helper text or error).
  qreal notePx = 12;
  // The helper note's colour; inkSoft when none. Errors are in danger.
  std::function<QColor()> noteColour;
  int noteLines = 3;

  // The filled box: 15 px text, a rounded box in `fill`.
  static TextFieldStyle filled(std::function<QColor()> fill = {});
};

class TextField : public QWidget {
  Q_OBJECT

 public:
  explicit TextField(QString label = {}, TextFieldStyle style = {}, QWidget* parent = nullptr);

  QLineEdit* editor() const { return editor_; }
  QString text() const { return editor_->text(); }
  void setText(const QString& text);

  QString label() const { return label_; }
  void setLabel(const QString& label);
  // Shown in the empty field while the label floats (or without a label).
  void setHint(const QString& hint);
  // A note under the field; an error takes its place while there is one.
  void setHelper(const QString& helper);
  QString error() const { return error_; }
  // Empty: no error.
  void setError(const QString& error);
  // The text shown as "•".
  void setObscured(bool on);
  bool isObscured() const { return editor_->echoMode() != QLineEdit::Normal; }
  // A 20 px icon in inkSoft before the text.
  void setLeadingIcon(Icon icon);
  // A control at the end of the field (a button); the field owns it.
  void setTrailing(QWidget* control);
  QWidget* trailing() const { return trailing_; }

  // What is painted now; for tests and the gallery.
  bool labelFloats() const;
  qreal labelProgress() const { return float_.value().toDouble(); }
  bool hintShown() const;
  bool hasInputFocus() const { return editor_->hasFocus(); }
  QColor lineColour() const;
  qreal lineWidth() const;
  QColor labelColour() const;
  QRect inputRect() const;
  QRect boxRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  static constexpr std::chrono::milliseconds kFloat{167};

 signals:
  void textChanged(const QString& text);
  // Enter in the field.
  void submitted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool filled() const { return style_.look == TextFieldLook::filled; }
  int boxHeight() const;
  int leadingRoom() const;
  int trailingRoom() const;
  QString note() const { return error_.isEmpty() ? helper_ : error_; }
  int noteHeight(int width) const;
  void restyleEditor();
  void stateChanged();
  void placeParts();

  TextFieldStyle style_;
  QLineEdit* editor_;
  TextLabel* note_;
  QString label_, hint_, helper_, error_;
  std::optional<Icon> leading_;
  QPointer<QWidget> trailing_;
  MotionDriver float_{0.0};
};

}  // namespace tarnwick::app
