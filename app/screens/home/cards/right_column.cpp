/*
 * Builds the home page's cards once and afterwards only refills them. sync() reads the connection,
 * works out which parts apply (a plan card needs a wide layout, panel mode and a session), hands
 * each shown card a freshly built data struct, and then sets gaps, stretches and size policies.
 * The wrappers in drops_ are addressed by position, so the constructor's order and the indexes in
 * sync() must change together. syncSpeeds() reuses the layout flags that sync() stored, which lets
 * the traffic card be refreshed alone.
 */
#include "app/screens/home/cards/right_column.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "app/connection/screen_connection.h"
#include "app/l10n/app_loc.h"
#include "app/async/spawn.h"
#include "app/ui/fonts.h"
#include "app/panel/plan_format.h"
#include "app/screens/home/cards/home_format.h"
#include "app/screens/home/cards/info_cards.h"
#include "app/screens/home/cards/node_card.h"
#include "app/screens/home/cards/card_parts.h"
#include "app/ui/glass.h"
#include "app/ui/page_header.h"
#include "app/ui/press_effects.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

using card_parts::inkSoft;

// The manual subscription field: borderless, 12 px, the hint in inkSoft;
// its colours follow the palette.
class SubUrlEditor : public QLineEdit {
 public:
  SubUrlEditor() {
    setObjectName(QStringLiteral("homeSubUrl"));
    setFrame(false);
    setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; }"));
    setFont(appFont(TextStyle{12}));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    recolour();
    paletteNotifier().listen(this, [this](const AppPalette&) { recolour(); });
  }

 private:
  // Starts from the field's current palette, so roles not set here keep their values, and reads
  // the ink colours afresh on each call.
  void recolour() {
    QPalette p = palette();
    p.setColor(QPalette::Text, kInk());
    p.setColor(QPalette::PlaceholderText, inkSoft());
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
  }
};

}  // namespace

PhoneLine::PhoneLine(Icon icon, QWidget* parent) : QWidget(parent) {
  QWidget* line = card_parts::row();
  QHBoxLayout* row = card_parts::rowLayout(line);
  // The colour goes in as a function, not as a fixed value.
  row->addWidget(new IconView(icon, 15, inkSoft));
  row->addSpacing(7);
  text_ = card_parts::label(TextStyle{12.5}, inkSoft);
  text_->setMaxLines(1);
  // The only stretch in the row: the text takes the spare width and pushes the action and chevron
  // to the right edge.
  row->addWidget(text_, 1);
  row->addSpacing(8);
  action_ = card_parts::label(TextStyle{12.5, 700}, kAccent);
  row->addWidget(action_);
  chevron_ = new IconView(Icon::chevronRight, 17, kAccent);
  row->addWidget(chevron_);
  ink_ = new InkWell(line, {}, 4, QMargins(4, 12, 4, 0));
  auto* layout = card_parts::columnLayout(this);
  layout->addWidget(ink_);
}

// An empty action hides both the label and the chevron. The accessible name joins what is shown,
// so "2 devices" with the action "Help" becomes "2 devices, Help".
void PhoneLine::set(const QString& text, const QString& action, std::function<void()> onTap) {
  text_->setText(text);
  const bool withAction = !action.isEmpty();
  action_->setText(action);
  action_->setVisible(withAction);
  chevron_->setVisible(withAction);
  setAccessibleNameIfNew(this, withAction ? text + QStringLiteral(", ") + action : text);
  ink_->setOnTap(std::move(onTap));
}

HomeRightColumn::HomeRightColumn(std::shared_ptr<ScreenConnection> connection, RightColumnActions actions,
                                 QWidget* parent)
    : QWidget(parent),
      connection_(std::move(connection)),
      actions_(std::move(actions)),
      node_(new NodeCard),
      sub_(new HomeSubCard),
      device_(new DeviceCard),
      speed_(new SpeedCards),
      subField_(new SubUrlEditor),
      subButton_(new MiniGradientButton(L().homeUpdate(), {})),
      phoneDevice_(new PhoneLine(Icon::devices)),
      phoneSub_(new PhoneLine(Icon::document)) {
  setObjectName(QStringLiteral("homeRightColumn"));
  phoneDevice_->setObjectName(QStringLiteral("homePhoneDeviceLine"));
  phoneSub_->setObjectName(QStringLiteral("homePhoneSubLine"));
  subButton_->setObjectName(QStringLiteral("homeSubUpdate"));
  // The manual subscription row: a dense field and the update button.
  QWidget* subLine = card_parts::row();
  card_parts::rowLayout(subLine)->addWidget(subField_, 1);
  card_parts::rowLayout(subLine)->addSpacing(8);
  card_parts::rowLayout(subLine)->addWidget(subButton_);
  GlassStyle subStyle;
  subStyle.radius = 4;
  subStyle.insets = QMargins(14, 6, 8, 6);
  subRow_ = new GlassPanel(subLine, subStyle);
  subRow_->setObjectName(QStringLiteral("homeSubRow"));
  // Remembers what the field was given, so the first sync() leaves it alone unless the stored URL
  // has changed. It must read the member: the constructor's parameter has already been moved from.
  subUrlShown_ = connection_->subUrl();
  subField_->setText(subUrlShown_);

  // Each card enters in its turn; the gaps are the column's own.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The number is the card's turn in the entrance, not its place: the manual row shares turn 3
  // with the traffic card. The places in drops_ are 0 server, 1 plan, 2 traffic, 3 devices, 4
  // manual row.
  const QList<std::pair<int, QWidget*>> entries = {
      {1, node_}, {2, sub_}, {3, speed_}, {4, device_}, {3, subRow_}};
  for (const auto& [index, card] : entries) {
    auto* drop = new PaperDrop(index, card);
    drops_.append(drop);
    column->addWidget(drop);
  }
  column->addWidget(phoneDevice_);
  column->addWidget(phoneSub_);
  // Must stay the last item, because sync() finds this stretch at count() - 1.
  column->addStretch(0);
}

