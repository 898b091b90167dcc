#include "app/screens/home/cards/right_column.h"

#include <QVBoxLayout>

#include "app/connection/screen_connection.h"
#include "app/l10n/app_loc.h"
#include "app/nodes/node_regions.h"
#include "app/panel/plan_format.h"
#include "app/screens/home/cards/home_format.h"
#include "app/screens/home/cards/info_cards.h"
#include "app/screens/home/cards/node_card.h"

namespace tarnwick::app {

HomeRightColumn::HomeRightColumn(std::shared_ptr<ScreenConnection> connection, RightColumnActions actions,
                                 QWidget* parent)
    : QWidget(parent),
      connection_(std::move(connection)),
      actions_(std::move(actions)),
      node_(new NodeCard),
      sub_(new HomeSubCard),
      device_(new DeviceCard),
      speed_(new SpeedCards) {
  setObjectName(QStringLiteral("homeRightColumn"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(node_);
  column->addWidget(sub_);
  column->addWidget(speed_);
  column->addWidget(device_);
  column->addStretch(0);
}

QString HomeRightColumn::nodeSubtitle(const ScreenConnection& c) {
  if (const std::optional<QString> running = c.runningNodeIfStale()) {
    if (*running == c.nodeName()) return L().homeNodeSubNextConn();
    return L().homeNodeSubStillUsing(arg::ServerName{*running});
  }
  if (!c.autoFastest() || c.userPicked()) return L().homeNodeSubManual();
  return L().homeNodeSubAuto();
}

std::optional<int> HomeRightColumn::currentDelay(const ScreenConnection& c) {
  const QStringList tags = c.nodeTags();
  const int selected = c.selected();
  if (selected < 0 || selected >= tags.size()) return std::nullopt;
  const QMap<QString, int> delays = c.delays();
  const auto it = delays.constFind(tags[selected]);
  if (it == delays.constEnd()) return std::nullopt;
  return *it;
}

void HomeRightColumn::sync(const RightColumnState& state) {
  const ScreenConnection& c = *connection_;
  const std::optional<AirportSession> session = c.session();
  const bool hasPlanCard = state.wide && c.airportMode() && session.has_value();
  const bool fillMode = state.fill && hasPlanCard;
  const QList<ProxyNode>& nodes = c.nodes();
  const int selected = c.selected();
  const bool inRange = selected >= 0 && selected < nodes.size();

  NodeCardData node;
  node.label = L().homeCurrentServer();
  node.name = c.nodeName();
  if (inRange) {
    const QStringList codes = nodeRegionCodes(nodes);
    const QString code = codes.value(selected);
    if (!code.isEmpty()) node.regionCode = code;
  }
  node.subtitle = nodeSubtitle(c);
  node.delay = currentDelay(c);
  node.pending = inRange && c.isLatencyPending(selected);
  node.onTap = nodes.isEmpty() ? actions_.recoverNoNodes : actions_.openNodeSheet;
  node.wide = state.wide;
  node.fill = fillMode;
  node_->set(node);

  sub_->setVisible(hasPlanCard);
  device_->setVisible(hasPlanCard);
  if (hasPlanCard) {
    const AirportSession& s = *session;
    const bool none = planHasNone(s);
    HomeSubCardData sub;
    sub.onUpdate = c.airportMode() ? actions_.updateSub : std::function<void()>{};
    sub.refreshing = state.refreshing;
    sub.updateEnabled = !c.subUpdateBlocked();
    sub.title = none ? L().homeNoPlanYet() : (s.planName.isEmpty() ? L().meSubscribePlan() : s.planName);
    sub.usedText = formatPlanGb(s.used);
    sub.totalText = formatPlanGb(s.total);
    sub.usedFraction = s.total < 1 ? 0.0 : static_cast<double>(s.used) / static_cast<double>(s.total);
    sub.nodeCount = static_cast<int>(nodes.size());
    if (!none) sub.expiryLine = homePlanExpireLine(s.expiredAt);
    sub.onManage = actions_.openSubscription;
    sub.hasPlan = !none;
    sub.fill = fillMode;
    sub_->set(sub);

    DeviceCardData device;
    const qint64 alive = c.aliveIp().value_or(0);
    constexpr qint64 kMaxCount = std::numeric_limits<int>::max();
    device.online = static_cast<int>(qBound<qint64>(0, alive, kMaxCount));
    if (const std::optional<qint64> limit = c.deviceLimit()) {
      device.limit = static_cast<int>(qBound<qint64>(0, *limit, kMaxCount));
    }
    device.onTap = actions_.devicesInfo;
    device.detail = state.wide && !state.tight;
    device.fill = fillMode;
    device_->set(device);
  }

  speed_->set(SpeedCardsData{formatSpeed(c.downRate()), formatSpeed(c.upRate()), c.downHistory(), c.upHistory(),
                             state.wide, fillMode});

  // In fill mode the cards share the column's height 140 : 150 : 113 :
  // (95 tight, else 138); otherwise each keeps its natural height.
  auto* column = static_cast<QVBoxLayout*>(layout());
  column->setStretchFactor(node_, fillMode ? 140 : 0);
  column->setStretchFactor(sub_, fillMode ? 150 : 0);
  column->setStretchFactor(speed_, fillMode ? 113 : 0);
  column->setStretchFactor(device_, fillMode ? (state.tight ? 95 : 138) : 0);
  column->setStretch(column->count() - 1, fillMode ? 0 : 1);
  for (QWidget* card : {static_cast<QWidget*>(node_), static_cast<QWidget*>(sub_), static_cast<QWidget*>(speed_),
                        static_cast<QWidget*>(device_)}) {
    card->setSizePolicy(QSizePolicy::Preferred, fillMode ? QSizePolicy::Ignored : QSizePolicy::Fixed);
  }
}

}  // namespace tarnwick::app
