#include "app/screens/home/home_page.h"

#include <QBoxLayout>
#include <QMetaObject>
#include <QResizeEvent>
#include <algorithm>
#include <functional>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/l10n/app_loc.h"
#include "app/l10n/locale_notifier.h"
#include "app/screens/home/connect_card.h"
#include "app/panel/plan_format.h"
#include "app/screens/home/cards/home_format.h"
#include "app/screens/home/cards/info_cards.h"
#include "app/screens/home/cards/right_column.h"
#include "app/screens/home/layout/home_layout_math.h"
#include "app/screens/nodes/mode_segments.h"
#include "app/screens/nodes/node_list_warm_up.h"
#include "app/screens/notices/notice_bar.h"
#include "app/ui/fonts.h"
#include "app/ui/glass.h"
#include "app/ui/icons.h"
#include "app/ui/page_header.h"
#include "app/ui/press_effects.h"
#include "app/ui/seal_logo.h"
#include "app/ui/shell_scopes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

// The way choice's segments, built anew from the catalogue at each read.
QList<SegmentedBar::Item> winWaySegments() {
  return {{Icon::network, L().homeWayTun(), QStringLiteral("tun")},
          {Icon::bolt, L().homeWayFast(), QStringLiteral("fast")}};
}

const TextStyle kAppNameStyle{20, 800, -0.3};

// A vertical gap whose height sync() sets.
QWidget* gapWidget() {
  auto* gap = new QWidget;
  gap->setFixedHeight(0);
  gap->setAttribute(Qt::WA_TransparentForMouseEvents);
  return gap;
}

void setGap(QWidget* gap, qreal height) { gap->setFixedHeight(qRound(height)); }

// Runs `onChange` when the watched widget's width changes.
class WidthWatch : public QObject {
 public:
  WidthWatch(QWidget* watched, std::function<void()> onChange)
      : QObject(watched), onChange_(std::move(onChange)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      const auto* resize = static_cast<QResizeEvent*>(event);
      if (resize->size().width() != resize->oldSize().width()) onChange_();
    }
    return false;
  }

 private:
  std::function<void()> onChange_;
};

}  // namespace

