#include "app/ui/text_label.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/ui/fonts.h"

namespace tarnwick::app {
namespace {

class TextLabelTest : public ::testing::Test {
 protected:
  void SetUp() override { installFonts(); }
};

TEST_F(TextLabelTest, MarkupFromOutsideStaysPlainText) {
  TextLabel label(QStringLiteral("<b>Tokyo</b> &amp; <a href='x'>co</a>"), TextStyle{14});
  label.resize(1000, label.sizeHint().height());
  ASSERT_EQ(label.shownLines().size(), 1);
  EXPECT_EQ(label.shownLines()[0], QStringLiteral("<b>Tokyo</b> &amp; <a href='x'>co</a>"));
}

TEST_F(TextLabelTest, OneLineIsElidedAndLineBreaksDoNotAddLines) {
  TextLabel label(QStringLiteral("Hong Kong 01 — premium line\nsecond part"), TextStyle{14});
  label.resize(80, 20);
  const QStringList lines = label.shownLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith(QChar(0x2026))) << lines[0].toStdString();
  label.resize(2000, 20);
  EXPECT_EQ(label.shownLines()[0], QStringLiteral("Hong Kong 01 — premium line second part"));
}

TEST_F(TextLabelTest, WrapsToMaxLinesWithAnEllipsisOnTheLast) {
  TextLabel label(QStringLiteral("one two three four five six seven eight nine ten eleven"),
                  TextStyle{13, 400, 0, 1.4});
  label.setMaxLines(2);
  label.resize(90, 100);
  const QStringList lines = label.shownLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
  // Line height 1.4 of 13 px per line.
  EXPECT_EQ(label.heightForWidth(90), static_cast<int>(std::ceil(2 * 1.4 * 13)));
}

TEST_F(TextLabelTest, ALineBreakStartsALineOfItsOwn) {
  TextLabel label(QStringLiteral("first paragraph\nsecond"), TextStyle{13, 400, 0, 1.5});
  label.setMaxLines(4);
  label.resize(2000, 100);
  EXPECT_EQ(label.shownLines(), (QStringList{"first paragraph", "second"}));
  EXPECT_EQ(label.heightForWidth(2000), static_cast<int>(std::ceil(2 * 1.5 * 13)));
}

}  // namespace
}  // namespace tarnwick::app
