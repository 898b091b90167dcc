/*
 * Drives a real TextField through its focus, text, error and enabled states and checks the
 * colours, widths and heights it reports, not its pixels. The tests share one window, where a
 * plain line edit stands by to take the focus away. Tests of end states turn on reduced motion
 * first and read the label's progress at once; the float test steps the fixture's clock by hand
 * instead.
 */
#include "app/ui/text_field.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/testing/motion_fixture.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// The window is a member and the parent of both raw pointers, so it deletes them with itself.
class TextFieldTest : public MotionFixture {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    window.resize(400, 300);
    other = new QLineEdit(&window);
    other->setGeometry(0, 260, 100, 30);
    field = new TextField(QStringLiteral("Email"), TextFieldStyle{}, &window);
    field->setGeometry(10, 10, 300, field->heightForWidth(300));
    field->setHint(QStringLiteral("you@example.org"));
    window.show();
    // A widget has the keyboard focus only in the active window, so without this the focus checks
    // would fail.
    QApplication::setActiveWindow(&window);
    other->setFocus();
  }

  QWidget window;
  QLineEdit* other = nullptr;
  TextField* field = nullptr;
};

// fromRgba keeps the alpha of the palette entry, which the QColor constructor taking a QRgb drops.
QColor rule() { return QColor::fromRgba(kPalette().rule); }
QColor inkSoft() { return QColor::fromRgba(kPalette().inkSoft); }

TEST_F(TextFieldTest, EachStateShowsItsLabelHintAndLine) {
  setReduced(true);
  struct Case {
    const char* name;
    std::function<void()> enter;
    bool floats, hint;
    QColor line;
    qreal lineWidth;
    QColor label;
  };
  const Case cases[] = {
      {"empty", [] {}, false, false, rule(), 1, inkSoft()},
      {"focused", [this] { field->setFocus(); }, true, true, kInk(), 2, kAccent()},
      {"filled", [this] { field->setText(QStringLiteral("a@b.c")); }, true, false, rule(), 1,
       inkSoft()},
      {"error", [this] { field->setError(QStringLiteral("Enter your email")); }, false, false,
       kDanger(), 1, kDanger()},
      {"focused error",
       [this] {
         field->setError(QStringLiteral("Enter your email"));
         field->setFocus();
       },
       true, true, kDanger(), 2, kDanger()},
      {"disabled", [this] { field->setEnabled(false); }, false, false, withAlpha(kInk(), 0.38), 1,
       withAlpha(kInk(), 0.38)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one field, so each starts by undoing what earlier ones left: the text, the
    // error, the disabled state and the focus.
    field->setText({});
    field->setError({});
    field->setEnabled(true);
    other->setFocus();
    c.enter();
    EXPECT_EQ(field->labelFloats(), c.floats);
    EXPECT_EQ(field->labelProgress(), c.floats ? 1.0 : 0.0);
    EXPECT_EQ(field->hintShown(), c.hint);
    EXPECT_EQ(field->lineColour(), c.line);
    EXPECT_EQ(field->lineWidth(), c.lineWidth);
    EXPECT_EQ(field->labelColour(), c.label);
  }
}

TEST_F(TextFieldTest, TheLabelFloatsUpOnVirtualTime) {
  field->setFocus();
  EXPECT_TRUE(field->labelFloats());
  // labelFloats gives the state the label is heading for, labelProgress how far it has moved, so
  // the two differ until the clock advances.
  EXPECT_EQ(field->labelProgress(), 0.0);
  clock.advance(80ms);
  EXPECT_GT(field->labelProgress(), 0.0);
  EXPECT_LT(field->labelProgress(), 1.0);
  // 80 ms fell short of the 167 ms of kFloat; with this step 247 ms have passed, beyond its end.
  clock.advance(TextField::kFloat);
  EXPECT_EQ(field->labelProgress(), 1.0);
  // Leaving with text keeps it up.
  field->setText(QStringLiteral("x"));
  other->setFocus();
  clock.advance(TextField::kFloat);
  EXPECT_EQ(field->labelProgress(), 1.0);
}

TEST_F(TextFieldTest, AnErrorTakesTheHelpersPlaceAndGrowsTheField) {
  setReduced(true);
  const int bare = field->heightForWidth(300);
  field->setHelper(QStringLiteral("We never share it"));
  const int withNote = field->heightForWidth(300);
  EXPECT_GT(withNote, bare);
  // Long enough to wrap at 300 px, so the note needs more height than the one-line helper it
  // replaces.
  field->setError(QStringLiteral("This email address isn't accepted. Only these email providers "
                                 "are supported: example.org, example.com, example.net"));
  EXPECT_GT(field->heightForWidth(300), withNote);
  EXPECT_EQ(field->error().isEmpty(), false);
  field->setError({});
  // The helper was kept while the error showed, so clearing the error brings back its exact
  // height.
  EXPECT_EQ(field->heightForWidth(300), withNote);
}

TEST_F(TextFieldTest, ObscuredTextShowsAsDotsAndEnterSubmits) {
  field->setObscured(true);
  field->setFocus();
  QTest::keyClicks(field->editor(), QStringLiteral("secret"));
  EXPECT_EQ(field->text(), QStringLiteral("secret"));
  // Six letters typed, six bullets shown, while text() still returns the letters.
  EXPECT_EQ(field->editor()->displayText(), QString(6, QChar(0x2022)));
  QSignalSpy submitted(field, &TextField::submitted);
  QTest::keyClick(field->editor(), Qt::Key_Return);
  EXPECT_EQ(submitted.size(), 1);
  field->setObscured(false);
  EXPECT_EQ(field->editor()->displayText(), QStringLiteral("secret"));
}

TEST_F(TextFieldTest, WithoutALabelTheHintShowsWheneverEmpty) {
  setReduced(true);
  field->setLabel({});
  // The focus is still on the other editor here; with a label, the same state hides the hint.
  EXPECT_TRUE(field->hintShown());
  EXPECT_LT(field->heightForWidth(300), 60);
  field->setText(QStringLiteral("x"));
  EXPECT_FALSE(field->hintShown());
}

TEST_F(TextFieldTest, TheFilledBoxHasABorderOnlyWhileFocused) {
  setReduced(true);
  auto* boxed = new TextField(QStringLiteral("Value"), TextFieldStyle::filled(), &window);
  boxed->setGeometry(10, 120, 300, boxed->heightForWidth(300));
  // A child added to a window already on screen stays hidden until shown, and a hidden widget
  // can't take the focus.
  boxed->show();
  EXPECT_EQ(boxed->lineWidth(), 0);
  boxed->setFocus();
  EXPECT_EQ(boxed->lineWidth(), 1.4);
  EXPECT_EQ(boxed->lineColour(), kAccent());
  // A click anywhere in the box puts the cursor in it.
  other->setFocus();
  // The click goes to the field itself, not to its editor, so the field has to pass the focus on.
  QTest::mouseClick(boxed, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_TRUE(boxed->hasInputFocus());
}

}  // namespace
}  // namespace tarnwick::app
