#include "app/ui/text_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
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

// A paint device that keeps the texts drawn on it and draws nothing.
class TextRecorder : public QPaintDevice {
 public:
  explicit TextRecorder(QSize size) : size_(size), engine_(&texts) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  QStringList texts;

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  class Engine : public QPaintEngine {
   public:
    explicit Engine(QStringList* texts) : QPaintEngine(AllFeatures), texts_(texts) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts_->append(item.text()); }
    Type type() const override { return User; }

   private:
    QStringList* texts_;
  };
  QSize size_;
  mutable Engine engine_;
};

// The bounding box of what is drawn on an image filled with transparency.
QRect inkOf(const QImage& image) {
  QRect ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 0) ink |= QRect(x, y, 1, 1);
    }
  }
  return ink;
}

QImage imageOf(QWidget* widget) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

// A paint of a band of a long text draws the lines that meet the band (and
// the one on each side, whose ink may reach into it), not the whole text.
TEST_F(TextLabelTest, APaintDrawsOnlyTheLinesMeetingWhatItExposes) {
  const TextStyle style{14, 400, 0, 1.5};
  const qreal lineHeight = 14 * 1.5;
  QStringList lines;
  for (int i = 0; i < 300; ++i) lines << QStringLiteral("Line %1").arg(i);
  TextLabel label(lines.join(QLatin1Char('\n')), style);
  label.setMaxLines(1000);
  label.resize(300, label.heightForWidth(300));
  ASSERT_EQ(label.shownLines(), lines);
  struct Band {
    int top;
    int height;
  };
  for (const Band band : {Band{0, 10}, Band{int(100 * lineHeight) + 3, 30}, Band{label.height() - 5, 5}}) {
    SCOPED_TRACE(band.top);
    TextRecorder recorder(label.size());
    label.render(&recorder, QPoint(0, band.top), QRegion(0, band.top, 300, band.height));
    const int first = int(band.top / lineHeight);
    const int last = int((band.top + band.height - 1) / lineHeight);
    QStringList meeting = lines.mid(first, last - first + 1);
    for (const QString& line : meeting) EXPECT_TRUE(recorder.texts.contains(line)) << line.toStdString();
    const QStringList mayReach = lines.mid(qMax(0, first - 1), last - first + 3);
    QStringList beyond;
    for (const QString& drawn : recorder.texts) {
      if (!mayReach.contains(drawn)) beyond << drawn;
    }
    EXPECT_TRUE(beyond.isEmpty()) << beyond.size() << " lines drawn outside the band";
  }
  // A whole paint draws every line.
  TextRecorder whole(label.size());
  label.render(&whole);
  EXPECT_EQ(whole.texts, lines);
}

