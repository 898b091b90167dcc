#include "app/screens/plans/plan_content.h"

#include <gtest/gtest.h>

#include <QLayout>
#include <cmath>

#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

TEST(PlanContent, ChoosesFeaturesBlocksOrPlainText) {
  EXPECT_EQ(PlanContent(QStringLiteral("  ")).shown(), PlanContent::Shown::nothing);
  const PlanContent features(QStringLiteral(R"([{"feature":"A","support":true},{"feature":"B"}])"));
  EXPECT_EQ(features.shown(), PlanContent::Shown::features);
  EXPECT_EQ(features.findChildren<RunsText*>().size(), 2);
  const PlanContent blocks(QStringLiteral("<p>Up to <b>200 GB</b></p><hr><p>x</p>"));
  EXPECT_EQ(blocks.shown(), PlanContent::Shown::blocks);
  const auto lines = blocks.findChildren<RunsText*>(QStringLiteral("planLine"));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0]->text(), QStringLiteral("Up to 200 GB"));
  EXPECT_TRUE(lines[0]->runs().value(1).bold);
  // Markup that reads as no blocks falls back to its plain text.
  EXPECT_EQ(PlanContent(QStringLiteral("<p></p><hr>")).shown(), PlanContent::Shown::plain);
}

TEST(PlanContent, LineIconsAndTheirColours) {
  const PlanLine red{{PlanRun{QStringLiteral("Hot"), false}}, PlanIcon::none, true};
  EXPECT_EQ(PlanContent::iconOf(red), Icon::priceTag);
  EXPECT_EQ(PlanContent::iconColourOf(red), kAccent());
  const PlanLine check{{}, PlanIcon::check, false};
  EXPECT_EQ(PlanContent::iconOf(check), Icon::checkCircle);
  EXPECT_EQ(PlanContent::iconColourOf(check), kGood());
  const PlanLine bolt{{}, PlanIcon::bolt, false};
  EXPECT_EQ(PlanContent::iconColourOf(bolt), kAccent());
  EXPECT_EQ(PlanContent::iconOf(PlanLine{}), std::nullopt);
}

TEST(PlanContent, RunsWrapAndGrowWithNarrowerWidths) {
  RunsText text({PlanRun{QStringLiteral("A long feature line that has to wrap "), false},
                 PlanRun{QStringLiteral("with a bold tail"), true}},
                TextStyle{13, 400, 0, 1.45}, 800, [] { return kInk(); });
  const int wide = text.heightForWidth(2000);
  EXPECT_NEAR(wide, 13 * 1.45, 1.0);
  EXPECT_GT(text.heightForWidth(80), wide * 3);
}

TEST(PlanContent, ALineIsLaidOutOncePerWidthNotPerPaint) {
  RunsText text({PlanRun{QString(400, u'w'), false}}, TextStyle{13, 400, 0, 1.45}, 800,
                [] { return kInk(); });
  text.resize(320, text.heightForWidth(320));
  const int height = text.heightForWidth(320);
  const int built = text.layoutsBuilt();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(text.heightForWidth(320), height);
    (void)text.sizeHint();
    text.grab(QRect(0, 0, 320, 40));
  }
  // The size hint's width and the shown width: each laid out once.
  EXPECT_LE(text.layoutsBuilt(), built + 1);
  // Another width is laid out anew and answers for itself.
  EXPECT_LT(text.heightForWidth(640), height);
}

QString repeatedTo(const QString& piece, qsizetype size) {
  QString text;
  while (text.size() < size) text += piece;
  return text.left(size);
}

