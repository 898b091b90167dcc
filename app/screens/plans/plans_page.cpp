/*
 * Builds the shop page's widgets once in the constructor and afterwards only pushes state into
 * them. load() and buyPlan() change the plain fields (plans, message, loading, buying) and then
 * call sync(), which rewrites texts, visibility and card states from those fields; sizes and
 * margins go through place() instead. Code that resumes after a wait checks a QPointer to the page
 * first, because the page may be destroyed while a request or purchase is still running. Locale,
 * palette and connection changes also end in sync(), so they need no new load.
 */
#include "app/screens/plans/plans_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/connection/screen_connection.h"
#include "app/l10n/app_loc.h"
#include "app/l10n/locale_notifier.h"
#include "app/panel/v2board.h"
#include "app/screens/plans/plan_card.h"
#include "app/screens/sign_in/auth_controls.h"
#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/shell_scopes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// The balance card's ground: the accent decoration with its glow.
class AccentPanel : public QWidget {
 public:
  explicit AccentPanel(QWidget* parent = nullptr) : QWidget(parent) {
    // The shadows are passed as a function, so they are read from the current decoration whenever
    // the effect asks for them.
    setGraphicsEffect(new ShadowEffect([] { return accentDeco().shadows; }, 6, this));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kGradient(rect()));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
};

// The one-plan-per-account box in the warning colour.
class WarnBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(withAlpha(kWarn(), 0.13));
    p.setPen(QPen(withAlpha(kWarn(), 0.45), 1));
    // The half pixel inset puts the 1 px outline on pixel centres and keeps it inside the widget,
    // where it would otherwise be cut off or blurred.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
};

QColor white(qreal alpha) { return withAlpha(QColor(Qt::white), alpha); }

const TextStyle kBalanceStyle{34, 900, -0.5};
const TextStyle kBalanceUnreadableStyle{15, 400};

}  // namespace

// pickPeriod and buy stay empty here. With these deps alone purchase() ends without buying: a plan
// that needs a choice stops at the missing picker, and a lone yearly price stops at the missing
// buy.
PlansPageDeps PlansPageDeps::panel() {
  PlansPageDeps deps;
  deps.fetchPlans = [] { return V2Board::fetchPlansOrNull(); };
  deps.fetchUserInfo = [] { return V2Board::userInfo(false); };
  return deps;
}

