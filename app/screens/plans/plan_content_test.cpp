#include "app/screens/plans/plan_content.h"

#include <gtest/gtest.h>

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
  RunsText text({PlanRun{QString(60000, u'w'), false}}, TextStyle{13, 400, 0, 1.45}, 800,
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

}  // namespace
}  // namespace tarnwick::app