// With 3 online and a limit of 5 both numbers appear; a missing, zero or negative limit leaves the
// online count alone. Values are bounded as 64-bit numbers before the cast, so a huge count cannot
// wrap and a negative one becomes 0.
std::optional<QString> HomeRightColumn::deviceText(const ScreenConnection& c) {
  if (!c.airportMode()) return std::nullopt;
  const std::optional<qint64> alive = c.aliveIp();
  if (!alive) return std::nullopt;
  constexpr qint64 kMaxCount = std::numeric_limits<int>::max();
  const int online = static_cast<int>(qBound<qint64>(0, *alive, kMaxCount));
  const std::optional<qint64> limit = c.deviceLimit();
  if (limit && *limit > 0) {
    return L().homeDevicesCount(arg::DevicesOnline{online},
                                arg::DeviceLimit{static_cast<int>(qMin(*limit, kMaxCount))});
  }
  return L().homeDevicesOnlineCount(arg::DevicesOnline{online});
}

// A stale running server is checked first and outranks how the selection was made. If it has the
// same name as the selected one, naming it would only repeat the card, so the next-connection text
// is used.
QString HomeRightColumn::nodeSubtitle(const ScreenConnection& c) {
  if (const std::optional<QString> running = c.runningNodeIfStale()) {
    if (*running == c.nodeName()) return L().homeNodeSubNextConn();
    return L().homeNodeSubStillUsing(arg::ServerName{*running});
  }
  if (!c.autoFastest() || c.userPicked()) return L().homeNodeSubManual();
  return L().homeNodeSubAuto();
}

// The index is checked against the tags, and the result is looked up by tag: selected 1 in a, b, c
// reads the entry for "b". A negative value, a failed test, is returned as it is; only a missing
// entry gives none.
std::optional<int> HomeRightColumn::currentDelay(const ScreenConnection& c) {
  const QStringList tags = c.nodeTags();
  const int selected = c.selected();
  if (selected < 0 || selected >= tags.size()) return std::nullopt;
  // One local map for both iterators, since constFind() and constEnd() may only be compared on the
  // same map.
  const QMap<QString, int> delays = c.delays();
  const auto it = delays.constFind(tags[selected]);
  if (it == delays.constEnd()) return std::nullopt;
  return *it;
}

void HomeRightColumn::syncSpeeds() {
  const ScreenConnection& c = *connection_;
  speed_->set(SpeedCardsData{formatSpeed(c.downRate()), formatSpeed(c.upRate()), c.downHistory(), c.upHistory(),
                             speedWide_, speedFill_});
}