PlansPage::PlansPage(PlansPageDeps deps, std::shared_ptr<ScreenConnection> connection,
                     QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), connection_(std::move(connection)) {
  setObjectName(QStringLiteral("plans_page"));
  QPointer<PlansPage> self(this);
  // The callback uses toaster_ and toastOverlay_, which are both set after this lambda is made, so
  // no toast may be shown before the constructor has made the overlay.
  toaster_ = std::make_unique<ToastController>([self] {
    if (self) self->toastOverlay_->sync(self->toaster_->current());
  });

  QWidget* spinnerBox = loadingView(&spinner_);

  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content);
  column_->setSpacing(0);
  header_ = new ShopHeader([self] {
    if (self) spawn(self->load(), QStringLiteral("plansPageRefresh"));
  });
  column_->addWidget(header_);

  // The empty view, with its retry button.
  retry_ = new TextLink({}, TextStyle{14, 700}, [] { return kAccent(); });
  retry_->setObjectName(QStringLiteral("plansEmptyRetry"));
  connect(retry_, &QAbstractButton::clicked, this,
          [this] { spawn(load(), QStringLiteral("plansPageRetry")); });
  emptyView_ = new ShopEmptyView(TextStyle{14, 400}, 6, retry_);
  emptyView_->setObjectName(QStringLiteral("plansEmpty"));
  column_->addWidget(emptyView_);

  // The shop: balance, the notice, the section title and the grid.
  shop_ = new QWidget;
  auto* shopColumn = new QVBoxLayout(shop_);
  shopColumn->setContentsMargins(0, 0, 0, 0);
  shopColumn->setSpacing(0);
  balance_ = new AccentPanel;
  balance_->setObjectName(QStringLiteral("plansBalance"));
  auto* balanceColumn = new QVBoxLayout(balance_);
  balanceColumn->setContentsMargins(20, 20, 20, 20);
  balanceColumn->setSpacing(8);
  balanceTitle_ = new TextLabel({}, TextStyle{13, 400});
  balanceTitle_->setColour([] { return white(0.7); });
  balanceText_ = new TextLabel({}, kBalanceStyle);
  balanceText_->setColour([] { return QColor(Qt::white); });
  balanceColumn->addWidget(balanceTitle_);
  balanceColumn->addWidget(balanceText_);
  shopColumn->addWidget(balance_);
  // The gap is a widget and not layout spacing so that sync() can hide it together with the
  // balance card.
  balanceGap_ = new QWidget;
  balanceGap_->setFixedHeight(20);
  shopColumn->addWidget(balanceGap_);

  auto* notice = new WarnBox;
  notice->setObjectName(QStringLiteral("plansOnePlanNotice"));
  auto* noticeRow = new QHBoxLayout(notice);
  noticeRow->setContentsMargins(14, 14, 14, 14);
  noticeRow->setSpacing(12);
  noticeRow->addWidget(new IconView(Icon::warning, 22, [] { return kWarn(); }), 0, Qt::AlignTop);
  auto* noticeTexts = new QVBoxLayout;
  noticeTexts->setSpacing(4);
  noticeTitle_ = new TextLabel({}, TextStyle{15, 900});
  noticeTitle_->setMaxLines(2);
  noticeTitle_->setColour([] { return kWarn(); });
  noticeBody_ = new TextLabel({}, TextStyle{13, 400, 0, 1.5});
  noticeBody_->setMaxLines(12);
  noticeTexts->addWidget(noticeTitle_);
  noticeTexts->addWidget(noticeBody_);
  noticeRow->addLayout(noticeTexts, 1);
  shopColumn->addWidget(notice);
  shopColumn->addSpacing(20);
  section_ = new TextLabel({}, TextStyle{12, 800, 0.5});
  section_->setColour(inkSoftColour);
  shopColumn->addWidget(section_);
  shopColumn->addSpacing(12);
  grid_ = new PlanGrid;
  shopColumn->addWidget(grid_);
  column_->addWidget(shop_);
  // The scroll area stretches the content to the viewport's height; this takes up the spare room
  // so that a short page stays at the top.
  column_->addStretch(1);

  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("plansList"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setWidget(content);
  // The animation runs on fractions, while the scroll bar takes whole pixels.
  scrollMotion_.onValue(this, [this](const QVariant& v) {
    scroll_->verticalScrollBar()->setValue(qRound(v.toDouble()));
  });

  stack_ = new QStackedLayout(this);
  // The order matters: sync() selects by index, 0 for the spinner and 1 for the scroll area.
  stack_->addWidget(spinnerBox);
  stack_->addWidget(scroll_);
  toastOverlay_ = new ToastOverlay(this);

  // sync() gives the cards only their highlight and buying state, so their own texts are renewed
  // here first.
  connect(&localeNotifier(), &LocaleNotifier::changed, this, [this] {
    for (PlanCard* card : grid_->cards()) card->syncTexts();
    sync();
  });
  paletteNotifier().listen(this, [this](const AppPalette&) { sync(); });
  // A change of the held plan moves the highlight but does not scroll; only load() does that.
  if (connection_) connect(connection_.get(), &ScreenConnection::changed, this, &PlansPage::sync);
  place();
  sync();
  // load() calls sync() before its first wait, so it must start after all the widgets exist.
  spawn(load(), QStringLiteral("plansPageLoad"));
}

// Done in the destructor's body, while the overlay that the toaster's callback draws to still
// exists.
PlansPage::~PlansPage() { toaster_->dispose(); }

// Gives 0 without a connection, a session or a plan id; callers take anything not above 0 as no
// highlight.
qint64 PlansPage::highlightPlanId() const {
  if (!connection_) return 0;
  const std::optional<AirportSession> session = connection_->session();
  return session ? session->planId.value_or(0) : 0;
}

// An unknown id yields a null QPointer, and the pointer of a deleted card turns null by itself, so
// the result is nullptr in both cases.
PlanCard* PlansPage::cardOf(qint64 planId) const { return cardKeys_.value(planId); }

