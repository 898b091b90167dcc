/*
 * Builds the home page's server card once and refills it on each set(). The constructor stacks a
 * header, the server's main row and a latency row in a BlockColumn, then passes its data through
 * set(), so first and later values take the same path. Both layouts share these widgets: narrow
 * shows the delay as a badge beside the name, wide hides that badge and shows the latency row.
 */
#include "app/screens/home/cards/node_card.h"

#include "app/l10n/app_loc.h"
#include "app/nodes/node_regions.h"
#include "app/screens/home/cards/card_parts.h"
#include "app/screens/home/cards/home_format.h"
#include "app/screens/home/cards/info_cards.h"
#include "app/screens/nodes/delay_badge.h"
#include "app/screens/nodes/region_badge.h"
#include "app/ui/glass.h"
#include "app/ui/icons.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

using namespace card_parts;

NodeCard::NodeCard(NodeCardData data, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("homeNodeCard"));
  content_ = new QWidget;
  column_ = std::make_unique<BlockColumn>(columnLayout(content_));
  // The insets depend on the layout, so they are the content's margins.
  card_ = cardFrame(this, content_, QMargins());

  auto* header = row();
  label_ = label(TextStyle{12}, inkSoft);
  change_ = label(TextStyle{12.5, 700}, [] { return kAccent(); });
  // A fixed size keeps this text whole; the label beside it has the stretch and takes the width
  // that is left.
  change_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  rowLayout(header)->addWidget(label_, 1);
  rowLayout(header)->addSpacing(8);
  rowLayout(header)->addWidget(change_);
  rowLayout(header)->addWidget(new IconView(Icon::chevronRight, 18, [] { return kAccent(); }));
  column_->add(header);

  auto* main = row();
  region_ = new RegionBadge(QString(), std::nullopt, [] { return kAccentSoft(); }, 4,
                            [] { return kAccent(); });
  rowLayout(main)->addWidget(region_);
  rowLayout(main)->addSpacing(12);
  auto* texts = new QWidget;
  auto* textsLayout = columnLayout(texts);
  // This stretch and the one after the subtitle keep the two texts centred in the row's height.
  textsLayout->addStretch();
  name_ = label(TextStyle{15.5, 800}, [] { return kInk(); });
  name_->setObjectName(QStringLiteral("homeNodeName"));
  textsLayout->addWidget(name_);
  textsLayout->addSpacing(2);
  subtitle_ = label(TextStyle{12}, inkSoft);
  subtitle_->setObjectName(QStringLiteral("homeNodeSubtitle"));
  textsLayout->addWidget(subtitle_);
  textsLayout->addStretch();
  rowLayout(main)->addWidget(texts, 1);
  // A widget and not a layout spacing, because set() has to hide the gap together with the side
  // badge.
  sideGap_ = new QWidget;
  sideGap_->setFixedWidth(8);
  rowLayout(main)->addWidget(sideGap_);
  sideBadge_ = new DelayBadge(std::nullopt, false, false);
  rowLayout(main)->addWidget(sideBadge_, 0, Qt::AlignVCenter);
  column_->add(main, 10);

  // The divider is part of this block, so rule and latency disappear together in the narrow
  // layout.
  latencyRow_ = new QWidget;
  auto* latencyLayout = columnLayout(latencyRow_);
  latencyLayout->addWidget(new Divider);
  latencyLayout->addSpacing(11);
  auto* latency = row();
  signal_ = new IconView(Icon::signal, 16, inkSoft);
  rowBadge_ = new DelayBadge(std::nullopt, false, true);
  word_ = label(TextStyle{12}, inkSoft);
  word_->setObjectName(QStringLiteral("homeNodeDelayWord"));
  word_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  rowLayout(latency)->addWidget(signal_);
  rowLayout(latency)->addSpacing(7);
  rowLayout(latency)->addWidget(rowBadge_, 0, Qt::AlignVCenter);
  rowLayout(latency)->addStretch(1);
  rowLayout(latency)->addWidget(word_);
  latencyLayout->addWidget(latency);
  column_->add(latencyRow_, 13);

  set(std::move(data));
}

// Defined where info_cards.h has made BlockColumn a complete type, which the unique_ptr needs to
// delete it.
NodeCard::~NodeCard() = default;

// Reads data_, so set() has to store the new data before calling it. A name that is nothing but a
// flag would come out empty, and then the full name is used.
QString NodeCard::shownName() const {
  const QString bare = nameWithoutFlag(data_.name);
  return bare.isEmpty() ? data_.name : bare;
}

void NodeCard::set(NodeCardData data) {
  // The signal icon's tint follows the delay: repainted only when that moves.
  const bool tintChanged =
      !signalTinted_ || data.delay != data_.delay || data.pending != data_.pending;
  // Comes after the comparison above, which needs the old delay and pending state, and before the
  // lines below, which read the new ones.
  data_ = std::move(data);
  setTap(card_, data_.onTap);
  content_->setContentsMargins(
      data_.wide ? QMargins(16, 13, 16, 14) : QMargins(13, 13, 13, 13));
  label_->setText(data_.label);
  change_->setText(L().homeNodeChange());
  region_->setServer(data_.name, data_.regionCode);
  name_->setText(shownName());
  subtitle_->setText(data_.subtitle);
  sideGap_->setVisible(!data_.wide);
  sideBadge_->setVisible(!data_.wide);
  sideBadge_->setDelay(data_.delay, data_.pending);
  // Goes through the column so that the 13 px gap before the row is hidden with it; hiding the
  // widget alone would leave the gap.
  column_->setBlockVisible(latencyRow_, data_.wide);
  const std::optional<int> delay = data_.delay;
  const bool pending = data_.pending;
  // The colour function holds copies of the two values, so it must be replaced when either
  // changes. signalTinted_ forces the first call through even if the new values equal the initial
  // ones.
  if (tintChanged) {
    signal_->setColour([delay, pending] { return DelayBadge::tintFor(delay, pending); });
    signalTinted_ = true;
  }
  rowBadge_->setDelay(data_.delay, data_.pending);
  word_->setText(delayWord(data_.delay, data_.pending));
  column_->setFill(data_.fill);
}

}  // namespace tarnwick::app
