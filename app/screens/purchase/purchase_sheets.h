#pragma once

// The sheets and dialogs of the purchase flow, each built on an overlay
// route (overlay_routes.h) and answering through it:
//   ConfirmOrderSheet   the coupon code (possibly empty), none when dismissed
//   PaymentMethodSheet  the chosen method's id, none when dismissed
//   pending dialog      false: pay the old order, true: cancel it and order again
//   paid dialog         closes with true
//   pay-link dialog     closes with nothing

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "app/panel/airport_api.h"
#include "app/ui/diagnostics_dialog.h"

namespace tarnwick::app {

// A payment method's id as text (empty when it has none) and its name
// (the catalogue's fallback when empty).
QString paymentMethodId(const PanelJson& method);
QString paymentMethodName(const PanelJson& method);

class GlassDialog;
class OverlayRoute;
class SheetButton;
class SheetTextButton;
class TextField;
class TextLabel;

// Plan, period and price, the coupon field with its check, cancel and pay.
class ConfirmOrderSheet : public QWidget {
  Q_OBJECT

 public:
  ConfirmOrderSheet(OverlayRoute* route, Plan plan, QString period, QWidget* parent = nullptr);

  TextField* couponField() const { return coupon_; }
  SheetTextButton* verifyButton() const { return verify_; }
  TextLabel* couponMessage() const { return message_; }
  SheetButton* cancelButton() const { return cancel_; }
  SheetButton* goPayButton() const { return goPay_; }
  bool verifying() const { return verifying_; }
  bool couponValid() const { return valid_; }

  // The verify button: checks the trimmed code with the panel (nothing for
  // an empty one); an answer after the sheet closed is dropped.
  void verify();
  // Shows a check's outcome (for the flow and the gallery).
  void showCheck(bool valid, const QString& text);

 private:
  QCoro::Task<> check(QString code);
  void sync();

  QPointer<OverlayRoute> route_;
  Plan plan_;
  QString period_;
  TextField* coupon_;
  SheetTextButton* verify_;
  TextLabel* message_;
  SheetButton* cancel_;
  SheetButton* goPay_;
  bool verifying_ = false;
  bool valid_ = false;
};

// The title and one row per payment method; tried methods are disabled and
// say they failed just now.
class PaymentMethodSheet : public QWidget {
  Q_OBJECT

 public:
  PaymentMethodSheet(OverlayRoute* route, const QList<PanelJson>& methods,
                     const QSet<QString>& tried, const QString& title, QWidget* parent = nullptr);
};

// "Pay that one" (false) or "cancel it and order again" (true, destructive).
GlassDialog* buildPendingOrderDialog(OverlayRoute* route);
// The check mark in a soft good-coloured circle beside the paid texts.
GlassDialog* buildPaidDialog(OverlayRoute* route);
// The browser did not open: the message, the payment link itself and an
// action that copies it (the dialog stays, a note says how it went).
GlassDialog* buildPayLinkDialog(OverlayRoute* route, const QString& link,
                                ClipboardWrite clipboard = writeSystemClipboard);

// The line "plan  ·  period" with the price at its right, in the confirm
// sheet and the renew confirmation.
QWidget* planPriceRow(const Plan& plan, const QString& period, qreal labelPx, qreal pricePx);

}  // namespace tarnwick::app
