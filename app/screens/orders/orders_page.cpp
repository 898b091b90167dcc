/*
 * Shows the account's orders as cards and runs paying and cancelling from them. load() and
 * cancel() record their outcome in fields such as orders_ and message_, and sync() turns those
 * into what is visible: spinner, empty view, or banner and cards. A payment and a successful
 * cancel both end in load(), so a card's status changes only with a new answer from fetchOrders.
 * The page may be deleted during a wait, so load(), pay() and cancel() check a QPointer before
 * they touch members again.
 */
#include "app/screens/orders/orders_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/l10n/app_loc.h"
#include "app/l10n/locale_notifier.h"
#include "app/panel/plan_format.h"
#include "app/panel/v2board.h"
#include "app/screens/orders/order_card_list.h"
#include "app/screens/sign_in/auth_controls.h"
#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/press_effects.h"
#include "app/ui/pull_to_refresh.h"
#include "app/ui/shell_scopes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

const TextStyle kAmountStyle{19, 800};
const TextStyle kAmountUnreadableStyle{13, 600};
const TextStyle kAmountLabelStyle{12.5, 400};

// A meta row: a 13 px icon and a 12 px line of secondary ink.
QWidget* metaRow(Icon icon, const QString& text, TextLabel** label) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  line->addWidget(new IconView(icon, 13, inkSoftColour), 0, Qt::AlignVCenter);
  auto* t = new TextLabel(text, TextStyle{12, 400});
  t->setColour(inkSoftColour);
  line->addWidget(t, 1);
  if (label) *label = t;
  return row;
}

// The banner above the cards: an information icon and the message in the
// accent colour on a tint of it.
class Banner : public QWidget {
 public:
  explicit Banner(TextLabel** text) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(new IconView(Icon::info, 16, [] { return kAccent(); }), 0, Qt::AlignTop);
    *text = new TextLabel({}, TextStyle{12.5, 700, 0, 1.4});
    (*text)->setColour([] { return kAccent(); });
    (*text)->setMaxLines(6);
    row->addWidget(*text, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(kAccent(), 0.10));
    p.drawRoundedRect(QRectF(rect()), 5, 5);
  }
};

}  // namespace

// payOrder stays empty here, and pay() returns at once until the owner of the page sets it.
OrdersPageDeps OrdersPageDeps::panel() {
  OrdersPageDeps deps;
  deps.fetchOrders = [] { return V2Board::fetchOrdersOrNull(false); };
  deps.cancelOrder = [](QString tradeNo) { return V2Board::cancelOrder(std::move(tradeNo)); };
  return deps;
}

// Codes without a case of their own, 2 and unknown ones such as 7 alike, take the secondary ink.
QColor OrdersPage::statusColor(qint64 status) {
  switch (status) {
    case 0: return kWarn();
    case 1: return kAccent();
    case 3: return kGood();
    default: return inkSoftColour();
  }
}

// ---------------------------------------------------------------- card

OrderCard::OrderCard(const Order& order, std::function<void()> onCancel,
                     std::function<void()> onPay, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("order:") + order.tradeNo);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* name = new TextLabel(order.planName, TextStyle{16, 800});
  name->setMaxLines(2);
  header->addWidget(name, 1, Qt::AlignVCenter);
  status_ = new TextLabel(order.statusText(), TextStyle{12, 800});
  // Copied because the pill may ask for the colour later, when the order behind the reference may
  // be gone.
  const qint64 code = order.status;
  header->addWidget(new TintPill(status_, [code] { return OrdersPage::statusColor(code); }, 0.14,
                                 6, QMargins(9, 4, 9, 4)),
                    0, Qt::AlignVCenter);
  column->addLayout(header);

  auto* amountLabel = new TextLabel(L().shopAmountLabel() + QLatin1Char(' '), kAmountLabelStyle);
  amountLabel->setColour(inkSoftColour);
  // An unreadable amount gets a text in its place, not a zero; 1990 is in cents and shows as
  // ¥19.90.
  if (order.totalAmount) {
    amount_ = new TextLabel(yuanText(*order.totalAmount), kAmountStyle);
    column->addLayout(baselineRow(amount_, kAmountStyle, amountLabel, kAmountLabelStyle, 0, true));
  } else {
    amount_ = new TextLabel(L().shopAmountUnreadable(), kAmountUnreadableStyle);
    amount_->setColour(inkSoftColour);
    column->addLayout(
        baselineRow(amount_, kAmountUnreadableStyle, amountLabel, kAmountLabelStyle, 0, true));
  }
  amount_->setObjectName(QStringLiteral("orderAmount"));

  // Tests for a value, not for nonzero: a creation time of 0 still gets a row, with empty text,
  // and only a missing one leaves time_ null.
  if (order.createdAt) {
    column->addWidget(metaRow(Icon::clock, formatStampOf(order.createdAt), &time_));
  }
  column->addWidget(metaRow(Icon::priceTag, order.tradeNo, nullptr));

  if (order.status == 0) {
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    auto* cancel = new TextLink(L().shopCancel(), TextStyle{13, 700}, inkSoftColour);
    cancel->setObjectName(QStringLiteral("orderCancel"));
    connect(cancel, &QAbstractButton::clicked, this, [onCancel] { onCancel(); });
    auto* pay = new AccentButton(L().shopContinuePay(), TextStyle{13, 800}, 5, QMargins(16, 9, 16, 9));
    pay->setObjectName(QStringLiteral("orderPay"));
    connect(pay, &QAbstractButton::clicked, this, [onPay] { onPay(); });
    actions->addWidget(cancel, 0, Qt::AlignVCenter);
    actions->addWidget(new PressDown(pay), 0, Qt::AlignVCenter);
    column->addSpacing(2);
    column->addLayout(actions);
    cancel_ = cancel;
    pay_ = pay;
  }
}