void HomeRightColumn::sync(const RightColumnState& state) {
  const ScreenConnection& c = *connection_;
  const std::optional<AirportSession> session = c.session();
  const bool hasPlanCard = state.wide && c.airportMode() && session.has_value();
  // The height shares count on the plan and device cards, so a request to fill is ignored without
  // them.
  const bool fillMode = state.fill && hasPlanCard;
  const QList<ProxyNode>& nodes = c.nodes();
  const int selected = c.selected();
  const bool inRange = selected >= 0 && selected < nodes.size();

  NodeCardData node;
  node.label = L().homeCurrentServer();
  node.name = c.nodeName();
  if (inRange) {
    // A region can come from the other nodes at the same endpoint, so the
    // codes are worked out for the whole list, once per list.
    const QString code = c.regionCodes().value(selected);
    if (!code.isEmpty()) node.regionCode = code;
  }
  node.subtitle = nodeSubtitle(c);
  node.delay = currentDelay(c);
  node.pending = inRange && c.isLatencyPending(selected);
  // Depends on the list being empty, not on the selection: an index out of range with servers
  // present still opens the picker.
  node.onTap = nodes.isEmpty() ? actions_.recoverNoNodes : actions_.openNodeSheet;
  node.wide = state.wide;
  node.fill = fillMode;
  node_->set(node);

  // Card and wrapper are both switched: hiding the wrapper frees its space in the column, while
  // isHidden() on the card reports only the card's own flag.
  sub_->setVisible(hasPlanCard);
  device_->setVisible(hasPlanCard);
  drops_[1]->setVisible(hasPlanCard);
  drops_[3]->setVisible(hasPlanCard);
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
    // The guard avoids dividing by zero when there is no quota, and the casts avoid integer
    // division: 9 of 10 gives 0.9, not 0.
    sub.usedFraction = s.total < 1 ? 0.0 : static_cast<double>(s.used) / static_cast<double>(s.total);
    sub.nodeCount = static_cast<int>(nodes.size());
    if (!none) sub.expiryLine = homePlanExpireLine(s.expiredAt);
    sub.onManage = actions_.openSubscription;
    sub.hasPlan = !none;
    sub.fill = fillMode;
    sub_->set(sub);

    DeviceCardData device;
    // A missing count shows as 0 on this card, whereas the narrow line disappears when
    // deviceText() gives none.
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

  // Both flags must be stored before syncSpeeds(), which reads them.
  speedWide_ = state.wide;
  speedFill_ = fillMode;
  syncSpeeds();

  // Without panel bases: the manual subscription row below the speed card.
  const bool manual = !c.airportMode();
  drops_[4]->setVisible(manual);
  if (manual) {
    // The field follows the stored URL whenever that changes (an update
    // stores what it used); what the user is typing stays until then.
    if (const QString stored = c.subUrl(); stored != subUrlShown_) {
      subUrlShown_ = stored;
      subField_->setText(stored);
    }
    const bool updating = c.subUpdating();
    // Stays empty while an update runs, so the button cannot start a second one.
    std::function<void()> update;
    if (!updating) {
      const std::shared_ptr<ScreenConnection> conn = connection_;
      QLineEdit* field = subField_;
      // The text is read at the tap, not at this sync. The lambda holds a share of the connection
      // but only a plain pointer to the field, which sits in the same row as the button.
      update = [conn, field] { spawn(conn->updateSubscription(field->text()), QStringLiteral("homeSubUpdate")); };
    }
    subButton_->set(updating ? QStringLiteral("…") : L().homeUpdate(), std::move(update));
    subField_->setPlaceholderText(L().homeSubUrlHint());
  }

  // The narrow layout's one-line device and plan lines.
  const std::optional<QString> devices = deviceText(c);
  const bool deviceLine = !state.wide && c.airportMode() && devices.has_value();
  phoneDevice_->setVisible(deviceLine);
  if (deviceLine) {
    phoneDevice_->set(L().homeDevicesLine(arg::DeviceCountText{*devices}), L().homeDevicesHelp(),
                      actions_.devicesInfo);
  }
  const bool subLine = !state.wide && c.airportMode() && session && !planHasNone(*session);
  phoneSub_->setVisible(subLine);
  if (subLine) {
    const QString left = L().homePlanRemaining(arg::RemainingData{formatPlanGb(session->remaining())});
    // Without an openSubscription action the empty text turns this into a plain line.
    phoneSub_->set(left, actions_.openSubscription ? L().homeViewSub() : QString(), actions_.openSubscription);
  }

  // The gaps: 12 between cards; 10 above the manual row. In fill mode the
  // cards share the column's height 140 : 150 : 113 : (95 tight, else 138);
  // otherwise each keeps its natural height.
  auto* column = static_cast<QVBoxLayout*>(layout());
  // Weights in the order of drops_, not pixels: the server card's is 140 of 541, or 140 of 498
  // when tight. A gap is a margin inside its wrapper and so comes out of that card's share.
  const int shares[] = {140, 150, 113, state.tight ? 95 : 138, 0};
  bool first = true;
  for (int i = 0; i < drops_.size(); ++i) {
    QWidget* drop = drops_[i];
    // Repeats the conditions used above instead of asking isVisible(), which is false for every
    // child until the window is shown.
    const bool shown = i == 0 || (i == 4 ? manual : (i == 2 ? true : hasPlanCard));
    // Without panel bases the shown wrappers get 0, 12 and 10.
    drop->setContentsMargins(0, first || !shown ? 0 : (i == 4 ? 10 : 12), 0, 0);
    if (shown) first = false;
    // (Setting a stretch lays the column out again even when it stays.)
    if (const int at = column->indexOf(drop); at >= 0 && column->stretch(at) != (fillMode ? shares[i] : 0)) {
      column->setStretch(at, fillMode ? shares[i] : 0);
    }
    // Shares, but never below what a card's content needs (a short window
    // scrolls instead of cutting a card).
    drop->setSizePolicy(QSizePolicy::Preferred, fillMode && i < 4 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  }
  // Outside fill mode this stretch collects the spare height below the fixed cards; in fill mode
  // it gives way to them.
  column->setStretch(column->count() - 1, fillMode ? 0 : 1);
}

}  // namespace tarnwick::app
