#include "app/ui/painted_text.h"

#include <QImage>
#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

// A line painted on a white canvas, either by `paint` or, as the
// reference, by the stock drawText of the elided text in the style's font,
// scaled as the style asks.
QImage line(bool stock, const TextStyle& style, const QRectF& box, const QString& text,
            Qt::Alignment alignment, Qt::LayoutDirection direction) {
  QImage image(120, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setLayoutDirection(direction);
  if (!stock) {
    PaintedText(style).paint(p, box, text, Qt::black, alignment);
    p.end();
    return image;
  }
  const ScaledFont font = scaledAppFont(style);
  const qreal s = font.scale;
  p.setFont(font.font);
  p.setPen(Qt::black);
  p.scale(1 / s, 1 / s);
  p.drawText(QRectF(box.left() * s, box.top() * s, box.width() * s, box.height() * s),
             alignment | Qt::TextSingleLine, PaintedText(style).elided(text, box.width()));
  p.end();
  return image;
}

// A text that fits is shaped once and drawn from its layout; it must land
// on exactly the pixels drawText gives it, as must text that is elided,
// wider than its box or special to drawText.
TEST(PaintedText, PaintsEveryLineAsDrawTextDoes) {
  const QString texts[] = {
      QStringLiteral("Tokyo 12"),
      QStringLiteral("香港 4821"),
      QStringLiteral("\U0001F1EF\U0001F1F5"),
      QStringLiteral("مرحبا 7"),
      QStringLiteral("Frankfurt am Main premium line 0042"),
      QStringLiteral("trailing "),
      QStringLiteral("tab\there"),
      QStringLiteral("two\nlines"),
      QStringLiteral("ok"),
  };
  const Qt::Alignment alignments[] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter,
                                      Qt::AlignRight | Qt::AlignBottom, Qt::AlignLeft | Qt::AlignTop};
  for (const TextStyle style : {TextStyle{14, 500}, TextStyle{13.5, 800}, TextStyle{12.5, 400}}) {
    for (const QRectF box : {QRectF(4, 6, 100, 36), QRectF(3.5, 10.25, 60.5, 12)}) {
      for (const QString& text : texts) {
        for (const Qt::Alignment alignment : alignments) {
          for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            SCOPED_TRACE(QStringLiteral("%1 px, box %2 wide, \"%3\", alignment %4, %5")
                             .arg(style.px)
                             .arg(box.width())
                             .arg(text)
                             .arg(int(alignment))
                             .arg(direction == Qt::LeftToRight ? "ltr" : "rtl")
                             .toStdString());
            EXPECT_EQ(line(false, style, box, text, alignment, direction),
                      line(true, style, box, text, alignment, direction));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::app
