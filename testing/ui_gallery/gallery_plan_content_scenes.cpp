// Plan descriptions as the plan cards show them: a rich markup description
// with a header box, icons, a highlighted line and dividers, and a JSON
// feature list; and lines far longer than a card shows (one without a
// blank, one of Hebrew mixed with Latin), each cut after its last shown
// line with an ellipsis; and descriptions of far more blocks than a card
// shows (list items, feature rows), each cut after its last shown block
// with an ellipsis.

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/screens/plans/plan_content.h"
#include "app/ui/glass.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

const char* kRich = R"(<div class="subscription-container"><span class="subscription-text">进阶套餐</span>
<svg><text>推荐</text></svg><span class="price-text">&yen;30</span><div class="recommend-text">每月 / 约 ¥1 一天</div></div>
<ul><li><i class="fa fa-bolt"></i> 高速线路,<b>不限速</b></li>
<li><i class="fa fa-users"></i> 最多 3 台设备同时在线</li>
<li><i class="fa fa-clock"></i> 有效期 30 天</li>
<li><i class="fa fa-times"></i> 不含游戏加速</li></ul>
<div class="grey-line"></div>
<p style="color:#d00000">限时优惠:首月半价</p>
<p>流量每月重置 &middot; 到期前 3 天提醒</p>)";

const char* kJson =
    R"([{"feature":"200 GB monthly data","support":true},{"feature":"Streaming unlocked","support":true},)"
    R"({"feature":"Dedicated IP","support":false},{"feature":"Priority support"}])";

QWidget* cardsScene(QSize size, const QStringList& texts) {
  auto* body = new QWidget;
  auto* row = new QBoxLayout(size.width() < 700 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, body);
  row->setContentsMargins(20, 18, 20, 18);
  row->setSpacing(16);
  for (const QString& text : texts) {
    auto* card = app::brandCard(new app::PlanContent(text), QMargins(16, 14, 16, 14));
    row->addWidget(card, 1, Qt::AlignTop);
  }
  return new app::AuroraBackground(body);
}

QString longLines() {
  QString blankless = QStringLiteral("<p><b>Up to</b> ");
  while (blankless.size() < 30 * 1000) blankless += QStringLiteral("unlimited-traffic-");
  QString mixed = QStringLiteral("<li><i class=\"fa fa-globe\"></i> ");
  while (mixed.size() < 30 * 1000) mixed += QStringLiteral("שלום plan עולם 200 GB מהירות ");
  return blankless + QStringLiteral("</p>") + mixed + QStringLiteral("</li><p>Renews monthly</p>");
}

QStringList manyBlocks() {
  QString items = QStringLiteral("<ul>");
  QString features = QStringLiteral("[");
  for (int i = 1; i <= 400; ++i) {
    items += QStringLiteral("<li><i class=\"fa fa-globe\"></i> 线路 %1</li>").arg(i);
    features += QStringLiteral(R"({"feature":"Feature %1","support":%2},)").arg(i).arg(i % 3 ? "true" : "false");
  }
  features.chop(1);
  return {items + QStringLiteral("</ul>"), features + u']'};
}

}  // namespace

void registerPlanContentScenes() {
  addScene(Scene{QStringLiteral("plan_content"), [](QSize size) {
                   return cardsScene(size, {QString::fromUtf8(kRich), QString::fromUtf8(kJson)});
                 }});
  addScene(Scene{QStringLiteral("plan_content_long_lines"),
                 [](QSize size) { return cardsScene(size, {longLines()}); }});
  addScene(Scene{QStringLiteral("plan_content_many_blocks"),
                 [](QSize size) { return cardsScene(size, manyBlocks()); }});
}

}  // namespace tarnwick::gallery