HomePage::HomePage(HomePageDeps deps, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("homePage"));
  Observable<QList<Notice>>* notices = deps.notices;

  // Wide: the header, with the notice bar in its middle and the plan pill
  // at its end.
  if (notices) wideNotices_ = new NoticeBar(*notices);
  pill_ = new HeaderPill({}, true);
  pill_->setObjectName(QStringLiteral("homePlanPill"));
  header_ = new PageHeader(L().homeOverviewTitle(), L().homeOverviewSub(), wideNotices_, pill_);

  // Narrow: the top bar, then the notice bar.
  topBar_ = new QWidget;
  topBar_->setObjectName(QStringLiteral("homeTopBar"));
  auto* bar = new QHBoxLayout(topBar_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(0);
  brandMark_ = new BrandMark(30);
  // A long press on the mark opens the diagnostics report (its own
  // default action).
  appName_ = new TextLabel({}, kAppNameStyle);
  appName_->setObjectName(QStringLiteral("homeAppName"));
  appName_->setMaxLines(1);
  appName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  topChip_ = new UpdateSubChip;
  topChip_->setObjectName(QStringLiteral("homeTopUpdateChip"));
  bar->addWidget(brandMark_, 0, Qt::AlignVCenter);
  bar->addSpacing(9);
  bar->addWidget(appName_, 1, Qt::AlignVCenter);
  bar->addSpacing(8);
  bar->addWidget(topChip_, 0, Qt::AlignVCenter);
  noticeGap_ = gapWidget();
  if (notices) narrowNotices_ = new NoticeBar(*notices);

  headerGap_ = gapWidget();
  card_ = new ConnectCard;
  rowHolder_ = new QWidget;
  row_ = new QBoxLayout(QBoxLayout::LeftToRight, rowHolder_);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);

  footerGap_ = gapWidget();
  footer_ = new TextLabel({}, TextStyle{12, 400, 0, 1.4});
  footer_->setObjectName(QStringLiteral("homeMessage"));
  footer_->setColour(kInkSoft);
  footer_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  footer_->setMaxLines(100);

  auto* column = new QWidget;
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  columnLayout->addWidget(header_);
  columnLayout->addWidget(topBar_);
  columnLayout->addWidget(noticeGap_);
  if (narrowNotices_) columnLayout->addWidget(narrowNotices_);
  columnLayout->addWidget(headerGap_);
  columnLayout->addWidget(rowHolder_);
  columnLayout->addWidget(footerGap_);
  columnLayout->addWidget(footer_);
  columnLayout->addStretch(1);

  width_ = new ContentWidth(column, 1000);
  scroll_ = new CenteredScroll(width_, QMargins(16, 10, 16, 24));
  scroll_->setFill(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_);
  // A vertical scroll bar that comes or goes changes the narrow top bar's
  // room, and the width the wide message line wraps in.
  new WidthWatch(scroll_->viewport(), [this] {
    if (!wide_ || footer_->isVisibleTo(this)) queueSync();
  });

  // The language: L() follows the locale notifier through the root's scope,
  // which hears it first; the texts are read again after it.
  connect(&localeNotifier(), &LocaleNotifier::changed, this, [this] { queueSync(); });
  paletteNotifier().listen(this, [this](const AppPalette&) { update(); });
  if (notices) notices->listen(this, [this](const QList<Notice>&) { queueSync(); });

  const bool panel = deps.config.airportMode();
  const auto loadNotices = deps.loadNotices;
  state_ = new HomePageState(std::move(deps), this, [this] { syncIfChanged(); });

  // The right column acts through the page state, by weak reference.
  QPointer<HomePageState> guard(state_);
  RightColumnActions actions;
  actions.openNodeSheet = [guard] {
    if (guard) guard->openNodeSheet();
  };
  actions.recoverNoNodes = [guard] {
    if (guard) spawn(guard->recoverNoNodes(false), QStringLiteral("homeRecover"));
  };
  if (state_->deps().onOpenSubscription) actions.openSubscription = state_->deps().onOpenSubscription;
  if (panel) actions.updateSub = updateSubAction();
  actions.devicesInfo = [this] {
    spawn(showInfoDialog(this, L().homeDevicesInfo(), L().homeDevicesTitle(), L().ok()),
          QStringLiteral("homeDevicesInfo"));
  };
  column_ = new HomeRightColumn(state_->connectionPtr(), std::move(actions));
  row_->addWidget(new PaperDrop(0, card_), 6);
  row_->addWidget(column_, 4);

  // The run's announcements, once, in panel mode.
  if (panel && loadNotices) spawn(loadNotices(), QStringLiteral("homeNotices"));
  sync();
}

// Every input of sync() that a notification of the connection can change,
// and those it reads beside them (the page's size, the language, the
// palette, the announcements, the clock as far as the page shows it). The
// server list is held, so a list changed in place is a new list here.
// While connected, what moves every second (the duration in the card's
// subtitle and the traffic rates with their charts) is kept apart from the
// rest: a notification that moved only that updates only those widgets.
struct HomePage::Steady {
  // The server list held: the same list object with the same length is the
  // same list.
  struct Nodes {
    QList<ProxyNode> list;
    bool operator==(const Nodes& o) const {
      return list.constData() == o.list.constData() && list.size() == o.list.size();
    }
  };

  const AppLoc* loc = nullptr;
  QString paletteId;
  int fonts = 0;
  int width = 0;
  int height = 0;
  int viewportWidth = 0;
  bool bottomNav = false;
  bool notices = false;
  bool airport = false;
  std::optional<AirportSession> session;
  PlanPill pill = PlanPill::none;
  bool subRefreshing = false;
  bool nodesLoading = false;
  bool subUpdateBlocked = false;
  bool subUpdating = false;
  QString subUrl;
  QString status;
  QString statusText;
  bool busy = false;
  bool busyState = false;
  QString buttonLabel;
  QString mode;
  QString way;
  QString rulesSource;
  QString message;
  Nodes nodes;
  int selected = 0;
  QString nodeName;
  QString regionCode;
  QString nodeSubtitle;
  std::optional<int> delay;
  bool latencyPending = false;
  std::optional<qint64> aliveIp;
  std::optional<qint64> deviceLimit;