// A line as long as a description may be shows the lines a card can hold,
// the last one cut with an ellipsis, at every width and however it reads;
// a line that ends within them shows whole.
TEST(PlanContent, AHugeLineShowsItsFirstLinesAndAnEllipsis) {
  const TextStyle style{13, 400, 0, 1.45};
  const double full = RunsText::kMaxLines * 13 * 1.45;
  const struct {
    const char* what;
    QList<PlanRun> runs;
    bool cut;
  } cases[] = {
      {"no blank", {PlanRun{QString(kMaxDescription, u'w'), false}}, true},
      {"Hebrew and Latin", {PlanRun{repeatedTo(QStringLiteral("שלום plan עולם 200GB "), kMaxDescription), false}}, true},
      {"bold tail", {PlanRun{QStringLiteral("Up to "), false}, PlanRun{QString(kMaxDescription, u'x'), true}}, true},
      {"surrogate pairs", {PlanRun{repeatedTo(QStringLiteral("\U0001F600"), kMaxDescription), false}}, true},
      {"one line break too many", {PlanRun{repeatedTo(QStringLiteral("a\n"), 2 * RunsText::kMaxLines + 1), false}}, true},
      {"line breaks as many as the lines", {PlanRun{repeatedTo(QStringLiteral("a\n"), 2 * RunsText::kMaxLines), false}}, false},
  };
  for (const auto& c : cases) {
    RunsText text(c.runs, style, 800, [] { return kInk(); });
    for (const int width : {160, 320, 640}) {
      const QStringList lines = text.shownLines(width);
      ASSERT_EQ(lines.size(), RunsText::kMaxLines) << c.what << " at " << width;
      EXPECT_EQ(lines.last().endsWith(QChar(u'\u2026')), c.cut) << c.what << " at " << width;
      EXPECT_NEAR(text.heightForWidth(width), full, 1) << c.what << " at " << width;
      EXPECT_LE(lines.join(QString()).size(), RunsText::kMaxLines * TextLabel::kMaxLineChars) << c.what;
    }
    // Painted without a fault at a width never asked about.
    text.resize(250, text.heightForWidth(250));
    EXPECT_FALSE(text.grab().isNull()) << c.what;
  }
}

// However many blocks a description reads as, a card builds the first
// kMaxBlocks of them and then an ellipsis, and nothing for the rest; one
// that fits shows whole.
TEST(PlanContent, ACardHoldsAtMostItsBlocksThenAnEllipsis) {
  const int most = PlanContent::kMaxBlocks;
  const QString feature = QStringLiteral(R"({"feature":"a","support":true})");
  const auto features = [&](int n) { return QStringLiteral("[") + QStringList(n, feature).join(u',') + u']'; };
  const auto full = [](const QString& piece) { return repeatedTo(piece, kMaxDescription / piece.size() * piece.size()); };
  const struct {
    const char* what;
    QString description;
    int blocks;
    bool more;
  } cases[] = {
      {"as many paragraphs as a card holds", QStringLiteral("<p>ab</p>").repeated(most), most, false},
      {"one paragraph more", QStringLiteral("<p>ab</p>").repeated(most + 1), most, true},
      {"64 KiB of paragraphs", full(QStringLiteral("<p>ab</p>")), most, true},
      {"64 KiB of unclosed list items", full(QStringLiteral("<li>ab")), most, true},
      {"64 KiB of headings", full(QStringLiteral("<h3>a</h3>")), most, true},
      {"as many features as a card holds", features(most), most, false},
      {"a feature list of thousands", features(2000), most, true},
      {"a divider where the cut falls is left out",
       QStringLiteral("<p>a</p>").repeated(most - 1) + QStringLiteral("<hr><p>b</p>"), most - 1, true},
  };
  for (const auto& c : cases) {
    const PlanContent content(c.description);
    const QLayout* column = content.layout();
    ASSERT_EQ(column->count(), c.blocks + (c.more ? 1 : 0)) << c.what;
    const QWidget* last = column->itemAt(column->count() - 1)->widget();
    const bool ellipsis = last->objectName() == QStringLiteral("planMore");
    EXPECT_EQ(ellipsis, c.more) << c.what;
    if (ellipsis) {
      EXPECT_EQ(last->findChild<TextLabel*>()->text(), QStringLiteral("\u2026")) << c.what;
    }
    // A handful of widgets a block, not one more for the blocks left out.
    EXPECT_LE(content.findChildren<QWidget*>().size(), 8 * (most + 1)) << c.what;
  }
}

}  // namespace
}  // namespace tarnwick::app
