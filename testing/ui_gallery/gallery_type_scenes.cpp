// The scenes of the kit's type and fine lines: a specimen of every weight
// at every size the screens use with a line of Latin punctuation, and the
// window chrome with page headers, pills, a progress bar and spinners, where
// sharpness at a pixel ratio of 1 shows first.

#include <QGridLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/ui/controls.h"
#include "app/ui/page_header.h"
#include "app/ui/shell/window_title_bar.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

using app::TextLabel;
using app::TextStyle;

TextLabel* soft(TextLabel* label) {
  label->setColour([] { return QColor::fromRgba(app::kPalette().inkSoft); });
  return label;
}

// Rows of sizes, columns of weights: each cell names its size and weight in
// the weight's own face.
QWidget* typeScene(QSize size) {
  auto* page = new Page;
  auto* column = new QVBoxLayout(page);
  const int side = size.width() < 760 ? 14 : 32;
  column->setContentsMargins(side, 18, side, 18);
  column->setSpacing(8);
  column->addWidget(new TextLabel(QStringLiteral("字体 Type · TarnSerif"), TextStyle{22, 800}));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(size.width() < 760 ? 6 : 14);
  grid->setVerticalSpacing(3);
  const int weights[] = {400, 500, 600, 700, 800, 900};
  const qreal sizes[] = {10.5, 11.5, 12.5, 13, 13.5, 14, 14.5, 15.5, 16, 17, 20, 22, 26};
  const bool narrow = size.width() < 760;
  for (int c = 0; c < 6; ++c) {
    const int w = weights[c];
    grid->addWidget(soft(new TextLabel(QStringLiteral("%1→%2").arg(w).arg(app::drawnWeight(w)),
                                       TextStyle{11.5, 400})),
                    0, c + 1);
  }
  int row = 1;
  for (const qreal px : sizes) {
    auto* label = soft(new TextLabel(QString::number(px), TextStyle{11.5, 400}));
    label->setMinimumWidth(label->sizeHint().width());
    grid->addWidget(label, row, 0);
    for (int c = 0; c < 6; ++c) {
      const QString sample = narrow ? QStringLiteral("枭Ag") : QStringLiteral("枭舟 Tarn 连");
      grid->addWidget(new TextLabel(sample, TextStyle{px, weights[c]}), row, c + 1);
    }
    ++row;
  }
  column->addLayout(grid);
  // Latin punctuation in its Latin forms inside Latin text.
  column->addSpacing(8);
  for (const int w : {400, 800}) {
    column->addWidget(new TextLabel(
        QStringLiteral("\u201CYou\u2019re all set,\u201D \u2018quoted\u2019 \u2022 bullet \u2014 "
                       "\u4E2D\u6587\u201C\u5F15\u53F7\u201D"),
        TextStyle{16, w}));
  }
  column->addStretch();
  return page;
}

// The title bar over page headers: the double rule, pills of both kinds,
// the mini button, a progress bar and spinners (reduced motion keeps them
// turning; a shot shows the arc where it starts).
QWidget* headerScene(QSize size) {
  auto* page = new Page;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new app::WindowTitleBar(QStringLiteral("枭舟")));
  auto* body = new QVBoxLayout;
  const int side = size.width() < 760 ? 16 : 40;
  body->setContentsMargins(side, 24, side, 24);
  body->setSpacing(18 + app::PageHeader::kRuleRoom);
  body->addWidget(new app::PageHeader(QStringLiteral("订阅 Subscription"),
                                      QStringLiteral("12.5 px inkSoft · 一行 one line"), nullptr,
                                      new app::HeaderPill(QStringLiteral("有效 Active"), true)));
  body->addWidget(new app::PageHeader(QStringLiteral("套餐 Plans"), QStringLiteral("Expiring soon"),
                                      nullptr,
                                      new app::HeaderPill(QStringLiteral("7 天后到期"), false)));
  body->addWidget(new app::PageHeader(
      QStringLiteral("首页 Home"), QString(),
      soft(new TextLabel(QStringLiteral("notice bar · middle view"), TextStyle{13})),
      new app::MiniGradientButton(QStringLiteral("续费 Renew"), [] {})));
  auto* progress = new QProgressBar;
  progress->setTextVisible(false);
  progress->setValue(40);
  body->addWidget(progress);
  auto* spinners = new QHBoxLayout;
  spinners->setSpacing(24);
  spinners->addWidget(new app::Spinner(20, 2.4));
  spinners->addWidget(new app::Spinner(36, 3.6, [] { return app::kAccent(); }));
  spinners->addStretch();
  body->addLayout(spinners);
  body->addStretch();
  column->addLayout(body, 1);
  return page;
}

}  // namespace

void registerTypeScenes() {
  addScene(Scene{QStringLiteral("kit_type"), typeScene});
  addScene(Scene{QStringLiteral("kit_header"), headerScene});
}

}  // namespace tarnwick::gallery
