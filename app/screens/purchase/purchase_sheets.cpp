/*
 * Builds the sheets and dialogs that the purchase flow shows and waits on. They do not place
 * orders or start payments: a button closes its overlay route, and the value passed to pop()
 * carries the answer back, while a pop without a value means the user backed out. The confirm
 * sheet is the one with work of its own, a coupon check that runs as a detached coroutine and may
 * outlive the sheet. Its state lives in a few flags that sync() turns into button and message.
 */
#include "app/screens/purchase/purchase_sheets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/async/spawn.h"
#include "app/l10n/app_loc.h"
#include "app/panel/v2board.h"
#include "app/screens/purchase/plan_period_picker.h"
#include "app/screens/purchase/purchase_widgets.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_field.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

// The key by which a method is recognised among those already tried and in its row's object name.
// A missing id and a JSON null both give an empty string.
QString paymentMethodId(const PanelJson& method) {
  const PanelJson* id = member(method, "id");
  return id == nullptr || id->is_null() ? QString() : textOf(id);
}

// A method without a name, or with an empty one, gets the general payment label, so its row is
// never blank.
QString paymentMethodName(const PanelJson& method) {
  const QString name = textOf(member(method, "name"));
  return name.isEmpty() ? L().shopPaymentFallbackName() : name;
}
namespace {

constexpr int kSheetSide = 20;

TextLabel* sheetTitle(const QString& text) {
  auto* title = new TextLabel(text, TextStyle{17, 800});
  title->setColour(kInk);
  title->setMaxLines(2);
  return title;
}

// The paid dialog's mark: a 40 px circle of the good colour at 16 % with a
// check mark in the good colour.
class PaidMark : public QWidget {
 public:
  PaidMark() { setFixedSize(40, 40); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(kGood(), 0.16));
    painter.drawEllipse(QRectF(rect()));
    // The 20 px icon is centred in the 40 px circle: (40 - 20) / 2 = 10 on either side.
    paintIcon(painter, QRectF(10, 10, 20, 20), Icon::check, kGood());
  }
};

}  // namespace

// Plan name and period on the left, price on the right. The label takes the spare width and wraps
// to two lines, so a long plan name does not squeeze the price.
QWidget* planPriceRow(const Plan& plan, const QString& period, qreal labelPx, qreal pricePx) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  auto* label = new TextLabel(plan.name + QStringLiteral("  ·  ") + periodLabel(period),
                              TextStyle{labelPx, 500});
  label->setColour(inkSoftColour);
  label->setMaxLines(2);
  label->setObjectName(QStringLiteral("planPeriodLine"));
  line->addWidget(label, 1);
  // A period the plan has no price for is shown as a price of zero.
  auto* price = new TextLabel(yuanText(plan.price(period).value_or(0)), TextStyle{pricePx, 900});
  price->setColour(kAccent);
  price->setObjectName(QStringLiteral("planPeriodPrice"));
  line->addWidget(price, 0, Qt::AlignVCenter);
  return row;
}

// ---- ConfirmOrderSheet ----