  friend bool operator==(const Steady&, const Steady&) = default;
};

struct HomePage::Shown : Steady {
  QString subtitle;
  qint64 downRate = 0;
  qint64 upRate = 0;
  QList<qint64> downHistory;
  QList<qint64> upHistory;

  friend bool operator==(const Shown&, const Shown&) = default;
};

namespace {

// A speed history as its chart shows it: samples that are all nothing draw
// the one flat line however many there are from two on, so a history of no
// traffic growing by a sample a second shows nothing new.
QList<qint64> shownHistory(const QList<qint64>& samples) {
  const bool flat = samples.size() >= 2 &&
                    std::all_of(samples.begin(), samples.end(), [](qint64 v) { return v <= 0; });
  return flat ? QList<qint64>{0, 0} : samples;
}

}  // namespace

HomePage::Shown HomePage::shownNow() const {
  const HomePageState& st = *state_;
  const ScreenConnection& c = st.connection();
  Shown s;
  s.loc = &L();
  s.paletteId = kPalette().id;
  s.fonts = fontGeneration();
  s.width = width();
  s.height = height();
  s.viewportWidth = scroll_->viewport()->width();
  s.bottomNav = ShellChrome::shownBottomNavOf(this);
  s.notices = hasNotices();
  s.airport = c.airportMode();
  s.session = c.session();
  std::optional<qint64> expiredAt;
  if (s.session) expiredAt = s.session->expiredAt;
  s.pill = subscriptionPillFor(s.session.has_value(), s.session && planHasNone(*s.session),
                               expiredAt, scheduler().wallMs());
  s.subRefreshing = c.subRefreshing();
  s.nodesLoading = c.nodesLoading();
  s.subUpdateBlocked = c.subUpdateBlocked();
  s.subUpdating = c.subUpdating();
  s.subUrl = c.subUrl();
  s.status = c.status();
  s.statusText = c.statusText();
  s.subtitle = st.connectSubtitle();
  s.busy = c.busy();
  s.busyState = st.busyState();
  s.buttonLabel = st.buttonLabel();
  s.mode = c.mode();
  s.way = c.way();
  s.rulesSource = st.rulesSourceValue();
  s.message = c.message();
  s.nodes.list = c.nodes();
  s.selected = c.selected();
  s.nodeName = c.nodeName();
  if (s.selected >= 0 && s.selected < s.nodes.list.size()) {
    s.regionCode = c.regionCodes().value(s.selected);
    s.latencyPending = c.isLatencyPending(s.selected);
  }
  s.nodeSubtitle = HomeRightColumn::nodeSubtitle(c);
  s.delay = HomeRightColumn::currentDelay(c);
  s.aliveIp = c.aliveIp();
  s.deviceLimit = c.deviceLimit();
  s.downRate = c.downRate();
  s.upRate = c.upRate();
  s.downHistory = shownHistory(c.downHistory());
  s.upHistory = shownHistory(c.upHistory());
  return s;
}

HomePage::~HomePage() {
  // The state goes first: it detaches the tray and the controller listener
  // while the page is still whole.
  delete std::exchange(state_, nullptr);
}

void HomePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sync();
}

void HomePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The server list readies its first paint in the process while the page
  // sits idle, so the server sheet opens as quickly the first time.
  NodeListWarmUp::startOnce(this, state_->connectionPtr());
}

void HomePage::queueSync() {
  if (syncQueued_) return;
  syncQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        syncQueued_ = false;
        sync();
      },
      Qt::QueuedConnection);
}

bool HomePage::hasNotices() const {
  const Observable<QList<Notice>>* notices = state_ ? state_->deps().notices : nullptr;
  return notices && !notices->value().isEmpty();
}