// A word far wider than the line breaks where a break anywhere puts it,
// and the places to break it added for the layout's sake are not part of
// the lines.
TEST_F(TextLabelTest, ALongWordBreaksAnywhereAsTheLayoutWouldBreakIt) {
  const TextStyle style{14, 400, 0, 1.55};
  const QString latin = QStringLiteral("abcdefghij").repeated(120);
  const QString hebrew = QStringLiteral("\u05d0\u05d1\u05d2\u05d3\u05d4").repeated(200);
  const QString texts[] = {latin, QStringLiteral("Before it ") + latin + QStringLiteral(" and after it."),
                           hebrew, QStringLiteral("short words only ").repeated(40)};
  for (const QString& text : texts) {
    SCOPED_TRACE(text.left(30).toStdString());
    TextLabel label(text, style);
    label.setMaxLines(1000);
    label.resize(300, label.heightForWidth(300));
    // The lines a layout of the text itself gives.
    const ScaledFont scaled = scaledAppFont(style);
    QTextLayout layout(text, scaled.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList expected;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(300 * scaled.scale);
      expected << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    EXPECT_EQ(label.shownLines().join(u'|').toStdString(), expected.join(u'|').toStdString());
  }
}

// A long word is broken with zero-width spaces, which the family draws
// itself: a word in a script it lacks is laid out in the fallback faces,
// so that its breaks come from the face that draws its letters and each
// of its lines is shaped in one run, not one run per letter.
TEST_F(TextLabelTest, ABrokenWordInAScriptTheFamilyLacksIsShapedWhole) {
  const QString latin = QStringLiteral("abcdefghij").repeated(30);
  const QString hebrew = QStringLiteral("\u05d0\u05d1\u05d2\u05d3\u05d4").repeated(60);
  const QFont font = appFont(TextStyle{14});
  const struct {
    QString text;
    QStringList otherFaces;  // the broken words listed, breaks taken out
  } cases[] = {
      {latin, {}},
      {hebrew, {hebrew}},
      {QStringLiteral("Before ") + latin + QStringLiteral(" and ") + hebrew + QStringLiteral(" after."),
       {hebrew}},
      {QStringLiteral("short words only"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.left(20).toStdString());
    QList<BrokenWord> broken;
    const QString text = withBreaksInLongWords(c.text, &broken);
    QStringList listed;
    QList<QTextLayout::FormatRange> formats;
    for (const BrokenWord& word : wordsInOtherFaces(text, broken, font)) {
      listed << text.mid(word.start, word.length).remove(QChar(kZeroWidthSpace));
      QTextLayout::FormatRange range{int(word.start), int(word.length), {}};
      range.format.setFontFamilies(fontFallbacks());
      formats << range;
    }
    EXPECT_EQ(listed, c.otherFaces);
    // Each line of a broken word is drawn from one face.
    QTextLayout layout(text, font);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(300);
    }
    layout.endLayout();
    for (const BrokenWord& word : broken) {
      const QTextLine inside = layout.lineForTextPosition(int(word.start + word.length / 2));
      EXPECT_EQ(layout.glyphRuns(inside.textStart(), inside.textLength()).size(), 1);
    }
  }
}

// A text ticking in place repaints where its old and its new text are: the
// old text's bounds are those worked out when it was set, one working out a
// tick, and they follow the label's width and alignment.
TEST_F(TextLabelTest, ATickingTextWorksItsBoundsOutOnceAndRepaintsBothTexts) {
  QWidget window;
  auto* label = new TextLabel(QStringLiteral("01:23:45"), TextStyle{16, 600}, &window);
  label->setColour([] { return QColor(Qt::black); });
  label->setGeometry(0, 0, 200, 30);
  window.resize(240, 40);
  window.show();
  QApplication::processEvents();
  QRegion painted;
  struct PaintWatch : QObject {
    QRegion* region;
    explicit PaintWatch(QRegion* r) : region(r) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) *region |= static_cast<QPaintEvent*>(event)->region();
      return false;
    }
  } watch(&painted);
  label->installEventFilter(&watch);
  const auto tick = [&](const QString& text) {
    const QRect before = inkOf(imageOf(label));
    QApplication::processEvents();
    painted = QRegion();
    label->setText(text);
    QApplication::processEvents();
    const QRegion repainted = painted;
    const QRect after = inkOf(imageOf(label));
    EXPECT_TRUE(QRegion(before).subtracted(repainted).isEmpty()) << text.toStdString();
    EXPECT_TRUE(QRegion(after).subtracted(repainted).isEmpty()) << text.toStdString();
    EXPECT_NE(repainted.boundingRect(), label->rect()) << text.toStdString();
  };
  // The same digits in another order: as wide, so only a repaint.
  QStringList ticks;
  QString digits = QStringLiteral("12345");
  for (int i = 0; i < 8 && std::next_permutation(digits.begin(), digits.end()); ++i) {
    ticks << QStringLiteral("0%1:%2:%3").arg(digits.left(1), digits.mid(1, 2), digits.mid(3));
  }
  tick(ticks[0]);
  const int measured = label->boundsMeasured();
  for (int i = 1; i < 5; ++i) tick(ticks[i]);
  EXPECT_EQ(label->boundsMeasured() - measured, 4);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  tick(ticks[5]);
  label->setGeometry(20, 0, 160, 30);
  tick(ticks[6]);
  label->setContentsMargins(0, 0, 10, 0);
  tick(ticks[7]);
}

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
