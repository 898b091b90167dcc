#include "app/ui/text_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/testing/event_counter.h"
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

// A text that fits its width is shown whole on one line, trimmed, whether
// the label wraps or not; one a little wider is cut (one line) or wrapped.
// Separators and control characters keep their own meaning.
TEST_F(TextLabelTest, WhatFitsIsOneLineAndWhatDoesNotIsCutOrWrapped) {
  const QString plain = QStringLiteral("alpha beta gamma");
  struct Case {
    QString text;
    int maxLines;
    int widthOverHint;  // the label's width beside the size hint of `text`
    QStringList lines;  // empty: checked below
  };
  const QList<Case> cases = {
      {plain, 1, 0, {plain}},
      {plain, 3, 0, {plain}},
      {plain, 3, 40, {plain}},
      {QStringLiteral("  padded  "), 1, 0, {QStringLiteral("padded")}},
      {QStringLiteral("  padded  "), 3, 0, {QStringLiteral("padded")}},
      {plain, 1, -8, {}},
      {plain, 3, -8, {QStringLiteral("alpha beta"), QStringLiteral("gamma")}},
      {QStringLiteral("left") + QChar(QChar::LineSeparator) + QStringLiteral("right"), 3, 40,
       {QStringLiteral("left"), QStringLiteral("right")}},
      {QStringLiteral("tab\there"), 1, 40, {QStringLiteral("tab\there")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " / " + std::to_string(c.maxLines) + " / " +
                 std::to_string(c.widthOverHint));
    TextLabel label(c.text, TextStyle{13, 400, 0, 1.4});
    label.setMaxLines(c.maxLines);
    label.resize(label.sizeHint().width() + c.widthOverHint, 100);
    const QStringList lines = label.shownLines();
    if (!c.lines.isEmpty()) {
      EXPECT_EQ(lines, c.lines);
      continue;
    }
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("alpha"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026))) << lines[0].toStdString();
  }
}

// A new text lays the window out again only when a layout could see the
// difference: its size hint (the parts the label's policy lets a layout
// take) or its height at a width a layout has asked for. Either way the
// label ends up as tall as its text needs.
TEST_F(TextLabelTest, ANewTextLaysOutOnlyWhatALayoutWouldSeeChange) {
  const TextStyle style{13, 400, 0, 1.4};
  const auto linesHigh = [](int lines) { return static_cast<int>(std::ceil(lines * 1.4 * 13)); };
  struct Case {
    const char* name;
    bool wraps;
    bool widthIgnored;
    QString from;
    QString to;
    bool laysOut;
  };
  const QString longText = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
  const QString separated = QStringLiteral("Dura") + QChar(QChar::LineSeparator) + QStringLiteral("tions");
  const QList<Case> cases{
      {"another width, wrapping, width ignored", true, true, QStringLiteral("Duration 01:00:1i"),
       QStringLiteral("Duration 01:00:1W"), false},
      {"another width, one line", false, false, QStringLiteral("Duration 01:00:1i"),
       QStringLiteral("Duration 01:00:1W"), true},
      {"the same glyphs, one line", false, false, QStringLiteral("Tokyo 12"), QStringLiteral("Tokyo 21"),
       false},
      {"now two lines", true, true, QStringLiteral("Duration"), longText, true},
      {"back to one line", true, true, longText, QStringLiteral("Duration"), true},
      {"a line separator, now two lines", true, true, QStringLiteral("Duration"), separated, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* label = new TextLabel(c.from, style);
    if (c.wraps) label->setMaxLines(2);
    if (c.widthIgnored) {
      QSizePolicy policy = label->sizePolicy();
      policy.setHorizontalPolicy(QSizePolicy::Ignored);
      label->setSizePolicy(policy);
    }
    column->addWidget(label);
    column->addStretch(1);
    window.resize(240, 200);
    window.show();
    QApplication::processEvents();
    const QFontMetricsF metrics(appFont(style));
    // Only the same glyphs in another order are as wide.
    ASSERT_EQ(metrics.horizontalAdvance(c.from) == metrics.horizontalAdvance(c.to),
              QString(c.from).remove(QLatin1Char(' ')).size() == QString(c.to).remove(QLatin1Char(' ')).size() &&
                  std::is_permutation(c.from.begin(), c.from.end(), c.to.begin(), c.to.end()));
    EventCounter requests(QEvent::LayoutRequest, {qApp});
    label->setText(c.to);
    QApplication::processEvents();
    EXPECT_EQ(requests.count() > 0, c.laysOut);
    const int lines = c.to == longText || c.to == separated ? 2 : 1;
    EXPECT_EQ(label->height(), linesHigh(lines));
    // A narrower window later still measures the text now shown.
    window.resize(60, 200);
    QApplication::processEvents();
    EXPECT_EQ(label->height(), linesHigh(c.wraps ? 2 : 1));
  }
}

}  // namespace
}  // namespace tarnwick::app