void HomePage::syncPill() {
  const std::optional<AirportSession> session = state_->connection().session();
  std::optional<qint64> expiredAt;
  if (session) expiredAt = session->expiredAt;
  const PlanPill pill = subscriptionPillFor(session.has_value(), session && planHasNone(*session),
                                            expiredAt, scheduler().wallMs());
  pill_->setVisible(pill != PlanPill::none);
  switch (pill) {
    case PlanPill::none: break;
    case PlanPill::noPlan: pill_->set(L().mePlanNone(), false); break;
    case PlanPill::expired: pill_->set(L().mePlanExpired(), false); break;
    case PlanPill::expiring: pill_->set(L().homePlanExpiring(), false); break;
    case PlanPill::valid: pill_->set(L().homePlanValid(), true); break;
  }
}

void HomePage::syncTopBar(bool refreshing) {
  const ScreenConnection& conn = state_->connection();
  appName_->setText(state_->deps().config.appName);
  const bool panel = conn.airportMode();
  topChip_->setVisible(panel);
  if (!panel) return;
  // The chip folds to its icon when the name, the mark and the full chip
  // do not fit the row; the name is cut only after that. The row is what
  // the scroll area leaves beside its vertical bar, less the side insets.
  const qreal row = qMin<qreal>(scroll_->viewport()->width() - 32, 520);
  const qreal need = measureTextWidth(appName_->text(), kAppNameStyle) + 39 + 8 +
                     UpdateSubChip::fullWidth(refreshing);
  UpdateSubChipData chip;
  chip.refreshing = refreshing;
  chip.enabled = !conn.subUpdateBlocked();
  chip.height = 30;
  chip.compact = need > row;
  chip.onTap = updateSubAction();
  topChip_->set(std::move(chip));
}

std::function<void()> HomePage::updateSubAction() {
  return [state = QPointer<HomePageState>(state_)] {
    if (state) state->updateSubFromHome();
  };
}

void HomePage::syncIfChanged() {
  if (!state_) return;
  Shown now = shownNow();
  if (shown_ && *shown_ == now) return;
  if (shown_ && static_cast<const Steady&>(*shown_) == static_cast<const Steady&>(now)) {
    syncMoving(std::move(now));
    return;
  }
  syncTo(std::move(now));
}

void HomePage::syncMoving(Shown&& shown) {
  const bool subtitle = shown.subtitle != shown_->subtitle;
  *shown_ = std::move(shown);
  if (subtitle) card_->setSubtitle(shown_->subtitle);
  column_->syncSpeeds();
}

void HomePage::sync() {
  if (!state_) return;
  syncTo(shownNow());
}