ConfirmOrderSheet::ConfirmOrderSheet(OverlayRoute* route, Plan plan, QString period,
                                     QWidget* parent)
    : QWidget(parent), route_(route), plan_(std::move(plan)), period_(std::move(period)) {
  setObjectName(QStringLiteral("confirmOrderSheet"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kSheetSide, 16, kSheetSide, 20);
  column->setSpacing(0);
  column->addWidget(sheetTitle(L().shopConfirmOrderTitle()));
  column->addSpacing(14);
  column->addWidget(planPriceRow(plan_, period_, 15, 20));
  column->addSpacing(14);

  coupon_ = new TextField(L().shopCouponLabel());
  coupon_->setObjectName(QStringLiteral("couponField"));
  coupon_->setLeadingIcon(Icon::coupon);
  // Coupon codes are not words: prediction or automatic capitals on a touch keyboard would change
  // what the user types.
  coupon_->editor()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  verify_ = new SheetTextButton(L().shopVerify());
  verify_->setObjectName(QStringLiteral("couponVerify"));
  connect(verify_, &QAbstractButton::clicked, this, [this] { verify(); });
  coupon_->setTrailing(verify_);
  column->addWidget(coupon_);

  message_ = new TextLabel({}, TextStyle{13, 500});
  message_->setObjectName(QStringLiteral("couponMessage"));
  message_->setMaxLines(3);
  // The colour is a function of valid_, so a new verdict needs only the flag and a repaint, not
  // another setColour().
  message_->setColour([this] { return valid_ ? kGood() : kDanger(); });
  column->addSpacing(6);
  column->addWidget(message_);
  column->addSpacing(16);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  cancel_ = new SheetButton(L().shopCancel(), false);
  cancel_->setObjectName(QStringLiteral("confirmOrderCancel"));
  goPay_ = new SheetButton(L().shopGoPay(), true);
  goPay_->setObjectName(QStringLiteral("confirmOrderGoPay"));
  // Closes without a value, which the waiting flow can tell apart from an empty coupon.
  connect(cancel_, &QAbstractButton::clicked, this, [this] {
    if (route_) route_->pop();
  });
  connect(goPay_, &QAbstractButton::clicked, this, [this] {
    // The trimmed code is the sheet's result whatever the check said, or if none was made. An
    // empty field still returns a value, so it means "order without a coupon" and not "cancelled".
    if (route_) route_->pop(std::any(coupon_->text().trimmed()));
  });
  buttons->addWidget(cancel_, 1);
  buttons->addWidget(goPay_, 2);
  column->addLayout(buttons);
  // Brings the widgets to their first state, with the empty message hidden.
  sync();
}

// Starts a check of the trimmed code. Blank input and clicks during a running check are ignored,
// so at most one check is under way per sheet.
void ConfirmOrderSheet::verify() {
  const QString code = coupon_->text().trimmed();
  if (code.isEmpty() || verifying_) return;
  // Set before the coroutine starts, so the button is already disabled when the click returns. The
  // old message goes too, as it belonged to the previous code.
  verifying_ = true;
  message_->setText({});
  sync();
  spawn(check(code), QStringLiteral("coupon check"));
}

// Takes the code by value, because the coroutine goes on after verify() and its local string are
// gone.
QCoro::Task<> ConfirmOrderSheet::check(QString code) {
  const QPointer<ConfirmOrderSheet> self(this);
  QCoro::Task<V2Board::CouponCheck> checking = V2Board::checkCoupon(code, plan_.id, period_);
  const V2Board::CouponCheck checked = co_await checking;
  // The sheet may have been destroyed or closed during the wait. `self` has to be tested first,
  // since route_ is a member and reading it on a destroyed sheet would be invalid. A late answer
  // is simply dropped.
  if (!self || !route_ || !route_->isActive()) co_return;
  verifying_ = false;
  showCheck(checked.ok, checked.text);
}

// valid_ is set before sync() repaints, so the message appears in the colour of its own verdict.
void ConfirmOrderSheet::showCheck(bool valid, const QString& text) {
  valid_ = valid;
  message_->setText(text);
  sync();
}

// Derives button and message from the flags, so it has to run after each change to verifying_,
// valid_ or the message text.
void ConfirmOrderSheet::sync() {
  verify_->setText(verifying_ ? L().shopVerifying() : L().shopVerify());
  verify_->setEnabled(!verifying_);
  // The two button texts differ in width, so the layout has to ask for the size again.
  verify_->updateGeometry();
  message_->setVisible(!message_->text().isEmpty());
  message_->update();
}

// ---- PaymentMethodSheet ----

PaymentMethodSheet::PaymentMethodSheet(OverlayRoute* route, const QList<PanelJson>& methods,
                                       const QSet<QString>& tried, const QString& title,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("paymentMethodSheet"));
  auto* column = new QVBoxLayout(this);
  // The rows reach 8 px further out than the sheet's usual 20 px margin. The heading gets those 8
  // px back below, so its text still starts at 20.
  column->setContentsMargins(kSheetSide - 8, 16, kSheetSide - 8, 16);
  column->setSpacing(0);
  auto* heading = sheetTitle(title);
  heading->setContentsMargins(8, 0, 8, 0);
  column->addWidget(heading);
  column->addSpacing(10);

  QList<std::pair<ChoiceRow*, QString>> rows;
  for (const PanelJson& method : methods) {
    const QString id = paymentMethodId(method);
    // A method that failed in this flow stays in the list but is disabled and says why, so the
    // user sees that it was tried.
    const bool failed = tried.contains(id);
    ChoiceRow::Look look;
    look.icon = Icon::wallet;
    look.iconColour = kAccent;
    if (failed) {
      look.subtitle = L().shopMethodFailedJustNow();
      look.subtitleColour = kDanger;
    }
    auto* row = new ChoiceRow(paymentMethodName(method), look);
    row->setObjectName(QStringLiteral("paymentMethod:") + id);
    row->setEnabled(!failed);
    rows.append({row, id});
  }
  // The id travels beside its row, because the row itself shows only the name.
  column->addWidget(choiceList(route, rows));
}