// ---------------------------------------------------------------- page

OrdersPage::OrdersPage(OrdersPageDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("orders_page"));
  QPointer<OrdersPage> self(this);
  toaster_ = std::make_unique<ToastController>([self] {
    // toastOverlay_ is created near the end of the constructor, so no toast may be shown before
    // that.
    if (self) self->toastOverlay_->sync(self->toaster_->current());
  });

  QWidget* spinnerBox = loadingView(&spinner_);

  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(18, 10, 18, 110);
  column_->setSpacing(0);
  header_ = new ShopHeader([self] {
    if (self) spawn(self->load(), QStringLiteral("ordersPageRefresh"));
  });
  column_->addWidget(header_);

  // The empty view.
  emptyView_ = new ShopEmptyView(TextStyle{14, 600, 0, 1.6}, 8);
  emptyView_->setObjectName(QStringLiteral("ordersEmpty"));
  // sync() shows and hides this wrapper through parentWidget(). Placed straight into the column,
  // the view would have the whole content as its parent, and hiding that would take the header and
  // the list along.
  column_->addWidget(new PaperDrop(0, emptyView_));

  // The list: the banner, then the cards.
  list_ = new QWidget;
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  listColumn_->setSpacing(12);
  banner_ = new Banner(&bannerText_);
  banner_->setObjectName(QStringLiteral("ordersBanner"));
  listColumn_->addWidget(new PaperDrop(0, banner_));
  column_->addWidget(list_);
  column_->addStretch(1);

  // The outer lambda is not a coroutine and only passes a task on, so no coroutine frame depends
  // on its captures. With the page gone it returns a task that does nothing.
  pull_ = new PullToRefresh(content, [self]() -> QCoro::Task<> {
    if (!self) return []() -> QCoro::Task<> { co_return; }();
    return self->load();
  });
  pull_->setObjectName(QStringLiteral("ordersList"));
  cardList_ = new OrderCardList(pull_, [this](const Order& order) { return makeCard(order); });
  listColumn_->addWidget(cardList_);

  stack_ = new QStackedLayout(this);
  // sync() picks by index: 0 is the spinner, 1 the pull view.
  stack_->addWidget(spinnerBox);
  stack_->addWidget(pull_);
  toastOverlay_ = new ToastOverlay(this);

  // Card texts are fixed when a card is built, so a new language needs new cards. A palette change
  // makes do with sync(), since colours such as the status pill's are passed as functions.
  connect(&localeNotifier(), &LocaleNotifier::changed, this, [this] {
    rebuildCards();
    sync();
  });
  paletteNotifier().listen(this, [this](const AppPalette&) { sync(); });
  place();
  sync();
}

// Runs before the members are destroyed and before QWidget deletes the child overlay that the
// toaster's callback uses.
OrdersPage::~OrdersPage() { toaster_->dispose(); }

QCoro::Task<> OrdersPage::load() {
  // Set first, so that a load() made ahead of the first show keeps showEvent() from starting a
  // second one.
  started_ = true;
  QPointer<OrdersPage> self(this);
  loading_ = true;
  sync();
  QCoro::Task<std::optional<QList<Order>>> loading =
      loadOrNone(deps_.fetchOrders, QStringLiteral("订单页: 加载失败 "));
  const std::optional<QList<Order>> answer = co_await std::move(loading);
  if (!self) co_return;
  loading_ = false;
  // A failed load leaves orders_ and the cards alone and changes only the message. A good one
  // replaces them and clears an earlier message, a refused cancel's included.
  if (!answer) {
    failed_ = true;
    message_ = L().shopOrdersLoadFailed();
  } else {
    failed_ = false;
    orders_ = *answer;
    message_ = orders_.isEmpty() ? L().shopOrdersEmpty() : QString();
    rebuildCards();
  }
  sync();
}

