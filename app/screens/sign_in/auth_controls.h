#pragma once

// The controls the sign-in page and the registration and reset page share:
// the gradient submit button (with its spinner while busy), the text link,
// the e-mail code button with its cool-down, and the best-effort fetch of
// the account record after a login.

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "app/ui/fonts.h"

namespace tarnwick::app {

class Spinner;
class TextLabel;

// Letter spacing for a short heading: `spacing` when the whole text is one
// to four CJK ideographs (U+4E00..U+9FFF), else 0.5.
qreal spacedFor(const QString& text, qreal spacing);

struct SubmitButtonStyle {
  int height = 52;
  qreal radius = 4;
  TextStyle label{17, 700};
  // The label's letter spacing is spacedFor(label, labelSpacing).
  qreal labelSpacing = 8;
  std::function<QColor()> labelColour;
  std::function<QColor()> glow;
  qreal glowOpacity = 0.3;

  // The sign-in page's button: 52 px, radius 4, paper-coloured label, an
  // ink glow.
  static SubmitButtonStyle login();
  // The registration and reset page's: 54 px, radius 6, white label of
  // weight 800, a coral glow.
  static SubmitButtonStyle primary();
};

// A full-width button in the brand gradient. While busy it shows a 22 px
// spinner instead of its label and takes no taps.
class SubmitButton : public QAbstractButton {
  Q_OBJECT

 public:
  SubmitButton(QString label, SubmitButtonStyle style, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  Spinner* spinner() const { return spinner_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  SubmitButtonStyle style_;
  Spinner* spinner_;
  bool busy_ = false;
};

// The button inside its press feedback, which is on only while not busy.
struct PressedSubmit {
  QWidget* outer;
  SubmitButton* button;
};
PressedSubmit pressedSubmitButton(const QString& label, SubmitButtonStyle style,
                                  const QString& objectName);

// A flat text button: the text (and an optional icon before it) in a
// colour read at paint time.
class TextLink : public QAbstractButton {
  Q_OBJECT

 public:
  TextLink(QString text, TextStyle style, std::function<QColor()> colour,
           QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TextStyle style_;
  std::function<QColor()> colour_;
};

// The e-mail code button: "发送中…" while sending, "发送验证码" when it may
// be pressed, else the seconds left and " 秒" (the same text in every
// language). Enabled only when not sending and not cooling down.
class SendCodeButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SendCodeButton(QWidget* parent = nullptr);

  void setState(int secondsLeft, bool sending);
  int secondsLeft() const { return seconds_; }
  bool sending() const { return sending_; }
  static QString labelFor(int secondsLeft, bool sending);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int seconds_ = 0;
  bool sending_ = false;
};

// After a login: fetches the account's subscription record with `token`
// (at most 20 s) and stores it. Nothing is stored when no record came or
// the account changed meanwhile. A failure to build or store the record is
// written to the log with `failureLine` in front, or ignored when it is
// empty; the fetch never fails.
QCoro::Task<> storeAccountRecord(QString token, QString failureLine);

}  // namespace tarnwick::app