// ---- Dialogs ----

GlassDialog* buildPendingOrderDialog(OverlayRoute* route) {
  // false means pay the old order and true means cancel it and order again. Dismissing the dialog
  // gives no value, so the caller has to test for a value before reading the bool.
  auto* payOld = new GlassDialogAction(L().shopGoPayThatOne(), [route] { route->pop(std::any(false)); });
  payOld->setObjectName(QStringLiteral("pendingPayOld"));
  auto* reorder = new GlassDialogAction(L().shopCancelOldAndReorder(),
                                        [route] { route->pop(std::any(true)); }, false, true);
  reorder->setObjectName(QStringLiteral("pendingReorder"));
  auto* dialog = new GlassDialog(L().shopPendingDialogTitle(),
                                 GlassDialog::text(L().shopPendingDialogBody()), {payOld, reorder});
  dialog->setObjectName(QStringLiteral("pendingOrderDialog"));
  return dialog;
}

// Tells the user that the order is paid already. There is nothing to choose, so its button only
// closes the dialog.
GlassDialog* buildPaidDialog(OverlayRoute* route) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* top = new QHBoxLayout;
  top->setSpacing(14);
  top->addWidget(new PaidMark, 0, Qt::AlignVCenter);
  auto* text = new TextLabel(L().shopPaidDialogBody(), TextStyle{15, 700});
  text->setColour(kInk);
  text->setMaxLines(3);
  top->addWidget(text, 1, Qt::AlignVCenter);
  column->addLayout(top);
  column->addWidget(GlassDialog::text(L().shopPaidDialogSub()));
  auto* ok = new GlassDialogAction(L().shopPaidDialogOk(), [route] { route->pop(std::any(true)); },
                                   true);
  ok->setObjectName(QStringLiteral("paidOk"));
  auto* dialog = new GlassDialog(L().shopPaidDialogTitle(), body, {ok});
  dialog->setObjectName(QStringLiteral("paidDialog"));
  return dialog;
}

// Shows a payment link that could not be opened, so that the user can copy it. Copying leaves the
// dialog open for another try, and only the close button pops it.
GlassDialog* buildPayLinkDialog(OverlayRoute* route, const QString& link, ClipboardWrite clipboard) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(GlassDialog::text(L().shopBrowserOpenFailed()));
  auto* shownLink = new TextLabel(link, TextStyle{13, 400, 0, 1.4});
  shownLink->setObjectName(QStringLiteral("payLink"));
  shownLink->setColour(kAccent);
  shownLink->setMaxLines(8);
  shownLink->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addWidget(shownLink);
  // The button callbacks hold the route weakly, so they can notice when it has gone.
  QPointer<OverlayRoute> dialogRoute(route);
  auto* copy = new GlassDialogAction(
      L().shopCopyPayLink(),
      [dialogRoute, link, clipboard = std::move(clipboard)] {
        // The copy comes first and does not depend on the dialog. Only the note about its result
        // needs a route that is still active, and without a snack bar host that note is left out.
        const bool copied = clipboard(link);
        if (!dialogRoute || !dialogRoute->isActive()) return;
        if (SnackBarHost* notes = SnackBarHost::of(dialogRoute)) {
          notes->replace(copied ? L().shopPayLinkCopied() : L().shopPayLinkCopyFailed());
        }
      },
      true);
  copy->setObjectName(QStringLiteral("payLinkCopy"));
  auto* close = new GlassDialogAction(L().ok(), [dialogRoute] {
    if (dialogRoute) dialogRoute->pop();
  });
  close->setObjectName(QStringLiteral("payLinkClose"));
  auto* dialog = new GlassDialog(QString(), body, {copy, close});
  dialog->setObjectName(QStringLiteral("payLinkDialog"));
  return dialog;
}

}  // namespace tarnwick::app