// Fetches the plans first and the balance second. The spinner covers only the first part, so a
// slow balance request does not hold back the cards.
QCoro::Task<> PlansPage::load() {
  QPointer<PlansPage> self(this);
  loading_ = true;
  message_.clear();
  sync();
  QCoro::Task<std::optional<QList<Plan>>> loading =
      loadOrNone(deps_.fetchPlans, QStringLiteral("套餐页: 拉套餐列表失败 "));
  const std::optional<QList<Plan>> answer = co_await std::move(loading);
  if (!self) co_return;
  // A failed reload also drops the plans shown before, which makes sync() switch to the empty view
  // with the failure message. The balance below is treated differently.
  failed_ = !answer;
  plans_ = answer.value_or(QList<Plan>());
  loading_ = false;
  message_ = failed_ ? L().shopPlansLoadFailed()
                     : plans_.isEmpty() ? L().shopNoPlansHint() : QString();
  // The cards must exist before sync() can set their state, and before the scroll looks for the
  // held plan's card.
  rebuildCards();
  sync();
  scrollToHighlight();

  QCoro::Task<std::optional<UserInfo>> user =
      loadOrNone(deps_.fetchUserInfo, QStringLiteral("套餐页: 拉用户信息失败 "));
  std::optional<UserInfo> info = co_await std::move(user);
  // A failed balance load keeps the balance shown before.
  if (self && info) {
    userInfo_ = std::move(info);
    sync();
  }
}

QCoro::Task<> PlansPage::buyPlan(Plan plan) {
  // buying_ is set before the first wait, so a second call during a running purchase returns here.
  // A plan without prices has nothing to buy.
  if (buying_ || plan.prices.isEmpty()) co_return;
  QPointer<PlansPage> self(this);
  buying_ = true;
  sync();
  // However the purchase ends (also by an error, which goes on up), the
  // buttons come back.
  std::exception_ptr error;
  try {
    QCoro::Task<> buying = purchase(std::move(plan));
    co_await std::move(buying);
  } catch (...) {
    // The error is kept and not thrown on at once, so that the buttons are released first.
    error = std::current_exception();
  }
  if (self) {
    buying_ = false;
    sync();
  }
  // Goes on to the caller even when the page is already gone.
  if (error) std::rethrow_exception(error);
}

QCoro::Task<> PlansPage::purchase(Plan plan) {
  QPointer<PlansPage> self(this);
  QString period;
  // Only a lone yearly price skips the question: prices of just year_price give that period
  // directly, while just month_price still goes to the picker.
  if (plan.prices.size() == 1 && plan.prices.front().first == u"year_price") {
    period = plan.prices.front().first;
  } else {
    // The callback is copied to a local because the page, and deps_ with it, may go during the
    // wait; a coroutine lambda keeps its captures in the callable, which must outlive the call.
    // The same holds for buy below.
    const auto pick = deps_.pickPeriod;
    if (!pick) co_return;
    QCoro::Task<std::optional<QString>> asking = pick(this, plan);
    const std::optional<QString> picked = co_await std::move(asking);
    if (!picked) co_return;
    period = *picked;
  }
  // The page is checked before deps_ is read again, and a picked period that the plan has no price
  // for ends the purchase.
  if (!self || !plan.price(period)) co_return;
  const auto buy = deps_.buy;
  if (!buy) co_return;
  // The purchase may outlive the page; its messages are then dropped.
  const ShopToast toast = [self](const QString& text, ToastFlags flags) {
    if (self) self->toast(text, flags);
  };
  QCoro::Task<> buying = buy(this, period, plan, toast);
  co_await std::move(buying);
}

void PlansPage::toast(const QString& text, ToastFlags flags) {
  toaster_->show(text, toastKindOf(flags));
}

// Makes new cards for the whole list and renews the id lookup with them. If two plans share an id,
// the grid gets both cards and cardOf() finds the later one.
void PlansPage::rebuildCards() {
  QList<PlanCard*> cards;
  cardKeys_.clear();
  QPointer<PlansPage> self(this);
  for (const Plan& plan : plans_) {
    auto* card = new PlanCard(plan, [self](const Plan& p) {
      if (self) spawn(self->buyPlan(p), QStringLiteral("plansPageBuy"));
    });
    cards.append(card);
    cardKeys_.insert(plan.id, card);
  }
  grid_->setCards(cards);
}