// Takes the order by value, as cancel() does: the card whose click passed it may be deleted by a
// reload during the wait.
QCoro::Task<> OrdersPage::pay(Order order) {
  QPointer<OrdersPage> self(this);
  // The local copy keeps the function object, and whatever its closure captured, alive for the
  // running payment even if the page and its deps_ go.
  const auto payOrder = deps_.payOrder;
  if (!payOrder) co_return;
  const ShopToast toast = [self](const QString& text, ToastFlags flags) {
    if (self) self->toast(text, flags);
  };
  QCoro::Task<> paying = payOrder(this, toast, order.tradeNo);
  co_await std::move(paying);
  if (!self) co_return;
  QCoro::Task<> reload = load();
  co_await std::move(reload);
}

QCoro::Task<> OrdersPage::cancel(Order order) {
  QPointer<OrdersPage> self(this);
  const QString tradeNo = order.tradeNo;
  QCoro::Task<std::optional<bool>> asking = showGlassDialog<bool>(this, [tradeNo](OverlayRoute* route) {
    return new GlassDialog(
        L().shopCancelOrder(), GlassDialog::text(L().shopCancelOrderConfirm(arg::OrderNumber{tradeNo})),
        {new GlassDialogAction(L().shopThinkAgain(), [route] { route->pop(false); }),
         new GlassDialogAction(L().shopCancelOrder(), [route] { route->pop(true); }, false, true)});
  });
  const std::optional<bool> yes = co_await std::move(asking);
  if (!self || !yes.value_or(false)) co_return;
  const auto cancelOrder = deps_.cancelOrder;
  if (!cancelOrder) co_return;
  QCoro::Task<bool> cancelling = cancelOrder(tradeNo);
  const bool ok = co_await std::move(cancelling);
  if (!self) co_return;
  // The list is not loaded again and failed_ keeps its value; the message appears in the banner
  // above the unchanged cards.
  if (!ok) {
    message_ = L().shopCancelFailed();
    sync();
    co_return;
  }
  QCoro::Task<> reload = load();
  co_await std::move(reload);
}

void OrdersPage::toast(const QString& text, ToastFlags flags) {
  toaster_->show(text, toastKindOf(flags));
}

QList<OrderCard*> OrdersPage::cards() const {
  QList<OrderCard*> cards;
  for (QWidget* card : cardList_->cards()) cards.append(static_cast<OrderCard*>(card));
  return cards;
}

// Cards are built anew even for equal orders, so a pointer from cards() must not be kept across a
// load or a language change.
void OrdersPage::rebuildCards() { cardList_->setOrders(orders_); }

OrderCard* OrdersPage::makeCard(const Order& order) {
  QPointer<OrdersPage> self(this);
  return new OrderCard(
      order,
      [self, order] {
        if (self) spawn(self->cancel(order), QStringLiteral("ordersPageCancel"));
      },
      [self, order] {
        if (self) spawn(self->pay(order), QStringLiteral("ordersPagePay"));
      });
}

void OrdersPage::syncTexts() {
  header_->setTexts(L().shopOrdersTitle(), L().shopOrdersSubtitle(), L().shopRefresh());
}

void OrdersPage::sync() {
  syncTexts();
  stack_->setCurrentIndex(loading_ ? 0 : 1);
  const bool empty = orders_.isEmpty();
  emptyView_->parentWidget()->setVisible(empty);
  list_->setVisible(!empty);
  // message_ is still empty before the first load ends, so the view falls back to the plain empty
  // text.
  emptyView_->setState(failed_, Icon::receipt, message_.isEmpty() ? L().shopOrdersEmpty() : message_);
  bannerText_->setText(message_);
  // With no orders the banner lies inside the hidden list_, so the message is seen once, in the
  // empty view.
  banner_->parentWidget()->setVisible(!message_.isEmpty());
  toastOverlay_->raise();
}

void OrdersPage::place() {
  wide_ = width() >= kWideWidth;
  header_->setWide(wide_);
  // A window 760 px high gives 760 * 6 / 10 = 456. Multiplying first matters, since 6 / 10 alone
  // is 0 in integers.
  emptyView_->setMinimumHeight(window()->height() * 6 / 10);
}

void OrdersPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void OrdersPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  place();
  if (!started_) spawn(load(), QStringLiteral("ordersPageLoad"));
}

}  // namespace tarnwick::app