void HomePage::syncTo(Shown&& shown) {
  ++syncs_;
  if (shown_) {
    *shown_ = std::move(shown);
  } else {
    shown_ = std::make_unique<Shown>(std::move(shown));
  }
  HomePageState& st = *state_;
  const ScreenConnection& conn = st.connection();
  const bool notices = hasNotices();
  wide_ = homeIsWide(width());
  const bool tight = homeIsTight(height());
  const qreal k = compactK(notices, height());
  const bool refreshing = conn.subRefreshing() || conn.nodesLoading();

  // The message under the cards: with its breaks when narrow, its breaks
  // made spaces when wide; nothing when empty. Wide, the page keeps room
  // for one line of it at its bottom, partly in the bottom inset; the lines
  // it wraps to beyond the first come out of the height the card and the
  // column fill. So a long message shows whole, and the page grows no
  // scroll bar for it while the cards can give way.
  const QString message = conn.message();
  footer_->setText(wide_ ? homeFooterOneLine(message) : message);
  qreal insetTaken = 0;
  qreal extraLines = 0;
  if (const int width = qMin(1000, scroll_->viewport()->width() - 32);
      wide_ && !message.isEmpty() && width > 0) {
    const qreal oneLine = footer_->heightForWidth(QWIDGETSIZE_MAX);
    insetTaken = qMin(footerReserve(k), oneLine);
    extraLines = qMax<qreal>(0, footer_->heightForWidth(width) - oneLine);
  }

  // The frame: the content's width and the room kept below it.
  width_->setMaxWidth(wide_ ? 1000 : 520);
  scroll_->setInsets(QMargins(
      16, 10, 16,
      qRound(pageBottomInset(k, ShellChrome::shownBottomNavOf(this), 0) - insetTaken)));

  // Wide: the header; narrow: the top bar and the notice bar under it.
  header_->setVisible(wide_);
  topBar_->setVisible(!wide_);
  if (wide_) {
    header_->titleLabel()->setText(L().homeOverviewTitle());
    header_->subtitleLabel()->setText(L().homeOverviewSub());
    if (wideNotices_) header_->setMiddleShown(notices);
    syncPill();
  } else {
    syncTopBar(refreshing);
  }
  if (narrowNotices_) narrowNotices_->setVisible(!wide_ && notices);
  if (wideNotices_) wideNotices_->setVisible(wide_ && notices);
  setGap(noticeGap_, !wide_ && notices ? gap(12, k) : 0);
  setGap(headerGap_, gap(wide_ ? 18 : 16, k));

  // The connect card beside the column (wide) or above it (narrow).
  row_->setDirection(wide_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  // (Setting the spacing lays the row out again even when it stays.)
  if (const int spacing = wide_ ? 18 : qRound(gap(12, k)); row_->spacing() != spacing) {
    row_->setSpacing(spacing);
  }
  row_->setStretch(0, wide_ ? 6 : 0);
  row_->setStretch(1, wide_ ? 4 : 0);

  ConnectCardModel model;
  model.maxSqueeze = wide_ ? squeezeCapFor(k) : 0;
  model.fillHeight = wide_ ? qMax<qreal>(0, connectFillHeight(height()) - extraLines) : 0;
  model.statusText = conn.statusText();
  model.status = conn.status();
  model.subtitle = st.connectSubtitle();
  model.busy = st.busyState();
  model.buttonLabel = st.buttonLabel();
  QPointer<HomePageState> guard(state_);
  model.onPressed = [guard] {
    if (guard) spawn(guard->toggle(), QStringLiteral("homeToggle"));
  };
  model.buttonEnabled = !conn.busy();
  model.sealSize = sealSizeFor(k);

  const QString mode = conn.mode();
  const bool global = mode == u"Global";
  model.routing.label = L().homeRoutingLabel();
  model.routing.segments = kModeSegments();
  model.routing.value = mode;
  model.routing.onChanged = [guard](const QString& value) {
    if (guard) guard->setMode(value);
  };
  if (global) model.routing.description = L().homeModeGlobalDesc();
  model.routing.onHelp = [this] {
    spawn(showInfoDialog(this, L().homeRoutingHelpBody(), L().homeRoutingHelpTitle(), L().ok()),
          QStringLiteral("homeRoutingHelp"));
  };
  if (!global) {
    model.routing.footerValue = st.rulesSourceValue();
    model.routing.onFooterTap = [guard] {
      if (guard) guard->openRules();
    };
  }

  const QString way = conn.way();
  model.way.label = L().homeWayLabel();
  model.way.segments = winWaySegments();
  model.way.value = way;
  model.way.onChanged = [guard](const QString& value) {
    if (guard) spawn(guard->pickWinWay(value), QStringLiteral("homePickWay"));
  };
  model.way.description = way == u"fast" ? L().homeWayFastDesc() : L().homeWayTunDesc();
  model.way.onHelp = [this] {
    spawn(showInfoDialog(this, L().homeWayHelpBody(), L().homeWayHelpTitle(), L().ok()),
          QStringLiteral("homeWayHelp"));
  };
  card_->set(std::move(model));

  RightColumnState column;
  column.wide = wide_;
  column.fill = wide_;
  column.tight = tight;
  column.refreshing = refreshing;
  column.nowMs = scheduler().wallMs();
  column_->sync(column);

  footerGap_->setVisible(!message.isEmpty());
  setGap(footerGap_, message.isEmpty() ? 0 : 14);
  footer_->setVisible(!message.isEmpty());
}

}  // namespace tarnwick::app
