/*
 * Assembles a page that does not change after construction: a heading and a note in a column, the
 * column in a glass panel, and the panel held in place by stretches.
 */
#include "app/ui/shell/placeholder_page.h"

#include <QVBoxLayout>

#include "app/ui/glass.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

PlaceholderPage::PlaceholderPage(QString title, QString note, QWidget* parent)
    : QWidget(parent), title_(title) {
  // Copies of the title go to title_ and the object name first, because the heading below moves
  // the string away.
  setObjectName(QStringLiteral("placeholderPage:") + title);
  auto* card = new QWidget;
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* heading = new TextLabel(std::move(title), TextStyle{22, 800});
  heading->setAlignment(Qt::AlignCenter);
  column->addWidget(heading);
  auto* body = new TextLabel(std::move(note), TextStyle{14, 400, 0, 1.5});
  body->setMaxLines(6);
  body->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  body->setColour([] { return QColor::fromRgba(kPalette().inkSoft); });
  column->addWidget(body);
  GlassStyle style;
  style.insets = QMargins(28, 24, 28, 24);
  auto* panel = new GlassPanel(card, style);
  panel->setMaximumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addStretch(1);
  // Centred between stretches rather than by alignment, so the note's
  // height follows the width it is given and wraps instead of clipping.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(panel);
  row->addStretch(1);
  layout->addLayout(row);
  // Two parts below to one above set the card higher than the middle: of 300 spare pixels, 100 go
  // above and 200 below.
  layout->addStretch(2);
}

}  // namespace tarnwick::app