void PlansPage::syncTexts() {
  header_->setTexts(L().shopPlansTitle(), L().shopPlansSubtitle(), L().shopRefresh());
  retry_->setText(L().shopRefresh());
  retry_->setAccessibleName(L().shopRefresh());
  // A new text changes the link's preferred size, so the layout has to ask for it again.
  retry_->updateGeometry();
  balanceTitle_->setText(L().shopBalanceTitle());
  noticeTitle_->setText(L().shopOnePlanTitle());
  noticeBody_->setText(L().shopOnePlanBody());
  section_->setText(L().shopSectionChoosePlan());
}

void PlansPage::sync() {
  syncTexts();
  stack_->setCurrentIndex(loading_ ? 0 : 1);
  // This also holds during the first load, but the spinner then covers the empty view.
  const bool empty = plans_.isEmpty();
  emptyView_->setVisible(empty);
  shop_->setVisible(!empty);
  emptyView_->setState(failed_, Icon::package, message_.isEmpty() ? L().shopNoPlansHint() : message_);

  balance_->setVisible(userInfo_.has_value());
  balanceGap_->setVisible(userInfo_.has_value());
  if (userInfo_) {
    // Account details can arrive without a usable balance; a sentence in the smaller style then
    // replaces the amount. The label is reused, so both branches set the style.
    if (userInfo_->balance) {
      balanceText_->setStyle(kBalanceStyle);
      balanceText_->setText(yuanText(*userInfo_->balance));
    } else {
      balanceText_->setStyle(kBalanceUnreadableStyle);
      balanceText_->setText(L().shopAmountUnreadable());
    }
  }

  const qint64 highlight = highlightPlanId();
  for (PlanCard* card : grid_->cards()) card->setState(highlight > 0 && card->plan().id == highlight, buying_);
  // Switching the stacked layout can raise the newly shown page over the overlay, which is outside
  // that layout.
  toastOverlay_->raise();
}

// Sets margins and columns from the current width. At 1100 px the sides are 28 each, leaving 1044
// for three columns; at 600 px they are 16 each, leaving 568 for one.
void PlansPage::place() {
  wide_ = width() >= kWideWidth;
  header_->setWide(wide_);
  const int side = wide_ ? 28 : 16;
  const int top = wide_ ? 22 : 12;
  // With a bottom navigation bar the larger margin lets the last cards scroll clear of it.
  const int bottom = ShellChrome::hasBottomNavOf(this) ? 110 : 28;
  column_->setContentsMargins(side, top, side, bottom);
  grid_->setColumns(columnsFor(width() - 2 * side));
  emptyView_->setMinimumHeight(window()->height() / 2);
}

void PlansPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void PlansPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come each time the tab is opened, so the flag keeps the watcher from being
  // registered twice.
  if (!watching_) {
    watching_ = true;
    ShellChrome::watch(this, [this] { place(); });
  }
  place();
}

void PlansPage::scrollToHighlight() {
  const qint64 id = highlightPlanId();
  if (id <= 0) return;
  QPointer<PlansPage> self(this);
  // Waits one turn of the scheduler so that the new cards can take their places. The callback
  // looks the card up by id again, since another load may have replaced it meanwhile.
  afterFrame_ = scheduler().singleShot(std::chrono::milliseconds(0), [self, id] {
    if (!self) return;
    PlanCard* card = self->cardOf(id);
    if (!card || !self->isVisible()) return;
    QWidget* content = self->scroll_->widget();
    // Applies any pending layout now; otherwise the card's position below could be out of date.
    content->layout()->activate();
    const int bottom = card->mapTo(content, QPoint(0, card->height())).y();
    QScrollBar* bar = self->scroll_->verticalScrollBar();
    const int viewport = self->scroll_->viewport()->height();
    // Moves only when the card ends below the visible part. With bottom 1500, viewport 700 and the
    // bar at 0, the target is 800, limited to the bar's maximum.
    if (bottom <= bar->value() + viewport) return;
    // The user may have scrolled by hand since the last animation, so the motion starts from the
    // bar's real position.
    self->scrollMotion_.jumpTo(double(bar->value()));
    self->scrollMotion_.animateTo(double(std::min(bottom - viewport, bar->maximum())), kScrollTime,
                                  Curves::ease());
  });
}

}  // namespace tarnwick::app
